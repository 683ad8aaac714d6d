// The DXE driver's token reads through the PCD protocol.
#include <gtest/gtest.h>

#include <cstring>

#include "board_tokens.h"
#include "support/simulated_dxe.h"

namespace sim {
namespace {

class DxeTokensTest : public testing::SimulatedDxe {};

TEST_F(DxeTokensTest, ReadsEveryWidthFromTheSharedStore) {
  machine_.Pcd().SetNumber(TOKEN_CHIPSET_M2_SLOT, 0x88888888);
  machine_.Pcd().SetNumber(TOKEN_SOCKET0_BUS + 1, 0x00FFDCC5AE978580ULL);
  machine_.Pcd().SetBuffer(TOKEN_PCIE_SEGMENT_TABLE, EncodeSegmentTable({{0x80000000, 0, 0, 255}}));
  machine_.Pcd().Ppi()->Set32(TOKEN_IO_MODULE_SECOND_LINK, 0x220010);  // as the PEI module leaves it
  StartDriver();

  EXPECT_EQ(GetBoardToken32(TOKEN_CHIPSET_M2_SLOT), 0x88888888u);
  EXPECT_EQ(GetBoardToken32(TOKEN_IO_MODULE_SECOND_LINK), 0x220010u);
  EXPECT_EQ(GetBoardToken64(TOKEN_SOCKET0_BUS + 1), 0x00FFDCC5AE978580ULL);
  EXPECT_EQ(GetBoardTokenSize(TOKEN_PCIE_SEGMENT_TABLE), 32u);
  const auto* table = static_cast<const uint8_t*>(GetBoardTokenPointer(TOKEN_PCIE_SEGMENT_TABLE));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(std::memcmp(table, "MCFG", 4), 0);
  EXPECT_EQ(gBoardHooksDxe.Pcd, machine_.Pcd().Protocol()) << "kept after the first read";
  EXPECT_TRUE(machine_.Errors().Entries().empty());
}

TEST(DxeTokensWithoutPcd, ReadAsZeroUntilTheProtocolAppears) {
  testing::CheckedMachine checked;
  Machine& machine = checked.machine();
  DxeDriverImage::LoadAndStart(machine);
  machine.Pcd().SetNumber(TOKEN_LAN_ROOT_PORT, 0xE0);
  EXPECT_EQ(GetBoardToken32(TOKEN_LAN_ROOT_PORT), 0u);
  EXPECT_EQ(GetBoardTokenPointer(TOKEN_PCIE_SEGMENT_TABLE), nullptr);
  machine.Uefi().InstallProtocol(gPcdProtocolGuid, machine.Pcd().Protocol());
  EXPECT_EQ(GetBoardToken32(TOKEN_LAN_ROOT_PORT), 0xE0u);
}

}  // namespace
}  // namespace sim
