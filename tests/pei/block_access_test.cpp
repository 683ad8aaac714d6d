// The block check, block reads and writes by width code, and the byte-masked modify operations.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board_guids.h"
#include "board_hooks_pei.h"
#include "csr_box_types.h"
#include "support/simulator_hygiene.h"

namespace sim::testing {
namespace {

// PCIe configuration space is memory-mapped with the bus number from bit 20, the device from bit
// 15 and the function from bit 12, so bus 1 starts at 0x80000000 + 0x100000 = 0x80100000.
constexpr uint64_t kWindow = 0x80000000;
constexpr uint32_t kFunction = 0x100000;  // bus 1, device 0, function 0
constexpr uint64_t kRegisters = kWindow + kFunction;

// Answers one token only. Code that asked for another would get base 0, and its accesses would
// miss the addresses that the tests expect.
UINT64 EFIAPI WindowBase(UINTN token) { return token == 5 ? kWindow : 0; }
VOID* EFIAPI NoSegmentTable(UINTN) { return nullptr; }

TEST(CheckBlockAccess, RefusesInTheOrderOfItsSteps) {
  // The 8-byte alignment makes the offsets in the cases exact: buffer + 4 is aligned to 4 but not
  // to 8, buffer + 2 to 2 only, and buffer + 1 not at all.
  alignas(8) uint8_t buffer[16];
  struct Case {
    const char* what;
    UINT32 count;
    UINT8 code;
    UINT64 address;
    const void* buffer;
    EFI_STATUS expected;
  };
  // A null buffer is refused even when there is nothing to move, and a bad code is reported before
  // misalignment, as code 12 with an odd address and buffer shows. The end of the range may equal
  // 4 GiB but not pass it: 0xFFFFFFFF bytes from 1 end at 0x100000000 and are accepted, from 2
  // they end one byte beyond. Count 0 still has its address checked. A FIFO covers one element
  // whatever its count, while a fill covers all of them.
  const Case cases[] = {
      {"count 0 with a buffer", 0, WIDTH_32, 0x1000, buffer, EFI_SUCCESS},
      {"null buffer, even for count 0", 0, WIDTH_32, 0x1000, nullptr, EFI_INVALID_PARAMETER},
      {"code 12 before any alignment test", 1, 12, 0x1001, buffer + 1, EFI_INVALID_PARAMETER},
      {"code 15", 1, 15, 0x1000, buffer, EFI_INVALID_PARAMETER},
      {"16-bit at an odd address", 1, WIDTH_16, 0x1001, buffer, EFI_UNSUPPORTED},
      {"64-bit fill at a 4-byte boundary", 1, WIDTH_FILL_64, 0x1004, buffer, EFI_UNSUPPORTED},
      {"two 32-bit elements ending above 4 GiB", 2, WIDTH_32, 0xFFFFFFFC, buffer, EFI_UNSUPPORTED},
      {"one 32-bit element ending at 4 GiB", 1, WIDTH_32, 0xFFFFFFFC, buffer, EFI_SUCCESS},
      {"a 32-bit FIFO is checked as one element", 100, WIDTH_FIFO_32, 0xFFFFFFFC, buffer, EFI_SUCCESS},
      {"a 32-bit fill moves the address", 2, WIDTH_FILL_32, 0xFFFFFFFC, buffer, EFI_UNSUPPORTED},
      {"count 0 above 4 GiB", 0, WIDTH_8, 0x100000000, buffer, EFI_UNSUPPORTED},
      {"count 0 at 4 GiB - 1", 0, WIDTH_8, 0xFFFFFFFF, buffer, EFI_SUCCESS},
      {"more elements than the space holds", 0xFFFFFFFF, WIDTH_16, 0, buffer, EFI_UNSUPPORTED},
      {"every byte from 1", 0xFFFFFFFF, WIDTH_8, 1, buffer, EFI_SUCCESS},
      {"every byte from 2", 0xFFFFFFFF, WIDTH_8, 2, buffer, EFI_UNSUPPORTED},
      {"64-bit elements need a 4-byte buffer only", 1, WIDTH_64, 0x1000, buffer + 4, EFI_SUCCESS},
      {"32-bit elements with a 2-byte buffer", 1, WIDTH_32, 0x1000, buffer + 2, EFI_UNSUPPORTED},
      {"16-bit elements with an odd buffer", 1, WIDTH_16, 0x1000, buffer + 1, EFI_UNSUPPORTED},
      {"bytes with an odd buffer", 3, WIDTH_8, 0x1001, buffer + 1, EFI_SUCCESS},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(CheckBlockAccess(test.count, test.code, test.address, test.buffer), test.expected) << test.what;
  }
}

class RegisterBlockTest : public ::testing::Test {
 protected:
  RegisterBlockTest() {
    BoardHooksPeiResetState();
    // The code under test learns the window's base through this PPI, which is why its accesses
    // land at 0x80100000 and up.
    pcd_.Get64 = WindowBase;
    pcd_.GetPtr = NoSegmentTable;
    // The descriptor stores the address of pcd_, so both are members that last as long as the
    // test. The terminate flag marks the end of the list, which has this one entry.
    descriptor_ = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gPcdPpiGuid, &pcd_};
    machine().Pei().InstallPpi(&descriptor_);
    machine().Memory().AddRam(kRegisters, 0x1000, "a function's registers");
    std::vector<uint8_t> seed(64);
    // The byte at offset n holds 0xA0 + n, so a value shows where it came from: a 16-bit read at
    // 0x10 gives 0xB1B0, low byte first. The 64 bytes run from 0xA0 to 0xDF.
    for (size_t index = 0; index < seed.size(); ++index) seed[index] = static_cast<uint8_t>(0xA0 + index);
    machine().Memory().WriteBytes(kRegisters, seed);
    // Switched on after the seeding, so that Accesses() starts out empty.
    machine().Trace().Enable(true);
  }
  Machine& machine() { return checked_.machine(); }
  // The element count goes into the upper 16 bits of the second field, so a count of 3 is stored
  // as 0x30000; the width code travels in the attributes.
  static REGISTER_ADDRESS Block(UINT32 offset, UINT8 code, UINT16 count) {
    return {kFunction + offset, static_cast<UINT32>(count) << 16, RegisterAttributes(REG_ADDR_PCIE_BLOCK, code), 0};
  }
  // The register accesses made: "R32 0x80100010=value" each.
  std::vector<std::string> Accesses() {
    std::vector<std::string> out;
    // The order of the accesses is kept, and the tests compare it. Values are printed without
    // leading zeros, so 0x0FBEBDBC appears as 0xFBEBDBC in an expected string.
    for (const Access& access : checked_.machine().Trace().Entries()) {
      char text[64];
      std::snprintf(text, sizeof(text), "%c%u 0x%llX=0x%llX", access.kind == AccessKind::MemoryRead ? 'R' : 'W',
                    access.width_bits, static_cast<unsigned long long>(access.address),
                    static_cast<unsigned long long>(access.value));
      out.push_back(text);
    }
    return out;
  }
  uint64_t Register(uint32_t offset, unsigned width) { return machine().Memory().Read(kRegisters + offset, width); }
  // A host data record for socket 0 whose PCU (box 4, instance 0, block 0) is bus 1, device 30,
  // function 0, with 0xBEEF in its register 0x40.
  static constexpr uint64_t kHost = 0x10000000;
  // Must run before a CSR record is used, since CSR addresses are worked out from this host data
  // and not from the record alone.
  void AddPcu() {
    const uint64_t topology = kHost + HOST_DATA_TOPOLOGY;
    machine().Memory().AddRam(kHost, 0x100000, "host data");
    machine().Memory().Write(kHost + HOST_DATA_PCIE_BASE_LOW, 4, kWindow);
    machine().Memory().Write(topology + TOPOLOGY_BUS_NUMBER + 1, 1, 0x01);  // socket 0, slot 1
    machine().Memory().Write(topology + TOPOLOGY_SOCKET_PRESENT_MASK, 4, 1);
    machine().Memory().Write(topology + TOPOLOGY_INSTANCES_PER_GROUP, 1, 2);
    machine().Memory().Write(kHost + HOST_DATA_CSR_CACHE_ENABLE, 1, 0);
    // Bus 1 and device 30 give 0x80000000 + 0x100000 + 0xF0000 = 0x801F0000, so register 0x40 is
    // the 0x801F0040 seen in the CSR tests.
    machine().Memory().AddRam(kWindow + (1u << 20) + (30u << 15), 0x1000, "the PCU's registers");
    machine().Memory().Write(kWindow + (1u << 20) + (30u << 15) + 0x40, 2, 0xBEEF);
    // The constructor has already switched tracing on, so the setup's own accesses are dropped
    // here.
    machine().Trace().Clear();
  }

  CheckedMachine checked_;
  PCD_PPI pcd_{};
  EFI_PEI_PPI_DESCRIPTOR descriptor_{};
};

TEST_F(RegisterBlockTest, ARefusedBlockTouchesNeitherRegisterNorBuffer) {
  alignas(8) uint8_t buffer[16];
  // 0xEE lies outside the seeded range 0xA0 to 0xDF, so a byte copied from a register cannot be
  // mistaken for an untouched one.
  std::memset(buffer, 0xEE, sizeof(buffer));
  REGISTER_ADDRESS odd = Block(0x11, WIDTH_16, 2);
  EXPECT_EQ(PcieBlockRead(&odd, buffer), EFI_UNSUPPORTED);
  EXPECT_EQ(PcieBlockWrite(&odd, buffer), EFI_UNSUPPORTED);
  REGISTER_ADDRESS invalid = Block(0x10, 12, 2);
  EXPECT_EQ(PcieBlockRead(&invalid, buffer), EFI_INVALID_PARAMETER);
  // The register offset is aligned here; only the buffer, at +2 for 32-bit elements, causes the
  // refusal.
  REGISTER_ADDRESS misaligned_buffer = Block(0x10, WIDTH_32, 1);
  EXPECT_EQ(PcieBlockWrite(&misaligned_buffer, buffer + 2), EFI_UNSUPPORTED);
  REGISTER_ADDRESS none = Block(0x10, WIDTH_32, 0);
  EXPECT_EQ(PcieBlockRead(&none, buffer), EFI_SUCCESS);
  EXPECT_THAT(Accesses(), ::testing::IsEmpty());
  EXPECT_THAT(std::vector<uint8_t>(buffer, buffer + 16), ::testing::Each(0xEE));
}

// Codes 0-3 move consecutive elements, FIFO codes read or write one register again and again, fill
// codes spread one buffer element over consecutive registers; 64-bit elements are two 32-bit halves.
TEST_F(RegisterBlockTest, WidthCodesStepTheRegisterAndTheBuffer) {
  alignas(8) uint8_t buffer[16];
  std::memset(buffer, 0xEE, sizeof(buffer));
  // Three 16-bit elements fill bytes 0 to 5 of the buffer, so byte 5 is the last one written and
  // byte 6 must keep its filler.
  REGISTER_ADDRESS words = Block(0x10, WIDTH_16, 3);
  EXPECT_EQ(PcieBlockRead(&words, buffer), EFI_SUCCESS);
  EXPECT_THAT(Accesses(), ::testing::ElementsAre("R16 0x80100010=0xB1B0", "R16 0x80100012=0xB3B2", "R16 0x80100014=0xB5B4"));
  EXPECT_EQ(buffer[5], 0xB5);
  EXPECT_EQ(buffer[6], 0xEE);

  machine().Trace().Clear();
  std::memset(buffer, 0xEE, sizeof(buffer));
  // The register stays at 0x20 while the buffer moves on 4 bytes each time: the third element
  // starts at byte 8, and byte 12 is past the end.
  REGISTER_ADDRESS fifo = Block(0x20, WIDTH_FIFO_32, 3);
  EXPECT_EQ(PcieBlockRead(&fifo, buffer), EFI_SUCCESS);
  EXPECT_THAT(Accesses(), ::testing::ElementsAre("R32 0x80100020=0xC3C2C1C0", "R32 0x80100020=0xC3C2C1C0",
                                                 "R32 0x80100020=0xC3C2C1C0"));
  EXPECT_EQ(buffer[8], 0xC0);
  EXPECT_EQ(buffer[12], 0xEE);

  machine().Trace().Clear();
  // The buffer is deliberately not refilled first: the 0xC1 left in byte 1 by the FIFO read proves
  // that the fill read kept to byte 0.
  REGISTER_ADDRESS fill_read = Block(0x30, WIDTH_FILL_8, 3);
  EXPECT_EQ(PcieBlockRead(&fill_read, buffer), EFI_SUCCESS);
  EXPECT_THAT(Accesses(), ::testing::ElementsAre("R8 0x80100030=0xD0", "R8 0x80100031=0xD1", "R8 0x80100032=0xD2"));
  EXPECT_EQ(buffer[0], 0xD2) << "each read overwrites the one buffer element";
  EXPECT_EQ(buffer[1], 0xC1) << "the rest of the buffer as the FIFO read left it";

  machine().Trace().Clear();
  const uint32_t value = 0x12345678;
  std::memcpy(buffer, &value, 4);
  REGISTER_ADDRESS fill_write = Block(0x00, WIDTH_FILL_32, 3);
  EXPECT_EQ(PcieBlockWrite(&fill_write, buffer), EFI_SUCCESS);
  EXPECT_THAT(Accesses(), ::testing::ElementsAre("W32 0x80100000=0x12345678", "W32 0x80100004=0x12345678",
                                                 "W32 0x80100008=0x12345678"));
  EXPECT_EQ(Register(0x0C, 4), 0xAFAEADACu) << "the fourth register is untouched";

  machine().Trace().Clear();
  const uint8_t bytes[3] = {0x01, 0x02, 0x03};
  // 0x3F would be misaligned for wider elements but suits bytes, and since a FIFO does not step
  // the register, all three writes go there.
  REGISTER_ADDRESS fifo_write = Block(0x3F, WIDTH_FIFO_8, 3);
  EXPECT_EQ(PcieBlockWrite(&fifo_write, const_cast<uint8_t*>(bytes)), EFI_SUCCESS);
  EXPECT_THAT(Accesses(), ::testing::ElementsAre("W8 0x8010003F=0x1", "W8 0x8010003F=0x2", "W8 0x8010003F=0x3"));

  machine().Trace().Clear();
  // The low half comes first within each element, and the second element starts 8 bytes on, at
  // 0x20.
  REGISTER_ADDRESS quads = Block(0x18, WIDTH_64, 2);
  EXPECT_EQ(PcieBlockRead(&quads, buffer), EFI_SUCCESS);
  EXPECT_THAT(Accesses(), ::testing::ElementsAre("R32 0x80100018=0xBBBAB9B8", "R32 0x8010001C=0xBFBEBDBC",
                                                 "R32 0x80100020=0xC3C2C1C0", "R32 0x80100024=0xC7C6C5C4"));
}

TEST_F(RegisterBlockTest, ModifyMasksBytesInMemoryOrder) {
  struct Case {
    const char* what;
    UINT8 width;
    uint32_t offset;
    std::vector<uint8_t> and_mask;  // empty: null
    std::vector<uint8_t> or_mask;
    std::vector<std::string> accesses;
  };
  // Each byte becomes (old AND and_mask) OR or_mask, with mask byte 0 applied to the lowest
  // address. For the 16-bit case 0xB1B0 has low byte 0xB0 cleared and set to 0x34, and 0xB1 kept,
  // giving 0xB134. In the 64-bit case the low half is cleared and the top byte 0xBF is cut to
  // 0x0F. The cases use separate registers, so one case's write does not change what the next one
  // reads.
  const Case cases[] = {
      {"16-bit: low byte replaced, high kept", WIDTH_16, 0x10, {0x00, 0xFF}, {0x34, 0x00},
       {"R16 0x80100010=0xB1B0", "W16 0x80100010=0xB134"}},
      {"8-bit: bit 0 set", WIDTH_8, 0x12, {}, {0x01}, {"R8 0x80100012=0xB2", "W8 0x80100012=0xB3"}},
      {"both masks null: written back unchanged", WIDTH_32, 0x14, {}, {},
       {"R32 0x80100014=0xB7B6B5B4", "W32 0x80100014=0xB7B6B5B4"}},
      {"64-bit: two halves each way", WIDTH_64, 0x18, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x0F}, {},
       {"R32 0x80100018=0xBBBAB9B8", "R32 0x8010001C=0xBFBEBDBC", "W32 0x80100018=0x0", "W32 0x8010001C=0xFBEBDBC"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    machine().Trace().Clear();
    REGISTER_ADDRESS record = {kFunction + test.offset, 0, RegisterAttributes(REG_ADDR_PCIE, test.width), 0};
    // An empty vector's data() need not be null, so the null mask is passed explicitly.
    EXPECT_EQ(PcieModify(&record, test.and_mask.empty() ? nullptr : test.and_mask.data(),
                         test.or_mask.empty() ? nullptr : test.or_mask.data()),
              EFI_SUCCESS);
    EXPECT_EQ(Accesses(), test.accesses);
  }
  // A block record is modified at its first element only; a FIFO or fill code has no element to mask.
  machine().Trace().Clear();
  const uint8_t set[1] = {0x80};
  // The count of 9 is ignored. Bit 7 of 0xC0 is already set, yet the unchanged value is still
  // written back.
  REGISTER_ADDRESS block = Block(0x20, WIDTH_8, 9);
  EXPECT_EQ(PcieModify(&block, nullptr, set), EFI_SUCCESS);
  EXPECT_THAT(Accesses(), ::testing::ElementsAre("R8 0x80100020=0xC0", "W8 0x80100020=0xC0"));
  machine().Trace().Clear();
  REGISTER_ADDRESS fifo = Block(0x20, WIDTH_FIFO_8, 1);
  EXPECT_EQ(PcieModify(&fifo, nullptr, set), EFI_INVALID_PARAMETER);
  EXPECT_THAT(Accesses(), ::testing::IsEmpty());
}

TEST(ApplyByteMasks, LeavesBytesBeyondTheCountAlone) {
  uint8_t value[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  const uint8_t and_mask[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  const uint8_t or_mask[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // AND comes before OR: 0x11 becomes 0x00, then 0x01. In the other order the zero mask would wipe
  // out the OR bits. Bytes 2 to 7 have zero AND masks too, but the count of 2 shields them.
  ApplyByteMasks(value, and_mask, or_mask, 2);
  EXPECT_THAT(value, ::testing::ElementsAre(0x01, 0x02, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88));
  ApplyByteMasks(value, nullptr, nullptr, 8);
  EXPECT_THAT(value, ::testing::ElementsAre(0x01, 0x02, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88));
}

// A CSR modify resolves its address once and moves the register's own width both ways.
TEST_F(RegisterBlockTest, CsrModifyResolvesOnceAtTheSizeCode) {
  AddPcu();
  const uint64_t topology = kHost + HOST_DATA_TOPOLOGY;
  // The two widths disagree on purpose: the CSR offset encodes 16 bits, the attributes say 64. The
  // offset's size has to win, because the masks below are only two bytes long.
  REGISTER_ADDRESS record = {CsrOffset(BOX_PCU, 0, WIDTH_16, 0x40), CsrLocation(0, 0), RegisterAttributes(REG_ADDR_CSR, WIDTH_64),
                             static_cast<UINT32>(kHost)};
  const uint8_t and_mask[2] = {0x00, 0xFF};
  const uint8_t or_mask[2] = {0x12, 0x00};
  EXPECT_EQ(CsrModify(&record, and_mask, or_mask), EFI_SUCCESS);
  std::vector<std::string> registers;
  size_t topology_reads = 0;
  for (const Access& access : machine().Trace().Entries()) {
    // Host data reads serve the address lookup and are kept out of the register list; those in the
    // first 0x40 bytes of the topology are counted to show that the lookup ran once.
    if (access.address >= kHost && access.address < kHost + HOST_DATA_SIZE) {
      topology_reads += access.address >= topology && access.address < topology + 0x40 ? 1 : 0;
      continue;
    }
    char text[64];
    std::snprintf(text, sizeof(text), "%c%u 0x%llX=0x%llX", access.kind == AccessKind::MemoryRead ? 'R' : 'W',
                  access.width_bits, static_cast<unsigned long long>(access.address),
                  static_cast<unsigned long long>(access.value));
    registers.push_back(text);
  }
  // 0xEF is cleared and set to 0x12 while 0xBE is kept, so the word written is 0xBE12.
  EXPECT_THAT(registers, ::testing::ElementsAre("R16 0x801F0040=0xBEEF", "W16 0x801F0040=0xBE12"));
  EXPECT_EQ(topology_reads, 3u) << "one translation: the present mask and the bus number, then the CPU type";
  // The call also updates the caller's record, replacing the 64-bit width in its attributes with
  // the register's own.
  EXPECT_EQ(RegisterAccessWidth(record.Attributes), WIDTH_16);
}

// Callers reach every operation through the service's table, by row and address type.
TEST_F(RegisterBlockTest, TheTableRunsEachOperationForItsAddressType) {
  AddPcu();
  const REGISTER_ADDRESS pcie = {kFunction + 0x10, 0, RegisterAttributes(REG_ADDR_PCIE, WIDTH_32), 0};
  const REGISTER_ADDRESS block = Block(0x10, WIDTH_16, 2);
  const REGISTER_ADDRESS csr = {CsrOffset(BOX_PCU, 0, WIDTH_16, 0x40), CsrLocation(0, 0), RegisterAttributes(REG_ADDR_CSR, WIDTH_16),
                                static_cast<UINT32>(kHost)};
  struct Case {
    const char* what;
    UINT32 row;
    REGISTER_ADDRESS record;
    std::vector<std::string> accesses;  // registers only, not the host data
  };
  // The address rows expect no register accesses: they compute an address without touching the
  // register behind it.
  const Case cases[] = {
      {"address of a register", REGISTER_ACCESS_ROW_GET_ADDRESS, pcie, {}},
      {"address of a block", REGISTER_ACCESS_ROW_GET_ADDRESS, block, {}},
      {"address of a CSR", REGISTER_ACCESS_ROW_GET_ADDRESS, csr, {}},
      {"register read", REGISTER_ACCESS_ROW_READ, pcie, {"R32 0x80100010=0xB3B2B1B0"}},
      {"block read", REGISTER_ACCESS_ROW_READ, block, {"R16 0x80100010=0xB1B0", "R16 0x80100012=0xB3B2"}},
      {"CSR read", REGISTER_ACCESS_ROW_READ, csr, {"R16 0x801F0040=0xBEEF"}},
      {"register write", REGISTER_ACCESS_ROW_WRITE, pcie, {"W32 0x80100010=0x44332211"}},
      {"block write", REGISTER_ACCESS_ROW_WRITE, block, {"W16 0x80100010=0x2211", "W16 0x80100012=0x4433"}},
      {"CSR write", REGISTER_ACCESS_ROW_WRITE, csr, {"W16 0x801F0040=0x2211"}},
      {"register modify", REGISTER_ACCESS_ROW_MODIFY, pcie, {"R32 0x80100010=0xB3B2B1B0", "W32 0x80100010=0xB3B2B140"}},
      {"block modify: one register", REGISTER_ACCESS_ROW_MODIFY, block, {"R16 0x80100010=0xB1B0", "W16 0x80100010=0xB140"}},
      {"CSR modify", REGISTER_ACCESS_ROW_MODIFY, csr, {"R16 0x801F0040=0xBEEF", "W16 0x801F0040=0xBE4F"}},
  };
  // Indexed by address type, so the entries must stay in the order register, block, CSR.
  const uint32_t expected_address[] = {0x80100010, 0x80100010, 0x801F0040};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // Write and modify cases change these registers, so both are restored before each case; the
    // trace is cleared afterwards to leave the restoring out.
    const std::vector<uint8_t> pcie_seed = {0xB0, 0xB1, 0xB2, 0xB3};
    machine().Memory().WriteBytes(kRegisters + 0x10, pcie_seed);
    machine().Memory().Write(kWindow + (1u << 20) + (30u << 15) + 0x40, 2, 0xBEEF);
    machine().Trace().Clear();
    // A copy, since the cases are const and an operation may rewrite the record's attributes, as
    // CsrModify does.
    REGISTER_ADDRESS record = test.record;
    const UINT8 type = RegisterAddressType(record.Attributes);
    alignas(8) uint8_t data[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    // Only the lowest byte changes: 0xB0 gives 0x00, then 0x40, and the CSR's 0xEF gives 0x0F,
    // then 0x4F. The other bytes pass through.
    uint8_t and_mask[4] = {0x0F, 0xFF, 0xFF, 0xFF};
    uint8_t or_mask[4] = {0x40, 0x00, 0x00, 0x00};
    UINT32 address = 0;
    // All operations share one signature, so the row decides what the first pointer means: the
    // place for the address, the AND mask, or the data. Only modify takes a second pointer, the OR
    // mask.
    VOID* first = test.row == REGISTER_ACCESS_ROW_GET_ADDRESS ? static_cast<VOID*>(&address)
                  : test.row == REGISTER_ACCESS_ROW_MODIFY    ? static_cast<VOID*>(and_mask)
                                                              : static_cast<VOID*>(data);
    VOID* second = test.row == REGISTER_ACCESS_ROW_MODIFY ? or_mask : nullptr;
    // The table is flat, one run of REGISTER_ACCESS_COLUMNS entries per operation, with the
    // address type selecting the entry within the run.
    EXPECT_EQ(RegisterAccessTable[test.row * REGISTER_ACCESS_COLUMNS + type](&record, first, second), EFI_SUCCESS);

    std::vector<std::string> registers;
    for (const std::string& access : Accesses()) {
      // Parsing starts after the space and stops at the equals sign, so "R16 0x80100010=0xB1B0"
      // gives 0x80100010.
      const unsigned long long at = std::stoull(access.substr(access.find(' ') + 1), nullptr, 16);
      if (at < kHost || at >= kHost + HOST_DATA_SIZE) registers.push_back(access);
    }
    EXPECT_EQ(registers, test.accesses);
    if (test.row == REGISTER_ACCESS_ROW_GET_ADDRESS) {
      EXPECT_EQ(address, expected_address[type]);
    }
    if (test.row == REGISTER_ACCESS_ROW_READ) {
      // The first byte in memory is the low one: 0xEF of 0xBEEF, or 0xB0 at register offset 0x10.
      EXPECT_EQ(data[0], type == REG_ADDR_CSR ? 0xEF : 0xB0);
    }
  }
}

}  // namespace
}  // namespace sim::testing
