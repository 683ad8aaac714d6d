/*
 * Runs the PEI board identification functions against simulated boards and checks both their
 * answers and the register accesses made to get them. Each board is described by a JSON fragment
 * that sets the PCH device id, the GPIO pads or the board strap. Its constructor resets the
 * module's remembered state and installs the PCD PPI before a test calls in. Tests that count or
 * list accesses switch the trace on just before the calls of interest, so earlier accesses stay
 * out of the result.
 */
#include <gtest/gtest.h>

#include <string>

#include "board_guids.h"
#include "board_hooks_pei.h"
#include "support/simulated_board.h"

namespace sim::testing {
namespace {

// A board with the PCD PPI installed in PEI, as the PEI core has it when the module runs.
class PeiBoard : public SimulatedBoard {
 public:
  // The extra text is pasted inside the JSON object after the name, so it must be empty or begin
  // with a comma.
  explicit PeiBoard(const std::string& extra)
      : SimulatedBoard(R"({"name": "pei")" + extra + "}", Driver::NotStarted) {
    // The module remembers a definite PCH answer between calls; without the reset, the next board
    // in a loop would get the previous board's series.
    BoardHooksPeiResetState();
    descriptor_ = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gPcdPpiGuid, machine().Pcd().Ppi()};
    machine().Pei().InstallPpi(&descriptor_);
  }
  // Reads of the LPC bridge's device id through the configuration window.
  unsigned DeviceIdReads() {
    unsigned reads = 0;
    // 0x800F8002 is the window base 0x80000000 plus device 31 (31 << 15 = 0xF8000), function 0,
    // register 2.
    for (const Access& access : machine().Trace().Entries()) reads += access.address == 0x800F8002;
    return reads;
  }
  unsigned SidebandAccesses() {
    unsigned accesses = 0;
    // Counts addresses from 0xFD000000 to 0xFDFFFFFF, such as the pad register at 0xFD110420.
    for (const Access& access : machine().Trace().Entries()) accesses += access.address >> 24 == 0xFD;
    return accesses;
  }

 private:
  EFI_PEI_PPI_DESCRIPTOR descriptor_{};
};

std::string Pch(const char* device) { return std::string(R"(, "pch": {"lpc_device": ")") + device + R"("})"; }

TEST(BoardIdentification, PchSeriesByLpcDeviceIdRememberedOnlyWhenDefinite) {
  struct Case {
    const char* device;
    UINT32 series;
    UINT32 server;
    unsigned reads_after_two_of_each;
  };
  const Case cases[] = {
      {"0xA1CA", 1, 1, 2}, {"0xA243", 1, 1, 2}, {"0xA24F", 1, 1, 2}, {"0xA1C0", 1, 1, 2},
      {"0x9D46", 2, 2, 3},  // the series is remembered, "not a server PCH" is worked out again
      {"0x9D44", 3, 2, 4}, {"0xA250", 3, 2, 4},
  };
  for (const Case& c : cases) {
    PeiBoard board(Pch(c.device));
    board.machine().Trace().Enable(true);
    EXPECT_EQ(GetPchSeries(), c.series) << c.device;
    EXPECT_EQ(GetPchSeries(), c.series) << c.device;
    EXPECT_EQ(IsServerPch(), c.server) << c.device;
    EXPECT_EQ(IsServerPch(), c.server) << c.device;
    // With both answers definite, each is read once: 1 + 1. For 0x9D46 the series costs one read
    // and the server test two: 1 + 2. For 0x9D44 neither is kept: 2 + 2.
    EXPECT_EQ(board.DeviceIdReads(), c.reads_after_two_of_each) << c.device;
  }
}

TEST(BoardIdentification, PadChecksInTheirOrder) {
  PeiBoard board(R"(, "gpio": {"pads": [{"pad": "0x01060004", "owner": 0, "input": 1},
      {"pad": "0x01060005", "owner": 1, "input": 1}, {"pad": "0x0104000C", "owner": 0, "input": 1}]})");
  struct Case {
    UINT32 pad;
    EFI_STATUS status;
    UINT32 result;
  };
  // The top byte of a pad number is the PCH family, and a high input comes back as 2, not 1. In
  // 0x0104000C the pad is 0x0C, which is accepted, while 0x0D is already out of range.
  const Case cases[] = {
      {0x01060004, EFI_SUCCESS, 2},
      {0x01060005, EFI_UNSUPPORTED, 0x5A},  // not the host's: the result is left alone
      {0x010D0000, EFI_INVALID_PARAMETER, 0x5A},
      {0x0104000D, EFI_INVALID_PARAMETER, 0x5A},
      {0x0104000C, EFI_SUCCESS, 2},
      {0x02060004, EFI_UNSUPPORTED, 0x5A},
  };
  for (const Case& c : cases) {
    // 0x5A is not a value a pad read gives here, so finding it afterwards shows that a refused
    // call wrote nothing.
    UINT32 result = 0x5A;
    EXPECT_EQ(ReadGpioPadInput(c.pad, &result), c.status) << std::hex << c.pad;
    EXPECT_EQ(result, c.result) << std::hex << c.pad;
  }
  // A pad of the other family is refused before any pad register is read.
  board.machine().Trace().Enable(true);
  UINT32 result = 0;
  ReadGpioPadInput(0x02060004, &result);
  EXPECT_EQ(board.SidebandAccesses(), 0u);
}

TEST(BoardIdentification, OtherPchFamiliesHaveNoPads) {
  {
    PeiBoard board(Pch("0x9D40"));
    UINT32 result = 7;
    EXPECT_EQ(ReadGpioPadInput(0x02000000, &result), EFI_INVALID_PARAMETER) << "fits, but there is no table";
    EXPECT_EQ(ReadGpioPadInput(0x01060004, &result), EFI_UNSUPPORTED);
  }
  PeiBoard board(Pch("0x1234"));
  board.machine().Trace().Enable(true);
  UINT32 result = 7;
  EXPECT_EQ(ReadGpioPadInput(0x01060004, &result), EFI_UNSUPPORTED);
  EXPECT_EQ(result, 7u);
  EXPECT_EQ(board.SidebandAccesses(), 0u);
}

TEST(BoardIdentification, StrapSelectsTheSplitVariant) {
  for (UINT32 strap = 0; strap < 16; ++strap) {
    PeiBoard board(R"(, "gpio": {"board_strap": )" + std::to_string(strap) + "}");
    // The split straps are not a contiguous range: 8 and 11 lie between them and are not split.
    const bool split = strap == 6 || strap == 7 || strap == 9 || strap == 10 || strap == 12;
    EXPECT_EQ(IsSplitIoModuleVariant() != 0, split) << "strap " << strap;
  }
  // Strap pads the host does not own read as low: with all four unreadable the strap is 0.
  PeiBoard unreadable(R"(, "gpio": {"pads": [{"pad": "0x01060004", "owner": 1, "input": 1},
      {"pad": "0x01060005", "owner": 1, "input": 1}, {"pad": "0x01060006", "owner": 1, "input": 1},
      {"pad": "0x01060007", "owner": 2, "input": 0}]})");
  EXPECT_FALSE(IsSplitIoModuleVariant());
}

TEST(BoardIdentification, StrapPadsAreReadAtTheirWorkedAddresses) {
  PeiBoard board(R"(, "gpio": {"board_strap": 6})");
  // Both answers are definite for this board, so asking now keeps their device id reads out of the
  // trace enabled below.
  GetPchSeries();
  IsServerPch();
  board.machine().Trace().Enable(true);
  IsSplitIoModuleVariant();
  std::vector<uint64_t> addresses;
  for (const Access& access : board.machine().Trace().Entries()) {
    EXPECT_EQ(access.width_bits, 32u);
    addresses.push_back(access.address);
  }
  // Once the PCH is known, each pad costs its ownership register and its configuration word.
  EXPECT_EQ(addresses, (std::vector<uint64_t>{0xFD110020, 0xFD110420, 0xFD110020, 0xFD110428, 0xFD110020, 0xFD110430,
                                              0xFD110020, 0xFD110438}));
}

TEST(BoardIdentification, LegacyLpcIdGoesThroughTheConfigurationPorts) {
  PeiBoard board(R"(, "pch": {"lpc_vendor": "0x8086", "lpc_device": "0xA1C3"})");
  board.machine().Trace().Enable(true);
  EXPECT_EQ(ReadLpcIdLegacy(), 0xA1C38086u);
  const auto& trace = board.machine().Trace().Entries();
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_EQ(trace[0].kind, AccessKind::IoWrite);
  EXPECT_EQ(trace[0].address, 0xCF8u);
  // Bit 31 enables the configuration cycle and device 31 sits at bit 11 (31 << 11 = 0xF800); bus,
  // function and register are 0. The data port then returns the device id in the high half and the
  // vendor id in the low half.
  EXPECT_EQ(trace[0].value, 0x8000F800u);
  EXPECT_EQ(trace[0].width_bits, 32u);
  EXPECT_EQ(trace[1].address, 0xCFCu);
}

}  // namespace
}  // namespace sim::testing
