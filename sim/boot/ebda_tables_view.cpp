#include "boot/ebda_tables_view.h"

#include <algorithm>
#include <cstring>

#include "ebda_tables.h"

namespace sim {
namespace {

std::optional<uint32_t> FindSignature(const std::vector<uint8_t>& image, const CHAR8 (&signature)[8]) {
  const auto found = std::search(image.begin(), image.end(), signature, signature + 8);
  if (found == image.end()) return std::nullopt;
  return static_cast<uint32_t>(found - image.begin());
}

uint32_t Little32(const std::vector<uint8_t>& image, size_t at) {
  uint32_t value = 0;
  for (unsigned index = 0; index < 4 && at + index < image.size(); ++index) value |= uint32_t{image[at + index]} << (8 * index);
  return value;
}

}  // namespace

// The EBDA as its own size byte gives it, kept inside conventional memory.
std::vector<uint8_t> EbdaImage(Machine& machine) {
  const uint32_t start = machine.LegacyBiosExt().Start();
  const uint32_t size = static_cast<uint32_t>(machine.Memory().Read(start, 1)) * LegacyBiosExtPeer::kKiB;
  const uint32_t top = LegacyBiosExtPeer::kConventionalMemoryTop;
  std::vector<uint8_t> image(start < top ? std::min(size, top - start) : 0);
  machine.Memory().ReadBytes(start, image);
  return image;
}

EbdaView ReadEbda(Machine& machine) {
  EbdaView view{machine.LegacyBiosExt().Segment(), machine.LegacyBiosExt().Start(), std::nullopt, std::nullopt};
  const std::vector<uint8_t> image = EbdaImage(machine);

  if (auto offset = FindSignature(image, SWITCH_PORT_TABLE_SIGNATURE)) {
    SwitchPortTableView table{*offset, view.start + *offset, 0, 0, 0, false, {}};
    table.revision = *offset + 9 < image.size() ? image[*offset + 9] : 0;
    table.length = Little32(image, *offset + 10);
    table.count = Little32(image, *offset + 14);
    // A table that claims more than the EBDA holds is read as far as it goes, and fails its checksum.
    const size_t available = image.size() - *offset;
    uint8_t sum = 0;
    for (size_t index = 0; index < std::min<size_t>(table.length, available); ++index) sum = static_cast<uint8_t>(sum + image[*offset + index]);
    // A reader trusts the table only when it adds up and its length and count agree with its format.
    const bool count_ok = table.count == 0 || table.count == 24 || table.count == 48;
    table.checksum_ok = table.length <= available && sum == 0 && count_ok && table.length == 18 + 2 * table.count;
    const size_t entries = std::min<size_t>(table.count, (available - std::min<size_t>(available, 18)) / 2);
    for (size_t index = 0; index < entries; ++index) {
      const size_t at = *offset + 18 + 2 * index;
      table.entries.push_back(static_cast<uint16_t>(image[at] | image[at + 1] << 8));
    }
    view.switch_port_table = table;
  }
  if (auto offset = FindSignature(image, TRANSLATION_REQUEST_SIGNATURE)) {
    view.translation_block = TranslationBlockView{*offset, view.start + *offset};
  }
  return view;
}

}  // namespace sim
