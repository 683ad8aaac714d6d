#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine.h"
#include "peers/smbios_store.h"
#include "support/simulator_hygiene.h"

namespace sim::testing {
namespace {

// The handle of the record a read hands back, or 0xFFFF when there is none; the copy is freed.
uint16_t ReadHandle(Machine& machine, uint8_t type, uint8_t instance) {
  VOID* copy = nullptr;
  if (machine.Smbios().ReadRecordByType(type, instance, &copy, nullptr) != EFI_SUCCESS) return 0xFFFF;
  const auto* bytes = static_cast<const uint8_t*>(copy);
  const auto handle = static_cast<uint16_t>(bytes[2] | bytes[3] << 8);
  machine.Uefi().FreePool(copy);
  return handle;
}

// Firmware reads a type's instances in order, but also back and forth, again, and around deletions:
// every read must find the instance counted from the table's start as it is now.
TEST(SmbiosStore, ReadsTheInstanceCountedFromTheStartWhateverTheOrderOfReads) {
  Machine machine;
  machine.Smbios().SetRecords({SystemSlotRecord(0x10, "A"), AdditionalInformationRecord(0x20, {0x10}, "x"),
                               SystemSlotRecord(0x11, "B"), AdditionalInformationRecord(0x21, {0x11}, "y"),
                               SystemSlotRecord(0x12, "C"), SystemSlotRecord(0x13, "D")});
  struct Step {
    uint8_t type;
    uint8_t instance;
    uint16_t handle;            // 0xFFFF: not found
    uint16_t delete_after = 0;  // a handle to delete after the read, or 0
  };
  const std::vector<Step> steps = {
      {9, 1, 0x10}, {9, 2, 0x11}, {9, 3, 0x12}, {9, 4, 0x13}, {9, 5, 0xFFFF},  // in order, past the end
      {9, 2, 0x11}, {9, 4, 0x13}, {9, 4, 0x13}, {9, 1, 0x10},                   // back, skipping, again
      {40, 1, 0x20}, {9, 3, 0x12}, {40, 2, 0x21}, {9, 0, 0xFFFF},               // types interleaved; instance 0
      {9, 2, 0x11, 0x11}, {9, 2, 0x12}, {9, 3, 0x13}, {9, 4, 0xFFFF},           // the read record deleted
      {9, 1, 0x10, 0x10}, {9, 1, 0x12},                                         // the first deleted
  };
  for (size_t index = 0; index < steps.size(); ++index) {
    const Step& step = steps[index];
    SCOPED_TRACE("step " + std::to_string(index));
    EXPECT_EQ(ReadHandle(machine, step.type, step.instance), step.handle);
    if (step.delete_after != 0) {
      EXPECT_EQ(machine.Smbios().DeleteRecord(step.delete_after), EFI_SUCCESS);
    }
  }
  EXPECT_EQ(machine.Smbios().Deleted(), (std::vector<uint16_t>{0x11, 0x10}));
  SimulatorHygiene().Check(machine);
}

}  // namespace
}  // namespace sim::testing
