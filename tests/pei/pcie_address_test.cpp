/*
 * Checks how a register's location word and segment become a memory address, and how reads and
 * writes then use it. With a host record the base comes from there, without one from a segment
 * table, and token 5 steps in where the chosen source has no base. The fake PCD PPI serves tokens
 * 5 and 6 from one global object, which the fixture clears, so a test sets its tokens before it
 * resolves anything.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board_guids.h"
#include "board_hooks_pei.h"
#include "processor.h"
#include "support/simulator_hygiene.h"

namespace sim::testing {
namespace {

// A PCD PPI that counts its reads, over a token 5 value and a token 6 table the test sets.
struct FakeTokens {
  UINT64 window_base = 0;
  // Left empty, it makes FakeGetPtr return null, the case of no table at all; a table whose length
  // is 0 is a separate case.
  std::vector<UINT8> segment_table;
  unsigned reads = 0;
};
FakeTokens tokens;

UINT64 EFIAPI FakeGet64(UINTN token) {
  ++tokens.reads;
  return token == 5 ? tokens.window_base : 0;
}
// Hands out the vector's own storage, so whatever the module writes through the pointer can be
// read back from segment_table.
VOID* EFIAPI FakeGetPtr(UINTN token) {
  ++tokens.reads;
  return token == 6 && !tokens.segment_table.empty() ? tokens.segment_table.data() : nullptr;
}

// Builds a 16-byte header with the length at offset 4, then 16-byte entries that start with the
// 64-bit base. Two bases give a length of 16 + 32 = 48. With no bases the length is written as 0,
// and the built-in table then serves.
std::vector<UINT8> SegmentTable(const std::vector<uint64_t>& bases) {
  std::vector<UINT8> table(16 + 16 * bases.size(), 0);
  std::memcpy(table.data(), "MCFG", 4);
  const auto length = static_cast<uint32_t>(bases.empty() ? 0 : table.size());
  std::memcpy(&table[4], &length, 4);
  for (size_t index = 0; index < bases.size(); ++index) std::memcpy(&table[16 + 16 * index], &bases[index], 8);
  return table;
}

constexpr uint64_t kHostData = 0x10000000;

class PcieAddressTest : public ::testing::Test {
 protected:
  PcieAddressTest() {
    tokens = {};
    BoardHooksPeiResetState();
    pcd_.Get64 = FakeGet64;
    pcd_.GetPtr = FakeGetPtr;
    descriptor_ = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gPcdPpiGuid, &pcd_};
    machine().Pei().InstallPpi(&descriptor_);
    machine().Memory().AddRam(kHostData, 0x100000, "host data");
  }
  Machine& machine() { return checked_.machine(); }
  // The high words of the four segments start at 0x35894 and the low words 16 bytes on, at
  // 0x358A4. The segment must stay below 4, since the high word of a fifth would be the low word
  // of segment 0.
  void SetHostBase(unsigned segment, uint32_t high, uint32_t low) {
    machine().Memory().Write(kHostData + 0x35894 + 4 * segment, 4, high);
    machine().Memory().Write(kHostData + 0x358A4 + 4 * segment, 4, low);
  }
  // A location such as 0xF8000 is 31 << 15, that is bus 0, device 31, function 0, offset 0, and is
  // added to the base found for the segment.
  static UINT32 Resolve(UINT32 location, UINT32 segment, UINT32 host = 0, UINT8 type = REG_ADDR_PCIE) {
    REGISTER_ADDRESS address = {location, segment, RegisterAttributes(type, WIDTH_32), host};
    UINT32 resolved = 0;
    EXPECT_EQ(PcieGetAddress(&address, &resolved), EFI_SUCCESS);
    return resolved;
  }

  CheckedMachine checked_;
  PCD_PPI pcd_{};
  EFI_PEI_PPI_DESCRIPTOR descriptor_{};
};

TEST_F(PcieAddressTest, BaseComesFromTheFirstSourceThatHoldsOne) {
  tokens.window_base = 0xFFFFFFFFC0000000;  // only the low half counts
  tokens.segment_table = SegmentTable({});   // present but empty: the built-in table serves
  struct Case {
    const char* what;
    std::vector<uint64_t> configured;
    UINT32 segment;
    UINT32 expected;
  };
  // Where the entry is missing or its base is 0, the low half of token 5 serves: 0xC0000000 +
  // 0xF8000 = 0xC00F8000.
  const Case cases[] = {
      {"built-in entry 0", {}, 0, 0x800F8000},
      {"built-in entry 3 unconfigured", {}, 3, 0xC00F8000},
      {"built-in table has 8 entries", {}, 8, 0xC00F8000},
      {"configured entry", {0xE0000000, 0xD0000000}, 1, 0xD00F8000},
      {"configured entry 0 unconfigured", {0, 0xD0000000}, 0, 0xC00F8000},
      {"a 64-bit configured base enters with its low half", {0x1'9000'0000}, 0, 0x900F8000},
      {"beyond the configured entries", {0xE0000000}, 1, 0xC00F8000},
  };
  for (const Case& c : cases) {
    // An empty list leaves the previous table in place, so the rows for the built-in table have to
    // come before the configured ones.
    if (!c.configured.empty()) tokens.segment_table = SegmentTable(c.configured);
    EXPECT_EQ(Resolve(0xF8000, c.segment), c.expected) << c.what;
  }
  // Bits 28 to 31 of word 0 and the element count never change the address.
  tokens.segment_table = SegmentTable({});
  EXPECT_EQ(Resolve(0xFFFFFFFF, 0), 0x8FFFFFFFu);  // bus 255, device 31, function 7, offset 0xFFF
  EXPECT_EQ(Resolve(0xF8000, 0x00200000, 0, REG_ADDR_PCIE_BLOCK), 0x800F8000u);
  // No table behind token 6 at all counts as an empty one.
  tokens.segment_table.clear();
  EXPECT_EQ(Resolve(0x100000, 0), 0x80100000u);
}

TEST_F(PcieAddressTest, HostRecordServesWithoutReadingTokens) {
  tokens.window_base = 0xC0000000;
  tokens.segment_table = SegmentTable({0xE0000000});
  SetHostBase(0, 0, 0xA0000000);
  SetHostBase(1, 1, 0);  // configured by its high half alone: the base is 0
  SetHostBase(2, 0, 0);
  EXPECT_EQ(Resolve(0xF8000, 0, kHostData), 0xA00F8000u);
  EXPECT_EQ(Resolve(0xF8000, 1, kHostData), 0x000F8000u);
  EXPECT_EQ(tokens.reads, 0u);
  EXPECT_EQ(Resolve(0xF8000, 2, kHostData), 0xC00F8000u) << "unconfigured in the host record: token 5";
  EXPECT_EQ(Resolve(0xF8000, 4, kHostData), 0xC00F8000u) << "the host record has four segments";
  EXPECT_EQ(tokens.reads, 2u) << "token 5 only, once for each";
}

TEST_F(PcieAddressTest, PreparingTheBuiltInTableRefreshesOnlyItsLength) {
  tokens.segment_table = SegmentTable({});
  const BOARD_HOOKS_PEI_STATE before = gBoardHooksPei;
  Resolve(0, 0);
  EXPECT_EQ(std::memcmp(&before, &gBoardHooksPei, sizeof(before)), 0);
  EXPECT_EQ(tokens.segment_table, SegmentTable({})) << "the configured table is not written";
  // A built-in entry 0 without a base sends token 5 to the configured table's entry 0.
  tokens.window_base = 0xB0000000;
  tokens.segment_table = SegmentTable({0x12345678});
  // Clears entry 0's base and the length in the built-in table, so the call has both to deal with.
  // The length becomes 16 + 8 * 16 = 144 = 0x90, and token 5's value replaces 0x12345678 in the
  // configured table.
  std::memset(&gBoardHooksPei.SegmentTable[16], 0, 8);
  std::memset(&gBoardHooksPei.SegmentTable[4], 0, 4);
  PrepareSegmentTable(gBoardHooksPei.SegmentTable, 8);
  EXPECT_EQ(gBoardHooksPei.SegmentTable[4], 0x90);
  uint64_t written = 0;
  std::memcpy(&written, &tokens.segment_table[16], 8);
  EXPECT_EQ(written, 0xB0000000u);
}

TEST_F(PcieAddressTest, GetRegisterAddressDispatchesByAddressType) {
  tokens.segment_table = SegmentTable({});
  // 0x200 holds the address type, 0, in its low byte and the width, 2, in the next.
  REGISTER_ADDRESS lpc = {0xF8000, 0, 0x200, 0};
  EXPECT_EQ(GetRegisterAddress(&lpc), 0x800F8000u);
  REGISTER_ADDRESS block = {0xF8000, 0x00100000, RegisterAttributes(REG_ADDR_PCIE_BLOCK, WIDTH_8), 0};
  EXPECT_EQ(GetRegisterAddress(&block), 0x800F8000u) << "a block resolves to its first element";
  // An address type without a column resolves to nothing and touches nothing.
  machine().Trace().Enable(true);
  REGISTER_ADDRESS unknown = {0xF8000, 0, RegisterAttributes(3, WIDTH_32), 0};
  EXPECT_EQ(GetRegisterAddress(&unknown), 0u);
  EXPECT_TRUE(machine().Trace().Entries().empty());
}

TEST_F(PcieAddressTest, ReadsAndWritesAreSingleAccessesOfTheRegistersWidth) {
  tokens.segment_table = SegmentTable({});
  machine().Memory().AddRam(0x80000000, 0x200000, "configuration space stand-in");
  const uint8_t seed[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  machine().Memory().WriteBytes(0x80100010, seed);
  machine().Trace().Enable(true);

  REGISTER_ADDRESS dword = {0x100010, 0, RegisterAttributes(REG_ADDR_PCIE, WIDTH_32), 0};
  uint8_t buffer[12];
  std::memset(buffer, 0xEE, sizeof(buffer));
  EXPECT_EQ(PcieRead(&dword, buffer), EFI_SUCCESS);
  EXPECT_EQ(buffer[3], 0x44);
  EXPECT_EQ(buffer[4], 0xEE) << "exactly four bytes stored";

  // A 64-bit read is made as two 32-bit reads, low half first, which is why the trace below has
  // entries at both 16 and 20.
  REGISTER_ADDRESS qword = {0x100010, 0, RegisterAttributes(REG_ADDR_PCIE, WIDTH_64), 0};
  EXPECT_EQ(PcieRead(&qword, buffer), EFI_SUCCESS);
  EXPECT_EQ(buffer[7], 0x88);
  const uint16_t word = 0xBEEF;
  REGISTER_ADDRESS half = {0x100012, 0, RegisterAttributes(REG_ADDR_PCIE, WIDTH_16), 0};
  EXPECT_EQ(PcieWrite(&half, const_cast<uint16_t*>(&word)), EFI_SUCCESS);
  // The 16-bit write covers offsets 0x12 and 0x13, so 0x11 and 0x22 stay in the low half. This
  // check asks the memory model directly and adds no entry to the trace.
  EXPECT_EQ(machine().Memory().Read(0x80100010, 4), 0xBEEF2211u);

  std::vector<std::string> accesses;
  for (const Access& access : machine().Trace().Entries()) {
    accesses.push_back(std::string(AccessKindName(access.kind)) + " " + std::to_string(access.width_bits) + " " +
                       std::to_string(access.address - 0x80100000));
  }
  EXPECT_EQ(accesses, (std::vector<std::string>{std::string(AccessKindName(AccessKind::MemoryRead)) + " 32 16",
                                                std::string(AccessKindName(AccessKind::MemoryRead)) + " 32 16",
                                                std::string(AccessKindName(AccessKind::MemoryRead)) + " 32 20",
                                                std::string(AccessKindName(AccessKind::MemoryWrite)) + " 16 18"}));
}

TEST_F(PcieAddressTest, PeiServicesComeFromBelowTheIdt) {
  // The function takes no argument, so it has to find the pointer that the simulated core keeps
  // just below the IDT base.
  EXPECT_EQ(GetPeiServices(), machine().Pei().Services());
}

}  // namespace
}  // namespace sim::testing
