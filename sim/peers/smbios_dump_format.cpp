/*
 * Converts between a store's SMBIOS records and a flat dump image, in both directions. Reading
 * goes from the entry point, whose anchor, length and checksum are verified, to the table's bounds
 * and then through the structures one after another; a failure is thrown as an SmbiosDumpError
 * that carries an offset. Writing serialises the records first, because the entry point needs the
 * table's size before its checksum can be computed. Neither direction keeps state between calls.
 */
#include "peers/smbios_dump_format.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "util/hex.h"

namespace sim {
namespace {

constexpr size_t kEntryPointLength = 0x18;
// The entry point fills 0x18 bytes, so 8 zero bytes lie between it and the table.
constexpr size_t kTableOffset = 0x20;
constexpr uint8_t kMajor = 3;
constexpr uint8_t kMinor = 2;
constexpr uint8_t kEntryPointRevision = 1;
constexpr uint8_t kEndOfTable = 127;
// 0xFFFE and 0xFFFF are reserved handle values.
constexpr uint16_t kLastHandle = 0xFFFD;

[[noreturn]] void Fail(uint64_t offset, const std::string& what) {
  throw SmbiosDumpError("at offset " + Hex(offset) + ": " + what);
}

// Assembles a little-endian number whatever the host's byte order: bytes 34 12 give 0x1234. It
// checks no bounds, so the caller must first make sure that offset + size lies within the image.
uint64_t Little(const std::vector<uint8_t>& image, size_t offset, size_t size) {
  uint64_t value = 0;
  for (size_t index = 0; index < size; ++index) value |= static_cast<uint64_t>(image[offset + index]) << (8 * index);
  return value;
}

bool Starts(const std::vector<uint8_t>& image, size_t offset, const char* anchor) {
  const size_t length = std::strlen(anchor);
  // The size test comes first, so that an image shorter than the anchor answers false and memcmp
  // does not read past its end.
  return image.size() >= offset + length && std::memcmp(&image[offset], anchor, length) == 0;
}

// The bytes of the area, its checksum byte included, must add up to 0 modulo 256.
void CheckSum(const std::vector<uint8_t>& image, size_t offset, size_t length, const char* what) {
  if (image.size() < offset + length) Fail(offset, std::string("the ") + what + " is cut short");
  uint8_t sum = 0;
  for (size_t index = 0; index < length; ++index) sum = static_cast<uint8_t>(sum + image[offset + index]);
  if (sum != 0) Fail(offset, std::string("the ") + what + "'s checksum is wrong");
}

struct TableLocation {
  uint64_t address;
  uint64_t length;
  uint64_t entry_point_length;  // the image's first bytes, which the entry point takes
};

TableLocation FindTable(const std::vector<uint8_t>& image) {
  if (Starts(image, 0, "_SM3_")) {
    if (image.size() < 0x18) Fail(0, "the SMBIOS 3 entry point is cut short");
    // The sum runs over the length the entry point states, but over at least the 0x18 bytes that
    // hold the fields read below; a stated length of 0 therefore does not skip the check.
    CheckSum(image, 0, std::max<size_t>(image[6], 0x18), "SMBIOS 3 entry point");
    return {Little(image, 16, 8), Little(image, 12, 4), std::max<uint64_t>(image[6], 0x18)};
  }
  if (Starts(image, 0, "_SM_")) {
    if (image.size() < 0x1F) Fail(0, "the SMBIOS entry point is cut short");
    CheckSum(image, 0, std::max<size_t>(image[5], 0x1F), "SMBIOS entry point");
    if (!Starts(image, 0x10, "_DMI_")) Fail(0x10, "expected the intermediate anchor \"_DMI_\"");
    // This part covers 0x10 to 0x1E, where the table's length and address lie, so those fields are
    // under both the outer checksum and this one.
    CheckSum(image, 0x10, 15, "intermediate entry point");
    return {Little(image, 0x18, 4), Little(image, 0x16, 2), std::max<uint64_t>(image[5], 0x1F)};
  }
  if (Starts(image, 0, "_DMI_")) {
    CheckSum(image, 0, 15, "legacy entry point");
    return {Little(image, 8, 4), Little(image, 6, 2), 15};
  }
  Fail(0, "expected an entry point (\"_SM3_\", \"_SM_\" or \"_DMI_\"), as dmidecode --dump-bin writes");
}

}  // namespace

std::vector<SmbiosStructure> ParseSmbiosDump(const std::vector<uint8_t>& image) {
  const TableLocation table = FindTable(image);
  // Comparing the length with what remains after the address avoids forming address + length,
  // which could wrap for a 64-bit address taken from the image.
  if (table.address > image.size() || table.length > image.size() - table.address) {
    Fail(table.address, "the entry point places the table (" + std::to_string(table.length) + " bytes) beyond the image's " +
                            std::to_string(image.size()) + " bytes");
  }
  // A table over its own entry point would decode the anchor and checksums as structures.
  if (table.length != 0 && table.address < table.entry_point_length) {
    Fail(table.address, "the entry point places the table (" + std::to_string(table.length) + " bytes) over the entry point itself (its first " +
                            std::to_string(table.entry_point_length) + " bytes); expected the table after it, as dmidecode --dump-bin writes it at 0x20");
  }
  const size_t end = static_cast<size_t>(table.address + table.length);
  std::vector<SmbiosStructure> structures;
  std::set<uint16_t> handles;
  size_t offset = static_cast<size_t>(table.address);
  // The walk needs room for a 4-byte header. A shorter remainder is ignored, and a table that has
  // no type 127 structure is returned as far as it goes.
  while (offset + 4 <= end) {
    const uint8_t type = image[offset];
    const uint8_t length = image[offset + 1];
    // Handle() reads bytes 2 and 3 of the formatted area, so a shorter one has to be refused
    // before the structure is used.
    if (length < 4) Fail(offset, "a structure whose formatted area is " + std::to_string(length) + " bytes; expected at least 4");
    if (offset + length > end) Fail(offset, "a structure runs past the table's end");
    SmbiosStructure structure;
    structure.formatted.assign(image.begin() + offset, image.begin() + offset + length);
    size_t position = offset + length;
    // The string set: NUL-terminated strings ended by an empty one; two NULs when there are none.
    if (position + 2 <= end && image[position] == 0 && image[position + 1] == 0) {
      position += 2;
    } else if (position < end && image[position] == 0) {
      Fail(offset, "a structure without strings must end in two NUL bytes");
    } else {
      // Each pass takes one string and its NUL; an empty string closes the set. With 41 42 00 00
      // the first pass stores "AB", the second finds a NUL at its start and breaks, and the step
      // after the loop skips that NUL.
      while (true) {
        const size_t string_start = position;
        while (position < end && image[position] != 0) ++position;
        if (position >= end) Fail(offset, "the structure's strings run past the table's end");
        if (position == string_start) break;
        structure.strings.emplace_back(image.begin() + string_start, image.begin() + position);
        ++position;
      }
      ++position;
    }
    // Tested before the handle rules, since the end structure may carry a reserved handle:
    // SmbiosDumpImage gives it 0xFFFE when no other is left.
    if (type == kEndOfTable) return structures;
    if (structure.Handle() > kLastHandle) {
      Fail(offset, "handle " + Hex(structure.Handle(), 4) + " is reserved; expected 0x0000 to 0xFFFD");
    }
    if (!handles.insert(structure.Handle()).second) Fail(offset, "handle " + Hex(structure.Handle(), 4) + " is taken by an earlier structure");
    structures.push_back(std::move(structure));
    offset = position;
  }
  return structures;
}

std::vector<uint8_t> SmbiosDumpImage(const SmbiosStore& smbios) {
  std::vector<uint8_t> table;
  uint16_t highest_handle = 0;
  for (const SmbiosStructure& structure : smbios.Records()) {
    const std::vector<uint8_t> bytes = structure.Bytes();
    table.insert(table.end(), bytes.begin(), bytes.end());
    highest_handle = std::max(highest_handle, structure.Handle());
  }
  // The end-of-table structure takes a handle no record has: the first free one after the highest,
  // or else the first free one from 0 (handles above 0xFFFD are reserved).
  std::set<uint16_t> taken;
  for (const SmbiosStructure& structure : smbios.Records()) taken.insert(structure.Handle());
  uint16_t end_handle = 0xFFFE;  // every other handle taken: only a reserved one is left
  bool found = false;
  // The addition is done in 32 bits, so a highest handle of 0xFFFF gives 0x10000 and the loop ends
  // at once instead of wrapping to 0. An empty store starts at 1.
  for (uint32_t candidate = highest_handle + 1u; candidate <= kLastHandle && !found; ++candidate) {
    if (!taken.contains(static_cast<uint16_t>(candidate))) end_handle = static_cast<uint16_t>(candidate), found = true;
  }
  // Runs when nothing above the highest handle is free: with records 0x0000 and 0xFFFD it settles
  // on 1.
  for (uint32_t candidate = 0; candidate <= kLastHandle && !found; ++candidate) {
    if (!taken.contains(static_cast<uint16_t>(candidate))) end_handle = static_cast<uint16_t>(candidate), found = true;
  }
  // The header is type, length 4 and the handle with its low byte first; the two NULs after it are
  // the empty string set.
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
  // Byte 5 is still 0 here, so the sum covers the other fields, which must all be set by now.
  for (size_t index = 0; index < kEntryPointLength; ++index) sum = static_cast<uint8_t>(sum + image[index]);
  // A sum of 0x2C stores 0xD4, and a sum of 0 stores 0x100 cut to 0; either way the 24 bytes then
  // add up to 0 modulo 256.
  image[5] = static_cast<uint8_t>(0x100 - sum);
  // The checksum covers the entry point alone, so appending the table afterwards does not disturb
  // it.
  image.resize(kTableOffset + table.size());
  std::copy(table.begin(), table.end(), image.begin() + kTableOffset);
  return image;
}

}  // namespace sim
