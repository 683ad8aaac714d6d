// Contract tests of the silicon code's register-access service as the DXE driver reaches it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "active_machine.h"
#include "machine.h"

namespace sim {
namespace {

// Each case runs on a machine of its own, so the error log starts empty and a count of one belongs
// to that case alone. A record with a null problem must resolve without a report. The others must
// give kNowhere and exactly one error containing the text.
TEST(RegisterAccessService, ResolvesWellFormedRecordsAndReportsMalformedOnes) {
  struct Case {
    const char* what;
    REGISTER_ADDRESS record;
    const char* problem;  // null: well formed
  };
  const Case cases[] = {
      {"one 32-bit register of 00:1f.0", {0xF8000, 0, 0x200, 0}, nullptr},
      {"bits 28 to 31 of word 0 are ignored", {0xF00F8000, 0, 0x000, 0}, nullptr},
      {"a block of four", {0xF8000, 4u << 16, 0x201, 0}, nullptr},
      {"a CSR", {0, 0, 0x202, 0}, "address type 2 (CSR)"},
      {"an address type that does not exist", {0, 0, 0x203, 0}, "address type 3 does not exist"},
      {"a width code that does not exist", {0, 0, 0xC01, 0}, "width code 12 does not exist"},
      {"a block width for one register", {0, 0, 0x400, 0}, "width code 4 is a block width"},
      {"one register with an element count", {0, 2u << 16, 0x200, 0}, "a single register with an element count of 2"},
      {"a host record", {0, 0, 0x200, 0x1000}, "a host data record at 0x1000"},
      {"a segment without a window", {0xF8000, 1, 0x200, 0}, "segment 1, which has no configuration window"},
  };
  for (const Case& test : cases) {
    Machine machine;
    ActiveMachine running(machine);
    machine.Pci().AddSegment(0, 0x80000000, 256);
    // The cases are const, so the call gets the address of a mutable copy.
    REGISTER_ADDRESS record = test.record;
    const uint64_t address = machine.RegisterAccess().Protocol()->GetRegisterAddress(&record);
    if (test.problem == nullptr) {
      // The low 28 bits of the location are added to the window's base: 0xF00F8000 loses its top
      // four bits and gives 0x800F8000, the same address as 0xF8000.
      EXPECT_EQ(address, 0x80000000u + (test.record.Location & 0x0FFFFFFF)) << test.what;
      EXPECT_TRUE(machine.Errors().Entries().empty()) << test.what;
    } else {
      EXPECT_EQ(address, RegisterAccessPeer::kNowhere) << test.what;
      // A fatal check, because the next line indexes the first entry.
      ASSERT_EQ(machine.Errors().Entries().size(), 1u) << test.what;
      EXPECT_THAT(machine.Errors().Entries()[0].message, ::testing::HasSubstr(test.problem)) << test.what;
    }
  }

  // The null pointer needs its own call, since the loop hands over a real record each time.
  Machine machine;
  ActiveMachine running(machine);
  EXPECT_EQ(machine.RegisterAccess().Protocol()->GetRegisterAddress(nullptr), RegisterAccessPeer::kNowhere);
  ASSERT_EQ(machine.Errors().Entries().size(), 1u);
  EXPECT_THAT(machine.Errors().Entries()[0].message, ::testing::HasSubstr("GetRegisterAddress without a record"));
}

}  // namespace
}  // namespace sim
