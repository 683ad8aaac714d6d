#include <gtest/gtest.h>

#include "pch_gpio.h"
#include "processor.h"
#include "support/simulated_board.h"

namespace sim::testing {
namespace {

TEST(Cmos, IndexBitSevenIsTheNmiMaskAndDataWritesAreLogged) {
  CheckedMachine checked;
  Machine& machine = checked.machine();
  Cmos& cmos = machine.CmosBank();
  cmos.SetRegister(0x59, 'H');
  cmos.SetRegister(0x7F, 0x5A);

  ProcessorWritePort(machine, 0x70, 1, 0xD9);  // register 0x59 with NMI masked
  EXPECT_EQ(ProcessorReadPort(machine, 0x71, 1), uint32_t{'H'});
  EXPECT_TRUE(cmos.NmiMasked());
  ProcessorWritePort(machine, 0x70, 1, 0xFF);
  EXPECT_EQ(ProcessorReadPort(machine, 0x71, 1), 0x5Au) << "index 0xFF is register 0x7F";

  ProcessorWritePort(machine, 0x70, 1, 0x32);
  EXPECT_FALSE(cmos.NmiMasked());
  ProcessorWritePort(machine, 0x71, 1, 0x20);
  ProcessorWritePort(machine, 0x70, 2, 0x1991);  // index 0x11, then 0x19 to it
  EXPECT_EQ(cmos.Register(0x32), 0x20);
  EXPECT_EQ(cmos.Register(0x11), 0x19);
  ASSERT_EQ(cmos.Writes().size(), 2u) << "index writes are not register writes";
  EXPECT_EQ(cmos.Writes()[0].index, 0x32);
  EXPECT_EQ(cmos.Writes()[0].value, 0x20);
  EXPECT_EQ(cmos.Writes()[1].index, 0x11);
}

// The index port is write-only on the hub: reading it gives firmware nothing to keep (all ones, the
// written index untouched) and is reported as the misuse it is.
TEST(Cmos, TheIndexPortIsWriteOnly) {
  CheckedMachine checked;
  Machine& machine = checked.machine();
  machine.CmosBank().SetRegister(0x59, 'H');
  ProcessorWritePort(machine, 0x70, 1, 0xD9);
  EXPECT_EQ(ProcessorReadPort(machine, 0x70, 1), 0xFFu);
  EXPECT_EQ(ProcessorReadPort(machine, 0x70, 2), 0x48FFu) << "a 16-bit read takes the data port as its high byte";
  EXPECT_TRUE(machine.CmosBank().NmiMasked());
  ASSERT_EQ(machine.Errors().Entries().size(), 2u);
  EXPECT_EQ(machine.Errors().Entries()[0].message, "port 0x70 read: the CMOS index port is write-only on this hub");
  checked.ExpectSimulatorErrors();
}

TEST(Cmos, BoardGivesTheSignatureAndOtherBytes) {
  struct Case {
    const char* cmos;
    std::array<uint8_t, 4> signature;
    uint8_t century;
  };
  const Case cases[] = {
      {R"({})", {'Z', 'E', 'P', 'H'}, 0x00},
      {R"({"signature": "ZEPX", "bytes": {"0x32": "0x19"}})", {'Z', 'E', 'P', 'X'}, 0x19},
      {R"({"signature": null, "bytes": {"0x56": 255, "0x57": 255, "0x58": 255, "0x59": 255}})", {0xFF, 0xFF, 0xFF, 0xFF}, 0},
      {R"({"signature": null})", {0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SimulatedBoard board(std::string(R"({"name": "cmos", "cmos": )") + c.cmos + "}", SimulatedBoard::Driver::NotStarted);
    for (uint8_t index = 0; index < 4; ++index) {
      EXPECT_EQ(board.machine().CmosBank().Register(static_cast<uint8_t>(0x56 + index)), c.signature[index]) << c.cmos;
    }
    EXPECT_EQ(board.machine().CmosBank().Register(0x32), c.century) << c.cmos;
  }
}

constexpr const char* kStrapBoard = R"({"name": "strap", "gpio": {"board_strap": 6,
    "pads": [{"pad": "0x01040000", "owner": 2, "input": 1}, {"pad": "0x0104000C", "input": 1}]}})";

TEST(PchSideband, StrapPadsAtTheirWorkedAddresses) {
  SimulatedBoard board(kStrapBoard, SimulatedBoard::Driver::NotStarted);
  Machine& machine = board.machine();
  // Pads 4 to 7 of group 6 (port 0x11): owner fields at bits 16, 20, 24 and 28 of 0xFD110020, host (0);
  // the other pads of that register are not the host's.
  EXPECT_EQ(ProcessorReadMemory(machine, 0xFD110020, 4), 0x00001111u);
  const uint64_t configuration[] = {0xFD110420, 0xFD110428, 0xFD110430, 0xFD110438};
  const uint32_t strap = 6;
  for (uint32_t bit = 0; bit < 4; ++bit) {
    const auto word = static_cast<uint32_t>(ProcessorReadMemory(machine, configuration[bit], 4));
    EXPECT_EQ(word & PCH_GPIO_CONFIGURATION_INPUT, ((strap >> bit) & 1) ? 2u : 0u) << "pad " << 4 + bit;
  }
  // Group 4 (port 0xAE, 13 pads): pad 0 owned by 2, pad 12 in the second ownership register.
  EXPECT_EQ(ProcessorReadMemory(machine, 0xFDAE0038, 4) & 0xF, 2u);
  EXPECT_EQ(ProcessorReadMemory(machine, 0xFDAE003C, 4) & 0xF0000, 0u);
  EXPECT_EQ(ProcessorReadMemory(machine, 0xFDAE0580 + 12 * 8, 4) & 2, 2u);
  // Nothing else is there: all ones, at any width.
  EXPECT_EQ(ProcessorReadMemory(machine, 0xFD110024, 4), 0xFFFFFFFFu);
  EXPECT_EQ(ProcessorReadMemory(machine, 0xFDAF0400, 4), 0xFFFFFFFFu);
  EXPECT_EQ(ProcessorReadMemory(machine, 0xFD110022, 2), 0x0000u) << "the owner half of the strap register";
  EXPECT_EQ(machine.Errors().Entries().size(), 0u);

  ProcessorWriteMemory(machine, 0xFD110420, 4, 0);
  EXPECT_EQ(machine.Errors().Entries().size(), 1u) << "the firmware only reads pads";
  EXPECT_EQ(ProcessorReadMemory(machine, 0xFD110420, 4) & 2, 0u);
  board.ExpectSimulatorErrors();
}

TEST(PchSideband, PadsThePchHas) {
  EXPECT_TRUE(PchSideband::PadExists(0x0104000C));
  EXPECT_FALSE(PchSideband::PadExists(0x0104000D)) << "group 4 has 13 pads";
  EXPECT_FALSE(PchSideband::PadExists(0x010D0000)) << "there are 13 groups";
  EXPECT_FALSE(PchSideband::PadExists(0x02060004)) << "chipset code 2 is another PCH family";
  EXPECT_TRUE(PchSideband::PadExists(0x010C000B));
}

}  // namespace
}  // namespace sim::testing
