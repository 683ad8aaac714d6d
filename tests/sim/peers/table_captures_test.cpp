// ACPI tables and SMBIOS structures from the captures users bring: acpidump text, dmidecode images
// and single table files, placed in the board's memory and written back out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "board/board_parser.h"
#include "boot/acpi_export.h"
#include "boot/boot_report.h"
#include "boot/boot_session.h"
#include "boot/text_report.h"
#include "peers/acpidump_format.h"
#include "peers/smbios_dump_format.h"
#include "support/process.h"

namespace sim {
namespace {

using ::testing::HasSubstr;

// Stores the low `size` bytes of the value, least significant first, over bytes that must already
// exist: 276 in four bytes becomes 14 01 00 00. Higher bytes of the value are dropped.
void Put(std::vector<uint8_t>& bytes, size_t offset, uint64_t value, size_t size) {
  for (size_t index = 0; index < size; ++index) bytes[offset + index] = static_cast<uint8_t>(value >> (8 * index));
}

// The reverse of Put, for fields of up to eight bytes.
uint64_t Get(const std::vector<uint8_t>& bytes, size_t offset, size_t size) {
  uint64_t value = 0;
  // The cast comes before the shift because a byte is promoted to int, which cannot be shifted by
  // the 32 bits and more that an 8-byte field needs.
  for (size_t index = 0; index < size; ++index) value |= static_cast<uint64_t>(bytes[offset + index]) << (8 * index);
  return value;
}

// Adds modulo 256. ACPI tables and SMBIOS entry points carry a checksum byte that makes this sum
// 0.
uint8_t Sum(const std::vector<uint8_t>& bytes) {
  uint8_t sum = 0;
  for (const uint8_t byte : bytes) sum = static_cast<uint8_t>(sum + byte);
  return sum;
}

// A table with a valid checksum (or one off by one), its body filled with a pattern.
AcpiTableImage Table(const char* signature, uint64_t address, size_t length, bool checksum_valid = true) {
  // The length has to cover the checksum at offset 9. Bytes of the header that are not set below
  // stay zero.
  std::vector<uint8_t> bytes(length, 0);
  std::memcpy(bytes.data(), signature, 4);
  Put(bytes, 4, length, 4);
  for (size_t index = 36; index < length; ++index) bytes[index] = static_cast<uint8_t>(index * 7);
  // Byte 9 is still zero when the sum is taken, so adding 0x100 minus that sum brings the total to
  // 0 modulo 256. The invalid variant ends with a total of 1, which later tests can recognise.
  bytes[9] = static_cast<uint8_t>(0x100 - Sum(bytes) + (checksum_valid ? 0 : 1));
  return {signature, address, bytes};
}

// Builds an RSDT with 4-byte entries or an XSDT with 8-byte ones, placed right behind the 36-byte
// header. Four RSDT entries make a table of 52 bytes.
AcpiTableImage Root(const char* signature, uint64_t address, const std::vector<uint64_t>& entries, size_t entry_size) {
  AcpiTableImage root = Table(signature, address, 36 + entries.size() * entry_size);
  for (size_t index = 0; index < entries.size(); ++index) Put(root.bytes, 36 + index * entry_size, entries[index], entry_size);
  // The entries replaced the pattern that Table had summed, so the checksum is stale. It is
  // cleared first, or the old value would count in the new sum.
  root.bytes[9] = 0;
  root.bytes[9] = static_cast<uint8_t>(0x100 - Sum(root.bytes));
  return root;
}

TEST(AcpidumpText, WhatWeWriteReadsBackAndShortLinesEndAtThePadding) {
  // The SSDT's last line holds five bytes whose text column reads "FACE1", which looks like hex.
  AcpiTableImage ssdt = Table("SSDT", 0x7B0000C0, 37);
  // Bytes 32 to 36 are the whole last line of a 37-byte table. Overwriting them leaves the
  // checksum stale, and the table must still read back byte for byte, so the parser cannot insist
  // on a valid one.
  std::memcpy(&ssdt.bytes[32], "FACE1", 5);
  std::vector<uint8_t> rsdp(36, 0);
  std::memcpy(rsdp.data(), "RSD PTR ", 8);
  // Revision 2 and a length of 36 at offset 20 describe the long form of the root pointer. Its
  // signature has a trailing blank in the bytes, while the label in the list below goes without
  // it.
  rsdp[15] = 2;
  Put(rsdp, 20, 36, 4);
  const std::vector<AcpiTableImage> tables = {{"RSD PTR", 0xF0005, rsdp}, Table("FACP", 0x7B000000, 276), ssdt};
  const std::string text = FormatAcpidump(tables);
  // The length 276 is 0x114, which appears as 14 01 00 00 after the four signature letters.
  EXPECT_THAT(text, HasSubstr("FACP @ 0x000000007B000000\n    0000: 46 41 43 50 14 01 00 00"));
  EXPECT_THAT(text, HasSubstr("    0020: 46 41 43 45 31                                   FACE1\n"));
  const std::vector<AcpiTableImage> read = ParseAcpidump(text);
  ASSERT_EQ(read.size(), tables.size());
  for (size_t index = 0; index < tables.size(); ++index) {
    EXPECT_EQ(read[index].signature, tables[index].signature);
    EXPECT_EQ(read[index].address, tables[index].address);
    EXPECT_EQ(read[index].bytes, tables[index].bytes) << tables[index].signature;
  }
  // Lines as a Windows editor leaves them read the same.
  std::string crlf;
  // Puts a carriage return before every line feed and copies the other characters as they are.
  for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(ParseAcpidump(crlf).size(), tables.size());
}

TEST(AcpidumpText, MalformedCapturesNameTheLine) {
  const std::string facs_line = "    0000: 46 41 43 53 28 00 00 00 00 00 00 00 00 00 00 00  FACS(...........\n";
  struct Case {
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"", "no tables"},
      {"hello\n", "line 1: expected a table header"},
      {"FAC @ 0x10\n", "line 1: expected a 4-character table signature"},
      {"FA/P @ 0x10\n", "line 1: the signature holds a character other than"},
      {"FACS @ 0x10000000000000000\n", "line 1: expected the table's address"},
      {"FACS @ 0x1G\n", "line 1: expected the table's address"},
      {"FACS @ 0x10\n    0010: 00\n", "line 2: offset 0010 does not follow"},
      {"FACS @ 0x10\n    0000: zz\n", "line 2: expected hex bytes after the offset"},
      {"FACS @ 0x10\n" + facs_line, "line 1: FACS holds 16 bytes but its header says 40"},
      {"FACP @ 0x10\n" + facs_line, "line 1: the table's bytes begin with another signature than FACP"},
  };
  for (const Case& test : cases) {
    try {
      ParseAcpidump(test.text);
      // Reached just when the parser accepts the text. An exception of another type is not caught
      // here and fails the test as well.
      ADD_FAILURE() << "accepted: " << test.text;
    } catch (const AcpidumpFormatError& error) {
      EXPECT_THAT(error.what(), HasSubstr(test.message)) << test.text;
    }
  }
}

// Builds the image through a store of its own, without a machine. The log, clock and ledger are
// declared before the core and store that are constructed from them, and the image is returned by
// value, so it outlives them all.
std::vector<uint8_t> ImageOf(std::vector<SmbiosStructure> records) {
  SimulatorErrorLog errors;
  VirtualClock clock;
  CostLedger costs;
  UefiCore uefi(clock, costs, errors);
  SmbiosStore store(uefi, errors);
  store.SetRecords(std::move(records));
  return SmbiosDumpImage(store);
}

// Wraps one structure table in three kinds of entry point and expects the same records from each.
// The handles do not start at zero and the last record refers to the other two in reverse, so
// renumbering or reordering would show.
TEST(SmbiosDumpImage, StructuresReadBackFromEveryEntryPointDmidecodeWrites) {
  const std::vector<SmbiosStructure> records = {SystemSlotRecord(0x0900, "SLOT1"), SystemSlotRecord(0x0901, "SLOT2"),
                                                AdditionalInformationRecord(0x2800, {0x0901, 0x0900}, "riser")};
  const std::vector<uint8_t> image = ImageOf(records);

  // The same table behind a 32-bit entry point ("_SM_" with "_DMI_" at 0x10) and a legacy one.
  const std::vector<uint8_t> table(image.begin() + 0x20, image.end());
  // The entry point uses 0x1F bytes and one byte of padding, so the table again starts at 0x20,
  // the address stored at 0x18.
  std::vector<uint8_t> smbios2(0x20, 0);
  std::memcpy(smbios2.data(), "_SM_", 4);
  smbios2[5] = 0x1F, smbios2[6] = 2, smbios2[7] = 8;
  std::memcpy(&smbios2[0x10], "_DMI_", 5);
  Put(smbios2, 0x16, table.size(), 2);
  Put(smbios2, 0x18, 0x20, 4);
  // The inner checksum covers the 15 bytes from 0x10 and has to be set first, because those bytes
  // are also part of the outer sum over all 0x1F bytes.
  smbios2[0x15] = static_cast<uint8_t>(0x100 - Sum(std::vector<uint8_t>(smbios2.begin() + 0x10, smbios2.begin() + 0x1F)));
  smbios2[4] = static_cast<uint8_t>(0x100 - Sum(std::vector<uint8_t>(smbios2.begin(), smbios2.begin() + 0x1F)));
  smbios2.insert(smbios2.end(), table.begin(), table.end());
  // Cutting off the first 16 bytes leaves the "_DMI_" part in front. Every offset moves down by
  // 0x10: the table's address field goes from 0x18 to 8, its value from 0x20 to 0x10, and the
  // checksum from 0x15 to 5.
  std::vector<uint8_t> legacy(smbios2.begin() + 0x10, smbios2.end());
  Put(legacy, 8, 0x10, 4);
  legacy[5] = 0;
  legacy[5] = static_cast<uint8_t>(0x100 - Sum(std::vector<uint8_t>(legacy.begin(), legacy.begin() + 15)));

  // The end-of-table structure takes a handle no record has, also when the highest is the last one.
  const std::vector<uint8_t> edge = ImageOf({SystemSlotRecord(0x0000, "A"), SystemSlotRecord(0xFFFD, "B")});
  // The highest handle is 0xFFFD, and one more would be 0xFFFE, which is reserved. With 0x0000
  // taken as well, the end structure is expected to use 0x0001, stored as 01 00. The two zeros
  // behind it close its empty string set.
  EXPECT_EQ(std::vector<uint8_t>(edge.end() - 6, edge.end()), (std::vector<uint8_t>{127, 4, 0x01, 0x00, 0, 0}));

  for (const auto& [name, bytes] : {std::pair{"SMBIOS 3", image}, std::pair{"SMBIOS 2", smbios2}, std::pair{"legacy", legacy}}) {
    SCOPED_TRACE(name);
    const std::vector<SmbiosStructure> read = ParseSmbiosDump(bytes);
    ASSERT_EQ(read.size(), records.size()) << "the end-of-table structure is not kept";
    for (size_t index = 0; index < records.size(); ++index) EXPECT_EQ(read[index].Bytes(), records[index].Bytes());
  }
}

TEST(SmbiosDumpImage, MalformedImagesNameTheOffset) {
  const std::vector<uint8_t> good = ImageOf({SystemSlotRecord(0x0900, "SLOT1"), SystemSlotRecord(0x0901, "SLOT2")});
  // Changes one byte of a good image. Edits to the entry point's table address also need a new
  // checksum, or the parser would stop at the checksum instead of the address. Edits from 0x20 on
  // lie in the structure table, outside the 24 bytes summed here.
  auto with = [&](size_t offset, uint8_t value, bool fix_entry_checksum = false) {
    std::vector<uint8_t> image = good;
    image[offset] = value;
    if (fix_entry_checksum) {
      image[5] = 0;
      image[5] = static_cast<uint8_t>(0x100 - Sum(std::vector<uint8_t>(image.begin(), image.begin() + 0x18)));
    }
    return image;
  };
  // Skips the first structure's formatted area, whose length is its second byte, then the string,
  // its NUL and the NUL that ends the set. Two bytes further lies the low byte of the handle, so
  // writing 0x00 there turns 0x0901 into the duplicate 0x0900.
  const size_t second = 0x20 + good[0x21] + std::strlen("SLOT1") + 2;  // the second structure
  std::vector<uint8_t> unterminated = good;
  unterminated.resize(unterminated.size() - 6 - 2);  // drop the end structure and the string set's NULs
  // The table size in the entry point must shrink with the image, and its checksum with it, so
  // that the parser gets as far as the strings and finds no end to them.
  Put(unterminated, 12, unterminated.size() - 0x20, 4);
  unterminated[5] = 0;
  unterminated[5] = static_cast<uint8_t>(0x100 - Sum(std::vector<uint8_t>(unterminated.begin(), unterminated.begin() + 0x18)));
  std::vector<uint8_t> reserved = good;
  // The handle's two bytes, low one first, make 0xFFFE.
  reserved[0x22] = 0xFE, reserved[0x23] = 0xFF;
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
    const char* message;
  };
  const Case cases[] = {
      {"no anchor", with(0, 'X'), "at offset 0x0: expected an entry point"},
      {"entry point checksum", with(10, 2), "the SMBIOS 3 entry point's checksum is wrong"},
      {"table beyond the image", with(16, 0x40, true), "the entry point places the table"},
      {"table over its own entry point", with(16, 0x10, true), "at offset 0x10: the entry point places the table (" },
      {"table at offset 0", with(16, 0x00, true), "over the entry point itself (its first 24 bytes)"},
      {"formatted area too short", with(0x21, 3), "at offset 0x20: a structure whose formatted area is 3 bytes"},
      {"duplicate handle", with(second + 2, 0x00), "handle 0x0900 is taken by an earlier structure"},
      {"strings never end", unterminated, "strings run past the table's end"},
      {"empty file", {}, "expected an entry point"},
      {"reserved handle", reserved, "handle 0xFFFE is reserved"},
      {"no strings ended by one NUL", with(0x20 + good[0x21], 0), "a structure without strings must end in two NUL bytes"},
  };
  for (const Case& test : cases) {
    try {
      ParseSmbiosDump(test.image);
      ADD_FAILURE() << "accepted: " << test.what;
    } catch (const SmbiosDumpError& error) {
      EXPECT_THAT(error.what(), HasSubstr(test.message)) << test.what;
    }
  }
}

// Holds the capture files of one test. Its path is passed to ParseBoardText, which finds the file
// names in the board's JSON there.
class CaptureFolder : public testing::TempDir {
 public:
  CaptureFolder() : testing::TempDir("table-captures") {}
  void Write(const std::string& name, const std::string& contents) const {
    // Binary mode keeps table bytes and line ends as given. The stream is a temporary, so the file
    // is flushed and closed when the statement ends and can be read at once.
    std::ofstream(path() / name, std::ios::binary) << contents;
  }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    Write(name, std::string(bytes.begin(), bytes.end()));
  }
};

// The vector's size tells ReadBytes how much to read, so the caller has to know the table's
// length.
std::vector<uint8_t> MemoryBytes(Machine& machine, uint64_t address, size_t length) {
  std::vector<uint8_t> bytes(length);
  machine.Memory().ReadBytes(address, bytes);
  return bytes;
}

// A capture's tables move to DRAM at 1 MiB; its root tables keep their entries (a null and a
// foreign one too) pointed at where the tables lie now, with the board's own table added; the FADT's
// FACS and DSDT pointers follow; a wrong FADT checksum stays wrong until the firmware rewrites it.
TEST(AcpiTablesFromFiles, CapturedTablesMoveWithThePointersBetweenThem) {
  constexpr uint64_t kForeign = 0x200000;  // DRAM that holds no table
  AcpiTableImage fadt = Table("FACP", 0x7B001000, 276);
  // The flags field, at offset 112. The value has bit 5 set and bit 4 clear, so a patch by the
  // firmware shows as 0x4B5.
  Put(fadt.bytes, 112, 0x4A5, 4);
  Put(fadt.bytes, 36, 0x7B003000, 4);   // FACS
  Put(fadt.bytes, 40, 0x7B002000, 4);   // DSDT
  Put(fadt.bytes, 132, 0, 8);           // X_FIRMWARE_CTRL
  Put(fadt.bytes, 140, 0x7B002000, 8);  // X_DSDT
  fadt.bytes[9] = 0;
  // One more than the right checksum, so the table sums to 1 until something recomputes it.
  fadt.bytes[9] = static_cast<uint8_t>(0x100 - Sum(fadt.bytes) + 1);  // wrong by one
  const std::vector<AcpiTableImage> capture = {
      Root("RSDT", 0x7B000000, {0, kForeign, 0x7B001000, 0x7B004000}, 4),
      Root("XSDT", 0x7B000100, {0x7B001000, 0x7B004000}, 8),
      fadt,
      Table("DSDT", 0x7B002000, 100),
      Table("FACS", 0x7B003000, 64),
      Table("SSDT", 0x7B004000, 50),
  };
  CaptureFolder folder;
  folder.Write("host.acpidump", FormatAcpidump(capture));
  folder.Write("hpet.dat", Table("HPET", 0, 56).bytes);

  // Boots the same capture twice. With byte 301 at 1 the firmware leaves the FADT alone, and with
  // 0 it patches the flags and rewrites the checksum, so moved pointers can be checked with and
  // without that rewrite.
  for (const char* setup_301 : {"1", "0"}) {
    SCOPED_TRACE(std::string("Setup byte 301 = ") + setup_301);
    const BoardDescription board = ParseBoardText(
        std::string(R"({"name": "captured", "setup": {"bytes": {"301": )") + setup_301 +
            R"(}}, "acpi": {"acpidump": "host.acpidump", "tables": ["hpet.dat"], "rsdp_address": "0xF0011"}})",
        "captured.json", folder.path());
    BootResult result = RunBoot(board);
    Machine& machine = *result.machine;

    const std::vector<PlacedTable>& placed = machine.Acpi().Placed();
    std::vector<std::string> signatures;
    std::map<std::string, uint64_t> at;
    // The map can find tables by signature because each signature occurs once in this capture.
    for (const PlacedTable& table : placed) signatures.push_back(table.signature), at[table.signature] = table.address;
    // The root pointer and root tables come first, then the captured tables in their captured
    // order, and the separately named file last.
    EXPECT_THAT(signatures, ::testing::ElementsAre("RSD PTR", "RSDT", "XSDT", "FACP", "DSDT", "FACS", "SSDT", "HPET"));
    EXPECT_EQ(at["RSD PTR"], 0xF0011u);
    EXPECT_EQ(at["RSDT"], AcpiTables::kFileTablesBase);
    for (const PlacedTable& table : placed) {
      // The root pointer is left out because the board file asks for 0xF0011, which is not a
      // multiple of 64.
      if (table.signature != "RSD PTR") {
        EXPECT_EQ(table.address % 64, 0u) << table.signature;
      }
    }

    const std::vector<uint8_t> rsdp = MemoryBytes(machine, 0xF0011, 36);
    // The root pointer holds the RSDT's address in four bytes at offset 16 and the XSDT's in eight
    // bytes at 24.
    EXPECT_EQ(Get(rsdp, 16, 4), at["RSDT"]);
    EXPECT_EQ(Get(rsdp, 24, 8), at["XSDT"]);
    // Four captured entries and the added HPET make five, so the table has grown from 52 to 56
    // bytes and its length field must say so.
    const std::vector<uint8_t> rsdt = MemoryBytes(machine, at["RSDT"], 36 + 5 * 4);
    EXPECT_EQ(Get(rsdt, 4, 4), rsdt.size());
    const std::vector<uint64_t> rsdt_entries = {Get(rsdt, 36, 4), Get(rsdt, 40, 4), Get(rsdt, 44, 4), Get(rsdt, 48, 4), Get(rsdt, 52, 4)};
    EXPECT_THAT(rsdt_entries, ::testing::ElementsAre(0, kForeign, at["FACP"], at["SSDT"], at["HPET"]));
    EXPECT_EQ(Sum(rsdt), 0) << "the RSDT's checksum stays right";
    const std::vector<uint8_t> xsdt = MemoryBytes(machine, at["XSDT"], 36 + 3 * 8);
    EXPECT_THAT((std::vector<uint64_t>{Get(xsdt, 36, 8), Get(xsdt, 44, 8), Get(xsdt, 52, 8)}),
                ::testing::ElementsAre(at["FACP"], at["SSDT"], at["HPET"]));
    EXPECT_EQ(Sum(xsdt), 0);

    const std::vector<uint8_t> fadt_now = MemoryBytes(machine, at["FACP"], 276);
    EXPECT_EQ(Get(fadt_now, 36, 4), at["FACS"]);
    EXPECT_EQ(Get(fadt_now, 40, 4), at["DSDT"]);
    EXPECT_EQ(Get(fadt_now, 140, 8), at["DSDT"]);
    EXPECT_EQ(Get(fadt_now, 132, 8), 0u) << "a null pointer stays null";
    ASSERT_EQ(machine.Acpi().Fadts().size(), 1u);
    EXPECT_EQ(machine.Acpi().Fadts()[0].flags_before, 0x4A5u);
    const bool patched = std::string(setup_301) == "0";
    EXPECT_EQ(Get(fadt_now, 112, 4), patched ? 0x4B5u : 0x4A5u);
    EXPECT_EQ(Sum(fadt_now), patched ? 0 : 1) << "wrong by one as captured, right once the firmware rewrote it";
    EXPECT_EQ(MemoryBytes(machine, at["DSDT"], 100), capture[3].bytes) << "other tables move unchanged";

    // The exports hold the tables as memory does after the boot, as files and as acpidump text.
    const std::map<std::string, std::string> files = AcpiExportFiles(machine);
    EXPECT_EQ(files.at("acpi/FACP.dat"), std::string(fadt_now.begin(), fadt_now.end()));
    const std::vector<AcpiTableImage> text = ParseAcpidump(files.at("acpi.txt"));
    ASSERT_EQ(text.size(), placed.size());
    // Index 3 is the FADT, as the text lists the tables in the order they were placed.
    EXPECT_EQ(text[3].address, at["FACP"]);
    EXPECT_EQ(text[3].bytes, fadt_now);
    EXPECT_TRUE(machine.Errors().Entries().empty());
  }
}

// acpidump reading /sys/firmware/acpi/tables prints every address as 0 and leaves out the root
// tables: the firmware's own RSDT and XSDT then list the tables (not the DSDT and FACS, which the
// FADT points at), and the FADT's non-null pointers go to the first DSDT and FACS.
TEST(AcpiTablesFromFiles, ACaptureWithoutAddressesOrRootTablesGetsBoth) {
  AcpiTableImage fadt = Table("FACP", 0, 276);
  // These pointers match no table, since every captured address is 0. They can just be resolved by
  // signature, while the zero at offset 132 has to stay zero.
  Put(fadt.bytes, 36, 0x6F7FE000, 4);
  Put(fadt.bytes, 40, 0x6F7E0000, 4);
  Put(fadt.bytes, 132, 0, 8);
  Put(fadt.bytes, 140, 0x6F7E0000, 8);
  fadt.bytes[9] = 0;
  fadt.bytes[9] = static_cast<uint8_t>(0x100 - Sum(fadt.bytes));
  CaptureFolder folder;
  folder.Write("sysfs.acpidump",
               FormatAcpidump({Table("APIC", 0, 72), Table("DSDT", 0, 90), fadt, Table("FACS", 0, 64), Table("RSDP", 0, 40)}));
  const BoardDescription board = ParseBoardText(R"({"name": "sysfs", "acpi": {"acpidump": "sysfs.acpidump"}})", "sysfs.json", folder.path());
  BootResult result = RunBoot(board);
  Machine& machine = *result.machine;
  std::map<std::string, uint64_t> at;
  for (const PlacedTable& table : machine.Acpi().Placed()) at[table.signature] = table.address;
  // Three entries, in captured order: the DSDT and FACS are left out and the tables around them
  // close up.
  const std::vector<uint8_t> rsdt = MemoryBytes(machine, at["RSDT"], 36 + 3 * 4);
  EXPECT_EQ(Get(rsdt, 4, 4), rsdt.size());
  EXPECT_EQ(Get(rsdt, 36, 4), at["APIC"]);
  EXPECT_EQ(Get(rsdt, 40, 4), at["FACP"]);
  EXPECT_EQ(Get(rsdt, 44, 4), at["RSDP"]) << "a table that happens to be signed RSDP";
  EXPECT_EQ(Sum(rsdt), 0);
  const std::vector<uint8_t> fadt_now = MemoryBytes(machine, at["FACP"], 276);
  EXPECT_EQ(Get(fadt_now, 36, 4), at["FACS"]);
  EXPECT_EQ(Get(fadt_now, 40, 4), at["DSDT"]);
  EXPECT_EQ(Get(fadt_now, 140, 8), at["DSDT"]);
  EXPECT_EQ(Get(fadt_now, 112, 4) & 0x30, 0x30u) << "the firmware found the FADT through the built roots";
  EXPECT_EQ(Sum(fadt_now), 0);
  // Its file and the root pointer's do not overwrite each other.
  const std::map<std::string, std::string> files = AcpiExportFiles(machine);
  // Both would be called RSDP.dat, so they are numbered in placement order: the root pointer comes
  // first and the 40-byte table second.
  EXPECT_EQ(files.at("acpi/RSDP1.dat").substr(0, 8), "RSD PTR ");
  EXPECT_EQ(files.at("acpi/RSDP2.dat").size(), 40u);
  EXPECT_TRUE(machine.Errors().Entries().empty());
}

// Tables captured from the first KiB of the system BIOS area (where generated ones lie) go back
// there when they fit and nothing is added; otherwise they lie in DRAM. A FADT that names no FACS or
// DSDT through its 32-bit fields may go above 4 GiB.
TEST(AcpiTablesFromFiles, CapturedTablesGoBackToTheBiosAreaWhenTheyLayThere) {
  auto fadt_at = [](uint64_t address) {
    AcpiTableImage fadt = Table("FACP", address, 276);
    Put(fadt.bytes, 112, 0x4A5, 4);
    // Eight zero bytes from offset 36 clear two 4-byte fields at once, the FACS pointer at 36 and
    // the DSDT pointer at 40.
    Put(fadt.bytes, 36, 0, 8);  // no FACS or DSDT named through the 32-bit fields
    fadt.bytes[9] = 0;
    fadt.bytes[9] = static_cast<uint8_t>(0x100 - Sum(fadt.bytes));
    return fadt;
  };
  CaptureFolder folder;
  folder.Write("bios-area.acpidump", FormatAcpidump({Root("RSDT", 0xE0000, {0xE0200}, 4), Root("XSDT", 0xE0100, {0xE0200}, 8),
                                                     fadt_at(0xE0200)}));
  // The SSDT runs from 0xE0340 to 0xE0440 and so passes the end of the first KiB at 0xE0400, which
  // sends the whole capture to DRAM.
  folder.Write("too-big.acpidump", FormatAcpidump({Root("RSDT", 0xE0000, {0xE0200}, 4), fadt_at(0xE0200), Table("SSDT", 0xE0340, 0x100)}));
  folder.Write("hpet.dat", Table("HPET", 0, 56).bytes);
  struct Case {
    const char* acpi;
    uint64_t fadt_at;
  };
  // In turn: a capture that fits, the same with a table added, one that is too long, and one sent
  // above 4 GiB. The FADT is expected 0x200 past the start of its area in each, so the base tells
  // where the tables went.
  const Case cases[] = {
      {R"({"acpidump": "bios-area.acpidump"})", 0xE0200},
      {R"({"acpidump": "bios-area.acpidump", "tables": ["hpet.dat"]})", AcpiTables::kFileTablesBase + 0x200},
      {R"({"acpidump": "too-big.acpidump"})", AcpiTables::kFileTablesBase + 0x200},
      {R"({"acpidump": "bios-area.acpidump", "above_4gib": true, "rsdt": false})", AcpiTables::kHighTablesBase + 0x200},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.acpi);
    const BoardDescription board =
        ParseBoardText(std::string(R"({"name": "x", "acpi": )") + test.acpi + "}", "b.json", folder.path());
    BootResult result = RunBoot(board);
    ASSERT_EQ(result.machine->Acpi().Fadts().size(), 1u);
    EXPECT_EQ(result.machine->Acpi().Fadts()[0].address, test.fadt_at);
    // The flags changed from 0x4A5 to 0x4B5, which needs the firmware to have followed the root
    // tables to the FADT at this address.
    EXPECT_EQ(result.machine->Acpi().Flags(result.machine->Acpi().Fadts()[0]), 0x4B5u) << "the firmware found it";
    EXPECT_TRUE(result.machine->Errors().Entries().empty());
  }
}

// A captured FADT that ends before its flags field has no flags to report: the report says so
// rather than reading the next table's bytes.
TEST(AcpiTablesFromFiles, AFadtShorterThanItsFlagsReportsNoFlags) {
  // The flags take bytes 112 to 115, so a table of 100 bytes ends before them. The patterned APIC
  // table gives a read past the end something other than zeros to pick up.
  AcpiTableImage fadt = Table("FACP", 0, 100);
  AcpiTableImage next = Table("APIC", 0, 200);
  CaptureFolder folder;
  folder.Write("short.acpidump", FormatAcpidump({fadt, next}));
  const BoardDescription board = ParseBoardText(R"({"name": "short", "acpi": {"acpidump": "short.acpidump"}})", "short.json", folder.path());
  BootResult result = RunBoot(board);
  const nlohmann::json report = BuildBootReport(board, result);
  const nlohmann::json& fadts = report["acpi"]["fadt"];
  ASSERT_EQ(fadts.size(), 1u);
  EXPECT_TRUE(fadts[0]["flags_before"].is_null());
  EXPECT_TRUE(fadts[0]["flags_after"].is_null());
  EXPECT_TRUE(fadts[0]["checksum_ok"].get<bool>());
  EXPECT_THAT(RenderTextReport(report, false), ::testing::HasSubstr("flags none (the table ends before its flags field)"));
}

TEST(AcpiTablesFromFiles, BadFilesAreNamedWithTheField) {
  CaptureFolder folder;
  // The file has 56 bytes but its header now claims 50.
  std::vector<uint8_t> short_length = Table("HPET", 0, 56).bytes;
  Put(short_length, 4, 50, 4);
  folder.Write("short.dat", short_length);
  folder.Write("rsdt.dat", Root("RSDT", 0, {0x100}, 4).bytes);
  folder.Write("tiny.dat", std::string("HPET"));
  folder.Write("hpet.dat", Table("HPET", 0, 56).bytes);
  // A length of 38 leaves two bytes after the header, half of a 4-byte entry.
  folder.Write("odd.acpidump", FormatAcpidump({Table("RSDT", 0x1000, 38)}));
  folder.Write("slots.bin", std::string("not an image"));
  // The fill pattern stays in the FADT's pointer fields at 36 and 40, so they are not null. That
  // is why the case with `above_4gib` is refused: a 32-bit field cannot hold an address up there.
  folder.Write("fadt.acpidump", FormatAcpidump({Table("FACP", 0x1000, 276)}));
  struct Case {
    const char* acpi;
    const char* message;
  };
  // Some inputs appear twice because one message has to name both the JSON field and the file, and
  // each row checks one part. In the last case SMRAM starts at 0x100000, which is 1 MiB itself, so
  // no byte of DRAM is left between the tables' start and SMRAM.
  const Case cases[] = {
      {R"("acpi": {"tables": ["short.dat"]})", "acpi.tables[0]: " },
      {R"("acpi": {"tables": ["short.dat"]})", "short.dat: the header's length is 50 but the file holds 56 bytes"},
      {R"("acpi": {"tables": ["rsdt.dat"]})", "rsdt.dat: a root table; the firmware builds the RSDT and XSDT itself"},
      {R"("acpi": {"tables": ["tiny.dat"]})", "tiny.dat: 4 bytes; expected an ACPI table with its 36-byte header"},
      {R"("acpi": {"tables": "tiny.dat"})", "acpi.tables: expected an array of at most 64 table files"},
      {R"("acpi": {"acpidump": "odd.acpidump"})", "odd.acpidump: RSDT does not end on a whole entry of 4 bytes"},
      {R"("acpi": {"acpidump": "odd.acpidump", "fadt": null})", "acpi.fadt: the FADT comes from acpi.acpidump"},
      {R"("acpi": {"acpidump": "fadt.acpidump", "above_4gib": true, "rsdt": false})",
       "acpi.above_4gib: the captured FADT (acpi.acpidump) points at its FACS or DSDT through 32-bit fields"},
      {R"("smbios": {"dump": "slots.bin"})", "smbios.dump: "},
      {R"("smbios": {"dump": "slots.bin"})", "slots.bin: at offset 0x0: expected an entry point"},
      {R"("smbios": {"dump": "slots.bin", "records": []})", "smbios: both `records` and `dump`"},
      {R"("acpi": {"tables": ["hpet.dat"]}, "memory": {"tolm": "0x4000000", "smram": {"base": "0x100000", "size": "0x100000"}})",
       "acpi.tables: the ACPI tables take 0x378 bytes of DRAM from 1 MiB, but DRAM from there to SMRAM or tolm holds 0x0"},
  };
  for (const Case& test : cases) {
    try {
      ParseBoardText(std::string(R"({"name": "x", )") + test.acpi + "}", "b.json", folder.path());
      ADD_FAILURE() << "accepted: " << test.acpi;
    } catch (const BoardError& error) {
      // The name passed to ParseBoardText has to lead each message, also when the fault lies in a
      // file that the board names.
      EXPECT_THAT(error.what(), ::testing::StartsWith("b.json: ")) << test.acpi;
      EXPECT_THAT(error.what(), HasSubstr(test.message)) << test.acpi;
    }
  }
}

}  // namespace
}  // namespace sim
