// Contract tests of the PCD database through its PEI and DXE views.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "board_tokens.h"
#include "active_machine.h"
#include "machine.h"

namespace sim {
namespace {

class PcdDatabaseTest : public ::testing::Test {
 protected:
  PcdDatabaseTest() : running_(machine_) {}
  Machine machine_;
  ActiveMachine running_;
  PCD_PPI* ppi_ = machine_.Pcd().Ppi();
  PCD_PROTOCOL* protocol_ = machine_.Pcd().Protocol();
};

TEST_F(PcdDatabaseTest, WhatPeiWritesDxeReads) {
  EXPECT_EQ(ppi_->Set32(TOKEN_RISER_SLOT1, 0x110000), EFI_SUCCESS);
  EXPECT_EQ(protocol_->Get32(TOKEN_RISER_SLOT1), 0x110000u);
  ASSERT_EQ(machine_.Pcd().Writes().size(), 1u);
  EXPECT_EQ(machine_.Pcd().Writes()[0].view, PcdView::Ppi);
}

TEST_F(PcdDatabaseTest, ReadsAndSizesFollowEachTokensWidth) {
  machine_.Pcd().SetNumber(TOKEN_SOCKET0_BUS, 0x00FF8B745D3A1700ULL);
  machine_.Pcd().SetNumber(TOKEN_LAN_ROOT_PORT, 0xE0);
  EXPECT_EQ(protocol_->Get64(TOKEN_SOCKET0_BUS), 0x00FF8B745D3A1700ULL);
  EXPECT_EQ(ppi_->Get64(TOKEN_PCIE_WINDOW_BASE), 0x80000000ULL) << "built-in default";
  EXPECT_EQ(protocol_->Get32(TOKEN_LAN_ROOT_PORT), 0xE0u);
  EXPECT_EQ(protocol_->GetSize(TOKEN_LAN_ROOT_PORT), 4u);
  EXPECT_EQ(protocol_->GetSize(TOKEN_SOCKET0_BUS), 8u);
  EXPECT_EQ(protocol_->GetSize(TOKEN_PCIE_SEGMENT_TABLE), 16u) << "empty configured table: header only";
  EXPECT_TRUE(machine_.Errors().Entries().empty());
}

TEST_F(PcdDatabaseTest, SegmentTableTokenPointsAtTheConfiguredTable) {
  machine_.Pcd().SetBuffer(TOKEN_PCIE_SEGMENT_TABLE, EncodeSegmentTable({{0x80000000, 0, 0, 255}, {0xC0000000, 1, 0, 127}}));
  const auto* table = static_cast<const uint8_t*>(ppi_->GetPtr(TOKEN_PCIE_SEGMENT_TABLE));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(std::memcmp(table, "MCFG", 4), 0);
  uint32_t length = 0;
  std::memcpy(&length, table + 4, 4);
  EXPECT_EQ(length, 48u);
  uint64_t second_base = 0;
  std::memcpy(&second_base, table + 32, 8);
  EXPECT_EQ(second_base, 0xC0000000u);
  EXPECT_EQ(table[32 + 8], 1u);   // segment
  EXPECT_EQ(table[32 + 11], 127u);  // end bus
  EXPECT_EQ(protocol_->GetPtr(TOKEN_PCIE_SEGMENT_TABLE), table) << "both views see one store";

  machine_.Pcd().SetBuffer(TOKEN_PCIE_SEGMENT_TABLE, EncodeSegmentTable({}));
  std::memcpy(&length, static_cast<const uint8_t*>(ppi_->GetPtr(TOKEN_PCIE_SEGMENT_TABLE)) + 4, 4);
  EXPECT_EQ(length, 0u) << "a table without entries has length 0";
}

TEST_F(PcdDatabaseTest, WrongWidthAndUnknownTokensAreReportedAndReadAsZero) {
  machine_.Pcd().SetNumber(TOKEN_PCIE_WINDOW_BASE, 0x90000000);
  EXPECT_EQ(protocol_->Get32(TOKEN_PCIE_WINDOW_BASE), 0u);
  EXPECT_EQ(protocol_->Get64(TOKEN_LAN_ROOT_PORT), 0u);
  EXPECT_EQ(protocol_->GetPtr(TOKEN_LAN_ROOT_PORT), nullptr);
  EXPECT_EQ(protocol_->Get32(8), 0u);
  EXPECT_EQ(ppi_->Set32(TOKEN_SOCKET0_BUS, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(protocol_->Get64(TOKEN_PCIE_WINDOW_BASE), 0x90000000u) << "a refused write changes nothing";
  const auto& errors = machine_.Errors().Entries();
  ASSERT_EQ(errors.size(), 5u);
  EXPECT_EQ(errors[0].message, "PCD protocol 32-bit read of token 5, which is 64 bits wide");
  EXPECT_EQ(errors[3].message, "PCD protocol 32-bit read of token 8, which the board does not define");
}

}  // namespace
}  // namespace sim
