/*
 * Flattens the SMBIOS store into one byte image. The structures are joined in record order while
 * the highest handle is tracked, then a closing structure with a free handle is appended. The
 * entry point is filled in last, because it holds the finished table's size and its checksum
 * covers the other fields.
 */
#include "boot/smbios_dump.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

constexpr size_t kEntryPointLength = 0x18;
constexpr size_t kTableOffset = 0x20;
constexpr uint8_t kMajor = 3;
constexpr uint8_t kMinor = 2;
constexpr uint8_t kEntryPointRevision = 1;
constexpr uint8_t kEndOfTable = 127;

}  // namespace

std::vector<uint8_t> SmbiosDumpImage(const SmbiosStore& smbios) {
  std::vector<uint8_t> table;
  uint16_t highest_handle = 0;
  for (const SmbiosStructure& structure : smbios.Records()) {
    const std::vector<uint8_t> bytes = structure.Bytes();
    table.insert(table.end(), bytes.begin(), bytes.end());
    highest_handle = std::max(highest_handle, structure.Handle());
  }
  // The end-of-table structure takes a handle no record has: the next one, or below 0xFFFE (reserved).
  uint16_t end_handle = static_cast<uint16_t>(highest_handle + 1);
  // With a highest handle of 0xFFFD the next one is 0xFFFE, so the search restarts at 0 and counts
  // up to the first handle without a record.
  for (bool taken = end_handle >= 0xFFFE; taken;) {
    end_handle = static_cast<uint16_t>(end_handle >= 0xFFFE ? 0 : end_handle + 1);
    taken = std::any_of(smbios.Records().begin(), smbios.Records().end(),
                        [&](const SmbiosStructure& structure) { return structure.Handle() == end_handle; });
  }
  // Length 4 covers only the header; the two zero bytes after it are the empty string set that
  // ends a structure.
  const uint8_t end[] = {kEndOfTable, 4, static_cast<uint8_t>(end_handle), static_cast<uint8_t>(end_handle >> 8), 0, 0};
  table.insert(table.end(), std::begin(end), std::end(end));

  std::vector<uint8_t> image(kTableOffset, 0);
  std::memcpy(image.data(), "_SM3_", 5);
  image[6] = kEntryPointLength;
  image[7] = kMajor;
  image[8] = kMinor;
  image[9] = 0;  // docrev
  image[10] = kEntryPointRevision;
  const auto table_size = static_cast<uint32_t>(table.size());
  std::memcpy(&image[12], &table_size, 4);
  const uint64_t table_address = kTableOffset;
  std::memcpy(&image[16], &table_address, 8);
  uint8_t sum = 0;
  // Byte 5 is still zero here, so storing 0x100 - sum makes the 24 bytes add up to 0 modulo 256.
  for (size_t index = 0; index < kEntryPointLength; ++index) sum = static_cast<uint8_t>(sum + image[index]);
  image[5] = static_cast<uint8_t>(0x100 - sum);
  image.resize(kTableOffset + table.size());
  std::copy(table.begin(), table.end(), image.begin() + kTableOffset);
  return image;
}

}  // namespace sim
