// The DXE board hook table as an outside caller finds and calls it.
#include <gtest/gtest.h>

#include "dxe_board_hook_table.h"
#include "support/simulated_dxe.h"

namespace sim {
namespace {

class HookTableTest : public testing::SimulatedDxe {};

// Callers outside the board pass arguments of their own; the fixed answers must not depend on them.
typedef UINT64(EFIAPI* HookWithArguments)(UINT64, UINT64, UINT64, UINT64, UINT64, UINT64);

TEST_F(HookTableTest, FixedSlotsAnswerTheSameWhateverTheArguments) {
  StartDriver();
  VOID* interface = nullptr;
  ASSERT_EQ(BootServices()->LocateProtocol(&gDxeBoardHookTableProtocolGuid, nullptr, &interface), EFI_SUCCESS);
  const auto* slots = static_cast<const UINT64*>(interface);

  struct Case {
    int slot;
    UINT64 mask;  // FALSE is one byte; zero is all 64 bits
  };
  const Case cases[] = {{0, 0xFF}, {1, ~0ULL}, {2, 0xFF}, {5, 0xFF}, {6, ~0ULL}, {7, ~0ULL}};
  const UINT64 argument_sets[][6] = {{0, 0, 0, 0, 0, 0}, {~0ULL, 1, 0x1234, ~0ULL, 7, 0xDEADBEEF}};
  for (const Case& test : cases) {
    auto hook = reinterpret_cast<HookWithArguments>(slots[test.slot]);
    ASSERT_NE(hook, nullptr) << "slot " << test.slot;
    for (const auto& arguments : argument_sets) {
      const UINT64 answer = hook(arguments[0], arguments[1], arguments[2], arguments[3], arguments[4], arguments[5]);
      EXPECT_EQ(answer & test.mask, 0u) << "slot " << test.slot;
    }
  }
  EXPECT_EQ(slots[3], 0u) << "slot 3 holds a null pointer";
  EXPECT_EQ(slots[4], reinterpret_cast<UINT64>(&GetOnboardLanMacAddresses));
}

}  // namespace
}  // namespace sim
