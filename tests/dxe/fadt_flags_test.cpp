// The FADT's button flags, set through the RSDT and the XSDT found from the RSDP.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/simulated_board.h"

namespace sim {
namespace {

using testing::SimulatedBoard;

// ACPI tables written straight into the board's memory.
class AcpiMemory {
 public:
  explicit AcpiMemory(SimulatedBoard& board) : memory_(board.machine().Memory()) {}

  // Revision 2 and later: 36 bytes with the XSDT address; revision 0: the 20 bytes of ACPI 1.0.
  void Rsdp(uint64_t address, uint32_t rsdt, uint64_t xsdt, uint8_t revision = 2) {
    std::vector<uint8_t> bytes(revision >= 2 ? 36 : 20, 0);
    std::memcpy(bytes.data(), "RSD PTR ", 8);
    bytes[15] = revision;
    std::memcpy(&bytes[16], &rsdt, 4);
    if (revision >= 2) std::memcpy(&bytes[24], &xsdt, 8);
    memory_.WriteBytes(address, bytes);
  }
  // A table of the signature whose entries (4 or 8 bytes each) are the addresses given.
  void Table(uint64_t address, const char* signature, const std::vector<uint64_t>& entries, unsigned entry_size) {
    std::vector<uint8_t> bytes(36 + entries.size() * entry_size, 0);
    std::memcpy(bytes.data(), signature, 4);
    const auto length = static_cast<uint32_t>(bytes.size());
    std::memcpy(&bytes[4], &length, 4);
    for (size_t index = 0; index < entries.size(); ++index) std::memcpy(&bytes[36 + index * entry_size], &entries[index], entry_size);
    memory_.WriteBytes(address, bytes);
  }
  // A FADT (276 bytes unless told) with the flags given and a valid checksum (or one off by one).
  void Fadt(uint64_t address, uint32_t flags, bool checksum_valid = true, uint32_t length = 276) {
    std::vector<uint8_t> bytes(std::clamp<uint32_t>(length, 116, 0x2000), 0);
    std::memcpy(bytes.data(), "FACP", 4);
    std::memcpy(&bytes[4], &length, 4);
    bytes[8] = 6;
    bytes[40] = 0x5A;  // other fields hold something
    std::memcpy(&bytes[112], &flags, 4);
    uint8_t sum = 0;
    for (size_t index = 0; index < std::min<size_t>(length, bytes.size()); ++index) sum = static_cast<uint8_t>(sum + bytes[index]);
    bytes[9] = static_cast<uint8_t>(0x100 - sum + (checksum_valid ? 0 : 1));
    memory_.WriteBytes(address, bytes);
  }
  uint32_t Flags(uint64_t fadt) { return static_cast<uint32_t>(memory_.Read(fadt + 112, 4)); }
  bool ChecksumValid(uint64_t address) {
    const auto length = static_cast<uint32_t>(memory_.Read(address + 4, 4));
    uint8_t sum = 0;
    for (uint32_t index = 0; index < length; ++index) sum = static_cast<uint8_t>(sum + memory_.Read(address + index, 1));
    return sum == 0;
  }
  std::vector<uint8_t> Bytes(uint64_t address, size_t size) {
    std::vector<uint8_t> bytes(size);
    memory_.ReadBytes(address, bytes);
    return bytes;
  }

 private:
  PhysicalAddressSpace& memory_;
};

constexpr uint64_t kRsdt = 0x200000, kXsdt = 0x201000, kFadt = 0x202000, kOtherFadt = 0x203000, kApic = 0x204000;

TEST(SetFadtButtonFlags, FindsTheRsdpAtAnyByteAndTheFirstFadtOfEachList) {
  SimulatedBoard board(R"({"name": "acpi"})");
  AcpiMemory acpi(board);
  acpi.Fadt(kFadt, 0x000004A5, false);
  acpi.Fadt(kOtherFadt, 0x00000001);
  acpi.Table(kApic, "APIC", {}, 4);
  // The FADT after a null and a foreign entry; a second FADT in the same list stays as it is. The
  // XSDT holds no FADT, so only the RSDT's walk can reach it.
  acpi.Table(kRsdt, "RSDT", {0, kApic, kFadt, kOtherFadt}, 4);
  acpi.Table(kXsdt, "XSDT", {kApic}, 8);
  acpi.Rsdp(0xF0005, kRsdt, kXsdt);
  acpi.Rsdp(0xF8000, 0, kXsdt);  // a later one is never used
  const std::vector<uint8_t> rsdt_before = acpi.Bytes(kRsdt, 52);

  SetFadtButtonFlags();
  EXPECT_EQ(acpi.Flags(kFadt), 0x000004B5u);
  EXPECT_TRUE(acpi.ChecksumValid(kFadt)) << "the wrong checksum is corrected";
  EXPECT_EQ(acpi.Flags(kOtherFadt), 0x00000001u);
  EXPECT_EQ(acpi.Bytes(kRsdt, 52), rsdt_before);

  // Again: nothing changes.
  const std::vector<uint8_t> once = acpi.Bytes(kFadt, 276);
  SetFadtButtonFlags();
  EXPECT_EQ(acpi.Bytes(kFadt, 276), once);
}

// A FADT whose length does not reach its flags, or is larger than any FADT, has a corrupt header:
// patching it would write into whatever follows, or sum gigabytes. It is left alone.
TEST(SetFadtButtonFlags, AFadtWithACorruptLengthIsLeftAlone) {
  struct Case {
    uint32_t length;
    bool patched;
  };
  for (const Case& test : {Case{115, false}, Case{116, true}, Case{0x1000, true}, Case{0x1001, false}, Case{0xFFFFFFFF, false}}) {
    SCOPED_TRACE(test.length);
    SimulatedBoard board(R"({"name": "acpi"})");
    AcpiMemory acpi(board);
    acpi.Fadt(kFadt, 0x4A5, true, test.length);
    acpi.Table(kRsdt, "RSDT", {kFadt}, 4);
    acpi.Rsdp(0xF0005, kRsdt, 0);
    const std::vector<uint8_t> before = acpi.Bytes(kFadt, 116);
    SetFadtButtonFlags();
    if (test.patched) {
      EXPECT_EQ(acpi.Flags(kFadt), 0x4B5u);
      EXPECT_TRUE(acpi.ChecksumValid(kFadt));
    } else {
      EXPECT_EQ(acpi.Bytes(kFadt, 116), before);
    }
  }
}

// A table list whose length is corrupt is not walked: 0xFFFFFFFF would mean a billion entries read
// one by one. The other list still leads to the FADT.
TEST(SetFadtButtonFlags, ATableListWithACorruptLengthIsNotWalked) {
  struct Case {
    uint32_t rsdt_length;
    size_t most_reads;
  };
  for (const Case& test : {Case{36 + 4, 600}, Case{0x10000, 33000}, Case{0x10001, 600}, Case{0xFFFFFFFF, 600}}) {
    SCOPED_TRACE(test.rsdt_length);
    SimulatedBoard board(R"({"name": "acpi"})");
    AcpiMemory acpi(board);
    acpi.Fadt(kFadt, 0x4A5);
    acpi.Fadt(kOtherFadt, 0x1);
    acpi.Table(kRsdt, "RSDT", {kOtherFadt}, 4);
    board.machine().Memory().Write(kRsdt + 4, 4, test.rsdt_length);
    acpi.Table(kXsdt, "XSDT", {kFadt}, 8);
    acpi.Rsdp(0xE0000, kRsdt, kXsdt);
    board.machine().Trace().BeginCapture();
    SetFadtButtonFlags();
    const size_t reads = board.machine().Trace().EndCapture().size();
    EXPECT_EQ(acpi.Flags(kFadt), 0x4B5u) << "the XSDT's FADT";
    EXPECT_EQ(acpi.Flags(kOtherFadt), test.rsdt_length <= 0x10000 ? 0x31u : 0x1u) << "the RSDT's FADT";
    EXPECT_LE(reads, test.most_reads);
  }
}

TEST(SetFadtButtonFlags, EachListPatchesItsOwnFadtAndTheLowerRsdpWins) {
  SimulatedBoard board(R"({"name": "acpi"})");
  AcpiMemory acpi(board);
  acpi.Fadt(kFadt, 0);
  acpi.Fadt(kOtherFadt, 0);
  acpi.Table(kRsdt, "RSDT", {kFadt}, 4);
  acpi.Table(kXsdt, "XSDT", {kOtherFadt}, 8);
  acpi.Rsdp(0xE0010, kRsdt, kXsdt);
  acpi.Rsdp(0xF0000, 0, 0);
  SetFadtButtonFlags();
  EXPECT_EQ(acpi.Flags(kFadt), 0x30u);
  EXPECT_EQ(acpi.Flags(kOtherFadt), 0x30u);
  EXPECT_TRUE(acpi.ChecksumValid(kOtherFadt));

  // The RSDP at the very end of the area: its second half lies past 1 MiB.
  SimulatedBoard edge(R"({"name": "edge"})");
  AcpiMemory tables(edge);
  tables.Fadt(kFadt, 0);
  tables.Table(kRsdt, "RSDT", {kFadt}, 4);
  tables.Rsdp(0xFFFF8, kRsdt, 0);
  SetFadtButtonFlags();
  EXPECT_EQ(tables.Flags(kFadt), 0x30u);
}

// An ACPI 1.0 root pointer ends after its RSDT address: the bytes where a later one keeps its XSDT
// address belong to whatever follows it, and are not taken for one.
TEST(SetFadtButtonFlags, AnAcpi10RootPointerHasNoXsdt) {
  SimulatedBoard board(R"({"name": "acpi"})");
  AcpiMemory acpi(board);
  acpi.Fadt(kFadt, 0);
  acpi.Fadt(kOtherFadt, 0);
  acpi.Table(kRsdt, "RSDT", {kFadt}, 4);
  acpi.Table(kXsdt, "XSDT", {kOtherFadt}, 8);
  acpi.Rsdp(0xF0000, kRsdt, 0, 0);
  board.machine().Memory().Write(0xF0000 + 24, 8, kXsdt);
  SetFadtButtonFlags();
  EXPECT_EQ(acpi.Flags(kFadt), 0x30u);
  EXPECT_EQ(acpi.Flags(kOtherFadt), 0u);
}

// Setup byte 301 keeps the tables as they are; without an RSDP nothing is touched either.
TEST(OnBootStarting, SetupByte301SuppressesTheEdit) {
  for (const char* byte301 : {"0", "1"}) {
    SCOPED_TRACE(byte301);
    SimulatedBoard board(std::string(R"({"name": "acpi", "setup": {"bytes": {"301": )") + byte301 + "}}}");
    AcpiMemory acpi(board);
    acpi.Fadt(kFadt, 0x4A5);
    acpi.Table(kRsdt, "RSDT", {kFadt}, 4);
    acpi.Rsdp(0xF0005, kRsdt, 0);
    board.machine().Uefi().InstallProtocol(gBeforeBootProtocolGuid, board.machine().Markers().Next());
    EXPECT_EQ(acpi.Flags(kFadt), std::string(byte301) == "0" ? 0x4B5u : 0x4A5u);
  }
  SimulatedBoard bare(R"({"name": "no-rsdp"})");
  bare.machine().Trace().Enable(true);
  SetFadtButtonFlags();
  for (const Access& access : bare.machine().Trace().Entries()) ASSERT_NE(access.kind, AccessKind::MemoryWrite);
  EXPECT_EQ(bare.machine().Trace().Entries().size(), 0x20000u) << "one 32-bit read at every byte of the area";
}

}  // namespace
}  // namespace sim

namespace sim {
namespace {

// Through a whole boot, from the board's ACPI tables: a wrong checksum is right afterwards, and Setup
// byte 301 leaves the table as it was. Tables above 4 GiB are reached through the XSDT's 64-bit
// entries, and an ACPI 1.0 root pointer leads through its RSDT alone.
TEST(FadtButtonFlagsInABoot, TheBoardsTablesArePatchedUnlessSetupSaysNo) {
  struct Case {
    const char* setup;
    const char* tables;
    uint32_t flags_after;
    bool checksum_ok;
    uint64_t fadt_from = 0;
  };
  const Case cases[] = {
      {"0", "", 0x4B5, true},
      {"1", "", 0x4A5, false},
      {"0", R"(, "above_4gib": true, "rsdt": false)", 0x4B5, true, 0x100000000},
      {"0", R"(, "rsdp_revision": 0, "xsdt": false)", 0x4B5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setup) + c.tables);
    const BoardDescription board = ParseBoardText(std::string(R"({"name": "fadt", "setup": {"bytes": {"301": )") + c.setup +
                                                      R"(}}, "acpi": {"fadt": {"checksum": "wrong"})" + c.tables + "}}",
                                                  "fadt.json");
    BootResult result = RunBoot(board);
    AcpiTables& acpi = result.machine->Acpi();
    ASSERT_EQ(acpi.Fadts().size(), 1u);
    EXPECT_GE(acpi.Fadts()[0].address, c.fadt_from);
    EXPECT_EQ(acpi.Flags(acpi.Fadts()[0]), c.flags_after);
    EXPECT_EQ(acpi.ChecksumValid(acpi.Fadts()[0]), c.checksum_ok);
    EXPECT_TRUE(result.machine->Errors().Entries().empty());
  }
}

}  // namespace
}  // namespace sim
