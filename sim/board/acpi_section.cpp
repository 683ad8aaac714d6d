/*
 * Turns the `acpi` object of a board description into an AcpiConfig, loading the table files and
 * the acpidump capture it names on the way. Files come first, then the single settings, then the
 * combinations that contradict each other, so those tests see given and default values alike; the
 * FADT's own fields are laid over the default FADT at the end. A problem goes to the JsonReader
 * with the JSON path of its field, and the code relies on Fail and Expected not returning.
 */
#include "board/acpi_section.h"

#include <cctype>

#include "util/hex.h"
#include "util/input_file.h"
#include "util/printable.h"

namespace sim {
namespace {

using nlohmann::json;

constexpr size_t kMaxTables = 64;
// Tested before a table's signature or length is read, which keeps those reads inside the buffer.
constexpr size_t kHeaderSize = 36;

// A name that Printable would change is refused, so error texts and the description show the same
// name as the disk. A relative name lands under `folder`; an absolute one replaces it, as path's
// operator/ does.
std::filesystem::path FileName(const JsonReader& reader, const json& value, const std::string& path, const std::filesystem::path& folder) {
  const std::string name = reader.String(value, path);
  if (name.empty() || Printable(name) != name) reader.Expected(path, "a file name of printable ASCII characters", value);
  return folder / name;
}

// The little-endian length at offset 4 of the header; the caller must have at least 8 bytes. Bytes
// 24 01 00 00 (hex) give 0x124, or 292.
uint32_t LengthField(const std::vector<uint8_t>& bytes) {
  // Only the top byte needs the cast: shifted by 24 as a promoted int, a value from 0x80 up would
  // run into the sign bit.
  return bytes[4] | bytes[5] << 8 | bytes[6] << 16 | static_cast<uint32_t>(bytes[7]) << 24;
}

// A table from `tables`: one whole ACPI table with its header, not a root table (the firmware builds those).
AcpiTableImage ReadTable(const JsonReader& reader, const json& value, const std::string& path, const std::filesystem::path& folder) {
  const std::filesystem::path file = FileName(reader, value, path, folder);
  std::vector<uint8_t> bytes;
  // Puts the file on the list that ParseBoardDescription later copies into files_read.
  reader.NoteFileRead(file);
  try {
    bytes = ReadBinaryInputFile(file);
  } catch (const InputFileError& error) {
    reader.Fail(path, Printable(file.string()) + ": " + error.what());
  }
  const std::string where = Printable(file.string()) + ": ";
  if (bytes.size() < kHeaderSize) {
    reader.Fail(path, where + std::to_string(bytes.size()) + " bytes; expected an ACPI table with its 36-byte header");
  }
  const std::string signature(bytes.begin(), bytes.begin() + 4);
  // The cast to unsigned char matters because isalnum is undefined for negative values, which
  // bytes from 0x80 up become where char is signed.
  for (const char c : signature) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
      reader.Fail(path, where + "the signature \"" + Printable(signature) + "\" holds a character other than a letter, a digit or _");
    }
  }
  if (signature == "RSDT" || signature == "XSDT") reader.Fail(path, where + "a root table; the firmware builds the RSDT and XSDT itself");
  // Both directions fail: a truncated file is shorter than its header says, and a file with
  // trailing bytes or a second table is longer.
  if (LengthField(bytes) != bytes.size()) {
    reader.Fail(path, where + "the header's length is " + std::to_string(LengthField(bytes)) + " but the file holds " +
                          std::to_string(bytes.size()) + " bytes; expected one whole table");
  }
  return {signature, 0, std::move(bytes)};
}

// Reads a whole acpidump text. Unlike ReadTable it accepts the root pointer and the root tables,
// since a capture shows the memory as the firmware left it.
std::vector<AcpiTableImage> ReadCapture(const JsonReader& reader, const json& value, const std::filesystem::path& folder) {
  const std::filesystem::path file = FileName(reader, value, "acpi.acpidump", folder);
  const std::string where = Printable(file.string()) + ": ";
  std::vector<AcpiTableImage> tables;
  reader.NoteFileRead(file);
  try {
    tables = ParseAcpidump(ReadInputFile(file));
  } catch (const InputFileError& error) {
    reader.Fail("acpi.acpidump", where + error.what());
  } catch (const AcpidumpFormatError& error) {
    reader.Fail("acpi.acpidump", where + error.what());
  }
  for (const AcpiTableImage& table : tables) {
    // The root pointer has a layout of its own without the common 36-byte header, so the checks
    // below do not apply to it.
    if (table.signature == "RSD PTR") continue;
    if (table.bytes.size() < kHeaderSize) {
      reader.Fail("acpi.acpidump", where + table.signature + " is " + std::to_string(table.bytes.size()) +
                                       " bytes; expected a table with its 36-byte header");
    }
    // Other tables get an entry size of 1, which makes the remainder test below pass. A 48-byte
    // RSDT has 12 bytes of entries, three of 4; an XSDT of that size fails, as 12 is no multiple
    // of 8.
    const size_t entry_size = table.signature == "RSDT" ? 4 : table.signature == "XSDT" ? 8 : 1;
    if ((table.bytes.size() - kHeaderSize) % entry_size != 0) {
      reader.Fail("acpi.acpidump", where + table.signature + " does not end on a whole entry of " + std::to_string(entry_size) + " bytes");
    }
  }
  return tables;
}

// The FADT's 32-bit FIRMWARE_CTRL (FACS) and DSDT addresses.
constexpr size_t kFadtFacsField = 36;
constexpr size_t kFadtDsdtField = 40;

// Reads a little-endian value; the caller must make sure that offset + 3 lies inside the table.
uint32_t Field32(const std::vector<uint8_t>& bytes, size_t offset) {
  return uint32_t{bytes[offset]} | uint32_t{bytes[offset + 1]} << 8 | uint32_t{bytes[offset + 2]} << 16 | uint32_t{bytes[offset + 3]} << 24;
}

}  // namespace

// A field that is absent keeps AcpiConfig's default. For `rsdp_address` and `fadt` null means
// something else: there is none.
AcpiConfig ParseAcpiSection(const JsonReader& reader, const json& value, const std::filesystem::path& folder) {
  reader.CheckFields(value, "acpi", {"rsdp_address", "rsdp_revision", "rsdt", "xsdt", "above_4gib", "fadt", "tables", "acpidump"});
  AcpiConfig acpi;
  if (value.contains("acpidump") && !value["acpidump"].is_null()) {
    // The mere presence of `fadt` conflicts with a capture, even when it is null.
    if (value.contains("fadt")) reader.Fail("acpi.fadt", "the FADT comes from acpi.acpidump; expected one of the two");
    acpi.capture = ReadCapture(reader, value["acpidump"], folder);
  }
  if (value.contains("tables") && !value["tables"].is_null()) {
    const json& list = value["tables"];
    if (!list.is_array() || list.size() > kMaxTables) reader.Expected("acpi.tables", "an array of at most 64 table files", list);
    for (size_t index = 0; index < list.size(); ++index) {
      acpi.tables.push_back(ReadTable(reader, list[index], JsonReader::Index("acpi.tables", index), folder));
    }
  }
  if (value.contains("rsdp_address")) {
    if (value["rsdp_address"].is_null()) {
      acpi.rsdp_address.reset();
    } else {
      // The last address at which the root pointer still ends below 1 MiB: with its 36 bytes,
      // 0x100000 - 0x24 = 0xFFFDC.
      constexpr uint64_t kLastRsdp = 0x100000 - AcpiTables::kRsdpSize;
      const uint64_t address = reader.Number(value["rsdp_address"], "acpi.rsdp_address", 0xE0000, 0xFFFFF);
      // Number has already held the address to 0xE0000 to 0xFFFFF; this narrows it to the part
      // above the area set aside for the tables.
      if (address > kLastRsdp || address < AcpiTables::kTablesBase + AcpiTables::kTablesSize) {
        reader.Fail("acpi.rsdp_address", Hex(address) + " leaves no room for the 36-byte RSDP; expected an address from " +
                                             Hex(AcpiTables::kTablesBase + AcpiTables::kTablesSize) + " (the tables lie below) to " +
                                             Hex(kLastRsdp));
      }
      acpi.rsdp_address = static_cast<uint32_t>(address);
    }
  }
  if (value.contains("rsdt")) acpi.rsdt = reader.Boolean(value["rsdt"], "acpi.rsdt");
  if (value.contains("xsdt")) acpi.xsdt = reader.Boolean(value["xsdt"], "acpi.xsdt");
  if (value.contains("above_4gib")) acpi.above_4gib = reader.Boolean(value["above_4gib"], "acpi.above_4gib");
  if (value.contains("rsdp_revision")) {
    const uint64_t revision = reader.Number(value["rsdp_revision"], "acpi.rsdp_revision", 0, 255);
    if (revision != 0 && revision != 2) {
      reader.Expected("acpi.rsdp_revision", "0 (ACPI 1.0, 20 bytes) or 2 (ACPI 2.0 and later, 36 bytes)", value["rsdp_revision"]);
    }
    acpi.rsdp_revision = static_cast<uint8_t>(revision);
  }
  // Tested on the final values, so it also catches an XSDT that is on by default.
  if (acpi.rsdp_revision == 0 && acpi.xsdt) {
    reader.Fail("acpi.xsdt", "an ACPI 1.0 root pointer (rsdp_revision 0) has no XSDT address; expected false");
  }
  if (acpi.above_4gib && acpi.rsdt) {
    reader.Fail("acpi.rsdt", "the tables lie above 4 GiB (above_4gib), out of the RSDT's 32-bit reach; expected false");
  }
  // A captured FADT that points at its FACS or DSDT through its 32-bit fields cannot follow those
  // tables above 4 GiB.
  if (acpi.above_4gib && acpi.capture) {
    for (const AcpiTableImage& table : *acpi.capture) {
      // Both fields must be present to be read: the second ends at byte 40 + 4 = 44, and a shorter
      // FADT is passed over.
      if (table.signature != "FACP" || table.bytes.size() < kFadtDsdtField + 4) continue;
      const bool points_32bit = Field32(table.bytes, kFadtFacsField) != 0 || Field32(table.bytes, kFadtDsdtField) != 0;
      if (!points_32bit) continue;
      reader.Fail("acpi.above_4gib", "the captured FADT (acpi.acpidump) points at its FACS or DSDT through 32-bit fields, "
                                     "which cannot reach above 4 GiB; expected false with this capture");
    }
  }
  // Together with the tests above, tables above 4 GiB need `rsdt` false, `xsdt` true and
  // `rsdp_revision` 2, since revision 0 rules out the XSDT.
  if (acpi.above_4gib && !acpi.xsdt) {
    reader.Fail("acpi.xsdt", "the tables lie above 4 GiB (above_4gib), where only the XSDT reaches them; expected true");
  }
  if (value.contains("fadt")) {
    const json& fadt = value["fadt"];
    if (fadt.is_null()) {
      acpi.fadt.reset();
    } else {
      reader.CheckFields(fadt, "acpi.fadt", {"flags", "revision", "checksum"});
      // Writes through acpi.fadt without creating it, so AcpiConfig has to start out with a FADT.
      if (fadt.contains("flags")) acpi.fadt->flags = static_cast<uint32_t>(reader.Number(fadt["flags"], "acpi.fadt.flags", 0, 0xFFFFFFFF));
      if (fadt.contains("revision")) acpi.fadt->revision = static_cast<uint8_t>(reader.Number(fadt["revision"], "acpi.fadt.revision", 1, 255));
      if (fadt.contains("checksum")) {
        acpi.fadt->checksum_valid =
            reader.OneOf<bool>(fadt["checksum"], "acpi.fadt.checksum", {{"valid", true}, {"wrong", false}});
      }
    }
  }
  return acpi;
}

}  // namespace sim
