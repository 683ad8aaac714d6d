/*
 * Runs the board's PEI hooks against a simulated machine and checks what they leave behind: split
 * codes in a record, PCD tokens, HOBs, BMC messages and port writes. Apart from the fixed table
 * answers, a test builds a PeiPhaseBoard, which resets the module's global state and installs the
 * PCD PPI and memory, then adds the further PPIs its case needs, and only then calls into the
 * module with Services(). Callbacks report through globals, which a test clears before it relies
 * on them.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "board_guids.h"
#include "board_hooks_pei.h"
#include "riser_bifurcation_ppi.h"
#include "support/simulated_board.h"

namespace sim::testing {
namespace {

// A board in PEI: the PCD PPI installed and permanent memory below SMRAM.
class PeiPhaseBoard : public SimulatedBoard {
 public:
  // The JSON is joined as text, so extra must begin with a comma; left empty, it gives an object
  // with just the name.
  explicit PeiPhaseBoard(const std::string& extra = "")
      : SimulatedBoard(R"({"name": "pei")" + extra + "}", Driver::NotStarted) {
    BoardHooksPeiResetState();
    pcd_ = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gPcdPpiGuid, machine().Pcd().Ppi()};
    machine().Pei().InstallPpi(&pcd_);
    // The region ends at 0x7C000000 + 0x3000000 = 0x7F000000. The module buffer addresses expected
    // further down are counted back from that end, so they change with these numbers.
    machine().Pei().InstallPermanentMemory(0x7C000000, 0x3000000);
  }
  const EFI_PEI_SERVICES** Services() { return machine().Pei().Services(); }
  uint64_t Token(UINTN number) { return machine().Pcd().Ppi()->Get32(number); }
  // Returns the first data byte of each HOB created so far, found at 24 after the 8-byte header
  // and the 16-byte GUID. Callers compare the whole vector, so a missing HOB and a second one both
  // fail the test.
  std::vector<uint8_t> BoardFlagsHobs() {
    std::vector<uint8_t> flags;
    for (const EFI_HOB_GENERIC_HEADER* hob : machine().Pei().CreatedHobs()) {
      EXPECT_EQ(hob->HobType, EFI_HOB_TYPE_GUID_EXTENSION);
      EXPECT_EQ(hob->HobLength, 32) << "25 bytes asked for, 8-byte aligned";
      EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(hob) + 8, &gBoardFlagsHobGuid, 16), 0);
      flags.push_back(reinterpret_cast<const uint8_t*>(hob)[24]);
    }
    return flags;
  }

 private:
  EFI_PEI_PPI_DESCRIPTOR pcd_{};
};

// What the riser PPI was called with, and what it does to the record.
struct RiserScript {
  std::vector<std::string> calls;
  std::array<uint8_t, 6> copies{};
  bool split_riser_slots = false;
  size_t bmc_messages_when_asked = 0;  // what the BMC had received when the first operation ran
};
// Global because the PPI functions get no context argument that could carry it. Assigning {} keeps
// one case's calls out of the next.
RiserScript riser;

// Logs the three numbers as one sum. It reads slots[1] whatever the count says, so the caller has
// to pass at least two records.
EFI_STATUS EFIAPI RiserPrepare(const EFI_PEI_SERVICES**, UINTN a, UINTN b, UINTN c, RISER_SLOT_RECORD* slots, UINTN count) {
  riser.bmc_messages_when_asked = ActiveMachine::Current().Bmc().Log().size();
  riser.calls.push_back("prepare " + std::to_string(a + b + c) + " " + std::to_string(count) + " " +
                        std::to_string(slots[0].Location) + " " + std::to_string(slots[1].Location));
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI RiserAdjust(UINT8* record, UINT8* group0, UINT8* group1, UINT8* group2) {
  riser.calls.push_back("adjust");
  // Read before the record is written, so these are the values the hook passed in even if a
  // pointer led into the record.
  riser.copies = {group0[0], group0[1], group1[0], group1[1], group2[0], group2[1]};
  if (riser.split_riser_slots) {
    record[IioSplitCodeOffset(0, 0)] = IIO_SPLIT_X8X8;
    record[IioSplitCodeOffset(0, 1)] = IIO_SPLIT_X8X8;
    record[IioSplitCodeOffset(1, 0)] = 2;  // the board overrides this one
  }
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI RiserFinish(const EFI_PEI_SERVICES**, UINTN, UINTN, UINTN, RISER_SLOT_RECORD* slots, UINTN count) {
  riser.calls.push_back("finish " + std::to_string(count) + " " + std::to_string(slots[1].Tag));
  return EFI_SUCCESS;
}

std::vector<uint8_t> Codes(const std::vector<uint8_t>& record, unsigned socket) {
  std::vector<uint8_t> codes;
  for (unsigned group = 0; group < 5; ++group) codes.push_back(record[IioSplitCodeOffset(group, socket)]);
  return codes;
}

// Starts each case from a record with no code set (0xFF). Unset codes end up as 4, except that
// socket 0's group 1 is 3 in each case. Socket 1's group 1 turns 3 for a listed LPC id or the
// split strap, and that is what sets flag bit 0.
TEST(BoardIioConfigHook, PolicyOverLpcIdsStrapsAndTheRiser) {
  struct Case {
    const char* what;
    std::string board;
    bool riser_splits;
    std::vector<uint8_t> socket0, socket1;
    uint32_t token126;
    uint8_t flags;
  };
  const std::string plain = R"(, "pch": {"lpc_device": "0xA1C3"})";
  // The listed id is given the split strap value too, yet token 126 stays 0, because the id
  // settles the matter without the strap. With the riser, group 0 becomes 3 on both sockets, which
  // gives flags 0x2 + 0x4 = 6, while the 2 it stores for socket 0's group 1 is replaced by 3.
  const Case cases[] = {
      {"nothing set", plain, false, {4, 3, 4, 4, 4}, {4, 4, 4, 4, 4}, 0, 0},
      {"listed LPC id", R"(, "pch": {"lpc_device": "0xA1C6"}, "gpio": {"board_strap": 9})", false, {4, 3, 4, 4, 4},
       {4, 3, 4, 4, 4}, 0, 1},
      {"split strap", plain + R"(, "gpio": {"board_strap": 9})", false, {4, 3, 4, 4, 4}, {4, 3, 4, 4, 4}, 0x220010, 1},
      {"riser splits its slots", plain, true, {3, 3, 4, 4, 4}, {3, 4, 4, 4, 4}, 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeiPhaseBoard board(c.board);
    // Cleared first and configured after; the other way round, the assignment would wipe
    // split_riser_slots.
    riser = {};
    riser.split_riser_slots = c.riser_splits;
    RISER_BIFURCATION_PPI ppi = {RiserPrepare, RiserAdjust, RiserFinish};
    EFI_PEI_PPI_DESCRIPTOR descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                         &gRiserBifurcationPpiGuid, &ppi};
    if (c.riser_splits) board.machine().Pei().InstallPpi(&descriptor);

    std::vector<uint8_t> record(0x600, 0xFF);
    EXPECT_EQ(BoardIioConfigHook(board.Services(), record.data()), EFI_SUCCESS);
    EXPECT_EQ(Codes(record, 0), c.socket0);
    EXPECT_EQ(Codes(record, 1), c.socket1);
    for (unsigned group = 0; group < 5; ++group) {
      EXPECT_EQ(record[IioSplitCodeOffset(group, 2)], 0xFF) << "sockets 2 and 3 are never touched";
      EXPECT_EQ(record[IioSplitCodeOffset(group, 3)], 0xFF);
    }
    EXPECT_EQ(board.Token(123), 0x110000u);
    EXPECT_EQ(board.Token(124), 0x210000u);
    EXPECT_EQ(board.Token(125), 0x220000u);
    EXPECT_EQ(board.Token(126), c.token126);
    EXPECT_EQ(board.BoardFlagsHobs(), std::vector<uint8_t>{c.flags});
    if (c.riser_splits) {
      // 1114112 is 0x110000 and 2162688 is 0x210000, the same values as tokens 123 and 124. The
      // leading 0 is the sum of the three numeric arguments, and 226 is the second slot's tag.
      EXPECT_EQ(riser.calls, (std::vector<std::string>{"prepare 0 2 1114112 2162688", "adjust", "finish 2 226"}));
      EXPECT_EQ(riser.copies, (std::array<uint8_t, 6>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})) << "copies taken before";
    }
  }
}

// The hook's steps in their order: item 0x51 confirmed with the BMC before the riser PPI is asked,
// then the tokens 123 to 126, token 126 first 0 and only then its value for the split variant.
TEST(BoardIioConfigHook, ConfirmsTheBmcItemFirstAndWritesToken126ZeroBeforeItsValue) {
  PeiPhaseBoard board(R"(, "pch": {"lpc_device": "0xA1C3"}, "gpio": {"board_strap": 9})");
  EFI_PEI_PPI_DESCRIPTOR ipmi = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gIpmiTransportPpiGuid,
                                 board.machine().Ipmi().Ppi()};
  board.machine().Pei().InstallPpi(&ipmi);
  riser = {};
  RISER_BIFURCATION_PPI ppi = {RiserPrepare, RiserAdjust, RiserFinish};
  EFI_PEI_PPI_DESCRIPTOR descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                       &gRiserBifurcationPpiGuid, &ppi};
  board.machine().Pei().InstallPpi(&descriptor);
  std::vector<uint8_t> record(0x600, 0xFF);
  BoardIioConfigHook(board.Services(), record.data());
  EXPECT_EQ(riser.bmc_messages_when_asked, 2u) << "the item write and its confirming read-back";
  EXPECT_EQ(board.machine().Bmc().Log().size(), 2u);
  std::vector<std::pair<UINTN, uint64_t>> writes;
  // The write log is compared, not the tokens' values, because reading token 126 would show its
  // last value and hide the 0 before it.
  for (const PcdWrite& write : board.machine().Pcd().Writes()) writes.emplace_back(write.token, write.value);
  EXPECT_EQ(writes, (std::vector<std::pair<UINTN, uint64_t>>{
                        {123, 0x110000}, {124, 0x210000}, {125, 0x220000}, {126, 0}, {126, 0x220010}}));
}

// Each flag bit from its own socket and port group, whatever the other codes hold; socket 0's group 1
// (forced to 3) and sockets 2 and 3 never count.
TEST(BoardIioConfigHook, EachBoardFlagComesFromItsOwnSocketAndPortGroup) {
  struct Case {
    unsigned socket, group;
    uint8_t flags;
  };
  // Three rows raise one bit each and the other six must raise none, so a flag taken from a
  // neighbouring group or socket would show.
  const Case cases[] = {{1, 1, 0x1}, {0, 0, 0x2}, {1, 0, 0x4}, {0, 1, 0}, {0, 2, 0}, {1, 2, 0}, {1, 4, 0},
                        {2, 0, 0},   {3, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("socket " + std::to_string(c.socket) + " group " + std::to_string(c.group));
    PeiPhaseBoard board(R"(, "pch": {"lpc_device": "0xA1C3"})");
    std::vector<uint8_t> record(0x600, 0xFF);
    // Filled with 2 so that the hook finds no unset code to replace by a default, and a flag can
    // come only from the code planted below.
    for (unsigned socket = 0; socket < 4; ++socket) {
      for (unsigned group = 0; group < 5; ++group) record[IioSplitCodeOffset(group, socket)] = 2;  // set, not split
    }
    record[IioSplitCodeOffset(c.group, c.socket)] = IIO_SPLIT_X8X8;
    BoardIioConfigHook(board.Services(), record.data());
    EXPECT_EQ(board.BoardFlagsHobs(), std::vector<uint8_t>{c.flags});
  }
}

TEST(BoardIioConfigHook, KeepsSetCodesSkipsTheStrapForListedIdsAndSurvivesAFailedHob) {
  PeiPhaseBoard board(R"(, "pch": {"lpc_device": "0xA246"})");
  std::vector<uint8_t> record(0x600, 0xFF);
  // 0 is a real code and only 0xFF counts as unset, so this one and the 2 below must both survive.
  record[IioSplitCodeOffset(2, 0)] = 0;
  record[IioSplitCodeOffset(3, 1)] = 2;
  board.machine().Pei().FailCall(PeiService::CreateHob, 1, EFI_OUT_OF_RESOURCES);
  board.machine().Trace().Enable(true);
  BoardIioConfigHook(board.Services(), record.data());
  EXPECT_EQ(Codes(record, 0), (std::vector<uint8_t>{4, 3, 0, 4, 4}));
  EXPECT_EQ(Codes(record, 1), (std::vector<uint8_t>{4, 3, 4, 2, 4}));
  for (const Access& access : board.machine().Trace().Entries()) {
    EXPECT_NE(access.address >> 24, 0xFDu) << "a listed LPC id reads no strap pad";
  }
  EXPECT_TRUE(board.BoardFlagsHobs().empty());
  EXPECT_EQ(board.Token(125), 0x220000u);
}

TEST(PeiBoardHookTable, FixedAnswers) {
  const PEI_BOARD_HOOK_TABLE& table = gPeiBoardHookTable;
  EXPECT_EQ(table.Slot0(), FALSE);
  EXPECT_EQ(table.Slot4(), TRUE);
  EXPECT_EQ(table.Slot1, nullptr);
  EXPECT_EQ(table.Slot2, nullptr);
  EXPECT_EQ(table.Slot8, nullptr);
  EXPECT_EQ(table.Slot10, nullptr);
  // The 9s mark bytes the slot must leave alone: it fills the first four of the six and sets the
  // separate enable byte.
  uint8_t settings[6] = {9, 9, 9, 9, 9, 9};
  uint8_t enable = 0;
  EXPECT_EQ(table.Slot3(nullptr, nullptr, settings, &enable), 0u);
  EXPECT_EQ(std::vector<uint8_t>(settings, settings + 6), (std::vector<uint8_t>{1, 0x1B, 1, 1, 9, 9}));
  EXPECT_EQ(enable, 1);
  uint8_t five[6] = {0, 0, 0, 0, 0, 9};
  EXPECT_EQ(table.Slot6(nullptr, nullptr, five), 0u);
  EXPECT_EQ(std::vector<uint8_t>(five, five + 6), (std::vector<uint8_t>{1, 1, 1, 1, 1, 9}));
  UINT32 count = 0;
  VOID* links = nullptr;
  EXPECT_EQ(table.SocketLinks(nullptr, nullptr, &count, &links), 1u);
  EXPECT_EQ(count, 6u);
  const auto* bytes = static_cast<const uint8_t*>(links);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 11), (std::vector<uint8_t>{0x00, 0x03, 0x01, 0, 0, 0, 0x3F, 0x34, 0x39, 0x2E, 0x3F}));
  // Records are 11 bytes long, so the sixth and last begins at 5 * 11 = 55 and ends before 66.
  EXPECT_EQ(std::vector<uint8_t>(bytes + 55, bytes + 66), (std::vector<uint8_t>{0x01, 0x03, 0x04, 0, 0, 0, 0x3F, 0x37, 0x32, 0x2A, 0x3F}));
}

// The CMOS signature at entry: the exact port writes, and the century only when it is missing.
TEST(BoardHooksPeiEntry, CmosSignatureCases) {
  struct Case {
    const char* cmos;
    bool century_written;
  };
  const Case cases[] = {
      {R"({"signature": "ZEPH"})", false},
      {R"({"signature": "ZEPX"})", true},
      {R"({"signature": null, "bytes": {"0x56": 255, "0x57": 255, "0x58": 255, "0x59": 255}})", true},
      {R"({"signature": null})", true},
  };
  for (const Case& c : cases) {
    PeiPhaseBoard board(std::string(R"(, "cmos": )") + c.cmos);
    board.machine().Trace().Enable(true);
    EXPECT_EQ(BoardHooksPeiEntry(nullptr, board.Services()), EFI_SUCCESS);
    std::vector<std::string> port_writes;
    for (const Access& access : board.machine().Trace().Entries()) {
      if (access.kind != AccessKind::IoWrite) continue;
      char text[16];
      std::snprintf(text, sizeof(text), "%02llX<-%02llX", static_cast<unsigned long long>(access.address),
                    static_cast<unsigned long long>(access.value));
      port_writes.push_back(text);
      EXPECT_EQ(access.width_bits, 8u);
    }
    // The signature bytes sit at 0x56 to 0x59, and each index goes out with bit 7 set: 0x80 | 0x56
    // = 0xD6. All four are selected in each case, so a mismatch does not end the read early. The
    // century follows as 0x20 in register 0x32, selected without bit 7.
    std::vector<std::string> expected = {"70<-D6", "70<-D7", "70<-D8", "70<-D9"};
    if (c.century_written) {
      expected.push_back("70<-32");
      expected.push_back("71<-20");
    }
    EXPECT_EQ(port_writes, expected) << c.cmos;
    EXPECT_EQ(board.machine().CmosBank().Writes().size(), c.century_written ? 1u : 0u);
  }
}

// What had happened when the hook table PPI was installed, seen from a callback on its installation.
struct AtHookTableInstallation {
  bool seen = false;
  size_t cmos_writes = 0;
  unsigned notify_calls = 0;
};
AtHookTableInstallation at_installation;

EFI_STATUS EFIAPI OnHookTableInstalled(EFI_PEI_SERVICES**, EFI_PEI_NOTIFY_DESCRIPTOR*, VOID*) {
  Machine& machine = ActiveMachine::Current();
  at_installation = {true, machine.CmosBank().Writes().size(), machine.Pei().ServiceCalls(PeiService::NotifyPpi)};
  return EFI_SUCCESS;
}

// The century is written before any PPI is installed, and the hook table is installed before either
// notification is registered.
TEST(BoardHooksPeiEntry, WritesTheCenturyThenInstallsTheTableThenRegistersTheNotifications) {
  PeiPhaseBoard board(R"(, "cmos": {"signature": "ZEPX"})");
  at_installation = {};
  EFI_PEI_NOTIFY_DESCRIPTOR watch = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                     &gPeiBoardHookTablePpiGuid, OnHookTableInstalled};
  // Registered on the simulated core directly, not through the services table, so it is not among
  // the counted calls: the 0 at the installation and the 2 at the end are the module's own.
  board.machine().Pei().NotifyPpi(&watch);
  BoardHooksPeiEntry(nullptr, board.Services());
  ASSERT_TRUE(at_installation.seen);
  EXPECT_EQ(at_installation.cmos_writes, 1u);
  EXPECT_EQ(at_installation.notify_calls, 0u);
  EXPECT_EQ(board.machine().Pei().ServiceCalls(PeiService::NotifyPpi), 2u);
}

TEST(BoardHooksPeiEntry, InstallsTheTableAndBothNotificationsEvenWhenOnePoolAllocationFails) {
  // Tells which AllocatePool call fails: 0 for none, 1 for the one behind the hook table, 2 for
  // the one behind the IPMI transport notification. The loss of one must leave the other working.
  for (unsigned failing : {0u, 1u, 2u}) {
    SCOPED_TRACE(failing);
    PeiPhaseBoard board;
    if (failing != 0) board.machine().Pei().FailCall(PeiService::AllocatePool, failing, EFI_OUT_OF_RESOURCES);
    BoardHooksPeiEntry(nullptr, board.Services());
    VOID* table = nullptr;
    const EFI_PEI_SERVICES* services = *board.Services();
    EXPECT_EQ(services->LocatePpi(board.Services(), &gPeiBoardHookTablePpiGuid, 0, nullptr, &table) == EFI_SUCCESS,
              failing != 1);
    // The transport's arrival runs the handshake unless that registration was the one lost.
    IPMI_TRANSPORT* transport = board.machine().Ipmi().Ppi();
    EFI_PEI_PPI_DESCRIPTOR ipmi = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gIpmiTransportPpiGuid,
                                   transport};
    board.machine().Pei().InstallPpi(&ipmi);
    EXPECT_EQ(board.machine().Bmc().Log().empty(), failing == 2);
    // The 64 KB buffer is the top of permanent memory, 0x7F000000 - 0x10000 = 0x7EFF0000, and
    // Limit stays 8 bytes short of its end, at 0x7EFFFFF8. A failed pool allocation must change
    // neither.
    const MODULE_BUFFER_RECORD& buffer = gBoardHooksPei.ModuleBuffer;
    EXPECT_EQ(buffer.ReservedAddress, 0x7EFF0000u);
    EXPECT_EQ(buffer.Limit, 0x7EFF0000u + 65536 - 8);
  }
}

TEST(BoardHooksPeiEntry, ModuleBufferIsReservedOnceAndReadCmosFieldTakesItsBits) {
  PeiPhaseBoard board(R"(, "cmos": {"bytes": {"0x10": "0xA5"}})");
  ReserveModuleBuffer(nullptr, board.Services());
  ReserveModuleBuffer(nullptr, board.Services());
  // Pages are handed out downwards, so the next single page shows how much was taken: it lies
  // directly below the buffer after one reservation and would lie lower after two.
  EFI_PHYSICAL_ADDRESS next = 0;
  (*board.Services())->AllocatePages(board.Services(), EfiBootServicesData, 1, &next);
  EXPECT_EQ(next, gBoardHooksPei.ModuleBuffer.ReservedAddress - 4096) << "the second call reserved nothing";
  // The argument holds the field's width in bits in its top four bits and, below them, the bit
  // position, register * 8 + first bit. 0x8080 is thus 8 bits from bit 0x80, the start of register
  // 0x10. In 0xA5, bits 3 to 1 are 0, 1, 0, hence the 2 in the last check.
  EXPECT_EQ(ReadCmosField(0x8080), 0xA5);                      // register 0x10, whole byte
  EXPECT_EQ(ReadCmosField(0x1000 | (0x10 << 3) | 7), 1);       // its top bit
  EXPECT_EQ(ReadCmosField(0x1000 | (0x10 << 3) | 6), 0);
  EXPECT_EQ(ReadCmosField(0x3000 | (0x10 << 3) | 1), 0x2);     // bits 1 to 3 of 1010 0101
}

}  // namespace
}  // namespace sim::testing
