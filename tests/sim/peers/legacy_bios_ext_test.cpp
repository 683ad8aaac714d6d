// Contract tests of the EBDA manager behind the legacy-BIOS extension.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "boot/ebda_tables_view.h"
#include "ebda_tables.h"
#include "active_machine.h"
#include "machine.h"

namespace sim {
namespace {

class LegacyBiosExtTest : public ::testing::Test {
 protected:
  // RAM has to be there before Configure, which writes the EBDA and its BIOS data area fields into
  // it. Segment 0x9FC0 is address 0x9FC00, so the 1 KiB area ends at 0xA0000. The lowest segment,
  // 0x9F00, leaves 0x9FC00 - 0x9F000 = 0xC00, or 3 KiB, to grow into.
  LegacyBiosExtTest() : running_(machine_) {
    machine_.Memory().AddRam(0, LegacyBiosExtPeer::kConventionalMemoryTop, "conventional memory");
    ebda_.Configure({.segment = 0x9FC0, .size_kib = 1, .lowest_segment = 0x9F00});
  }

  // The size is in KiB. The address is where the new area lies now, the offset its distance from
  // the start of the EBDA.
  EFI_STATUS Reserve(UINT8 size, UINT32& address, UINT32& offset) {
    LEGACY_BIOS_EXT_PROTOCOL* protocol = ebda_.Protocol();
    return protocol->ReserveEbdaArea(protocol, size, &address, &offset);
  }
  uint64_t Read(uint64_t address, unsigned width) { return machine_.Memory().Read(address, width); }

  Machine machine_;
  ActiveMachine running_;
  LegacyBiosExtPeer& ebda_ = machine_.LegacyBiosExt();
};

TEST_F(LegacyBiosExtTest, PowerOnLayoutIsInTheBiosDataArea) {
  EXPECT_EQ(Read(EBDA_SEGMENT_ADDRESS, 2), 0x9FC0u);
  EXPECT_EQ(Read(0x9FC00, 1), 1u) << "size in KiB in the EBDA's first byte";
  // 0x9FC00 divided by 1024 is 639.
  EXPECT_EQ(Read(LegacyBiosExtPeer::kBaseMemorySizeAddress, 2), 639u) << "base memory ends where the EBDA starts";
  EXPECT_EQ(Read(0x410, 2), 0x4422u) << "the equipment word follows the EBDA segment";
  // The segment is a 16-bit field. A 32-bit read also takes in the equipment word and gives
  // 0x44229FC0.
  EXPECT_NE(Read(EBDA_SEGMENT_ADDRESS, 4), Read(EBDA_SEGMENT_ADDRESS, 2)) << "a 32-bit read of 0x40E is wrong";
}

TEST_F(LegacyBiosExtTest, ReservationReportsBookkeepingThatFirmwareOverwrote) {
  struct Case {
    const char* what;
    uint64_t address;
    unsigned width;
    uint64_t value;
  };
  const Case cases[] = {
      {"size byte", 0x9FC00, 1, 7},
      {"base memory size", LegacyBiosExtPeer::kBaseMemorySizeAddress, 2, 600},
      {"EBDA segment", EBDA_SEGMENT_ADDRESS, 2, 0x9000},
  };
  for (const Case& test : cases) {
    Machine machine;
    ActiveMachine running(machine);
    machine.Memory().AddRam(0, LegacyBiosExtPeer::kConventionalMemoryTop, "conventional memory");
    machine.LegacyBiosExt().Configure({.segment = 0x9FC0, .size_kib = 1, .lowest_segment = 0x9F00});
    // The overwrite comes after Configure, so memory and the BIOS's own record disagree in exactly
    // one field per case.
    machine.Memory().Write(test.address, test.width, test.value);
    UINT32 address = 0, offset = 0;
    LEGACY_BIOS_EXT_PROTOCOL* protocol = machine.LegacyBiosExt().Protocol();
    EXPECT_EQ(protocol->ReserveEbdaArea(protocol, 1, &address, &offset), EFI_SUCCESS) << test.what;
    ASSERT_EQ(machine.Errors().Entries().size(), 1u) << test.what;
    EXPECT_THAT(machine.Errors().Entries()[0].message, ::testing::HasSubstr("firmware overwrote the BIOS's bookkeeping"));
    // Going by memory would show here: a size byte of 7 would put the offset at 0x1C00, and a
    // segment of 0x9000 would move the EBDA to 0x8FC0. The recorded 1 KiB at 0x9FC0 gives 0x400
    // and 0x9F80.
    EXPECT_EQ(offset, 0x400u) << test.what << ": the BIOS goes by its own record";
    EXPECT_EQ(machine.Memory().Read(EBDA_SEGMENT_ADDRESS, 2), 0x9F80u) << test.what;
  }
}

TEST_F(LegacyBiosExtTest, ReaderTakesTheEbdaBySizeByteAndTrustsOnlyWellFormedTables) {
  UINT32 address = 0, offset = 0;
  ASSERT_EQ(Reserve(1, address, offset), EFI_SUCCESS);
  // The reservation raised the size byte from 1 to 2, and the reader takes 2 * 1024 bytes.
  EXPECT_EQ(EbdaImage(machine_).size(), 2048u);
  struct Case {
    const char* what;
    uint32_t length;
    uint32_t count;
    bool trusted;
  };
  // The header takes 18 bytes and each entry two, so 24 entries need 18 + 48 = 66. The length 28
  // does fit 5 entries, and only the incomplete group is wrong there; 70 is four bytes more than
  // 24 entries need.
  const Case cases[] = {
      {"no groups", 18, 0, true},
      {"one group", 66, 24, true},
      {"a count that is no whole number of groups", 28, 5, false},
      {"a length that disagrees with the count", 70, 24, false},
  };
  for (const Case& test : cases) {
    std::vector<uint8_t> table(test.length, 0xFF);
    std::memcpy(table.data(), "DIPIGET$", 8);
    // The checksum byte must be zero while the sum is formed, or the 0xFF fill would be counted in
    // it.
    table[8] = 0;
    table[9] = 1;
    std::memcpy(&table[10], &test.length, 4);
    std::memcpy(&table[14], &test.count, 4);
    uint8_t sum = 0;
    for (uint8_t byte : table) sum = static_cast<uint8_t>(sum + byte);
    // The bytes now add up to 0 modulo 256 in every case, so a table is refused for its shape
    // alone. The reader reports that through checksum_ok too, and still returns the table as
    // found.
    table[8] = static_cast<uint8_t>(0x100 - sum);
    machine_.Memory().WriteBytes(address, table);
    const EbdaView view = ReadEbda(machine_);
    ASSERT_TRUE(view.switch_port_table.has_value()) << test.what;
    EXPECT_EQ(view.switch_port_table->checksum_ok, test.trusted) << test.what;
  }
}

TEST_F(LegacyBiosExtTest, ReservationGrowsTheEbdaDownAndMovesItsContents) {
  machine_.Memory().Write(0x9FC00 + 0x10, 4, 0xCAFEF00D);
  UINT32 address = 0, offset = 0;
  ASSERT_EQ(Reserve(1, address, offset), EFI_SUCCESS);
  EXPECT_EQ(Read(EBDA_SEGMENT_ADDRESS, 2), 0x9F80u);
  EXPECT_EQ(offset, 0x400u) << "the new area follows the old contents";
  EXPECT_EQ(address, 0x9F800u + 0x400u);
  EXPECT_EQ(Read(0x9F800, 1), 2u);
  EXPECT_EQ(Read(0x9F800 + 0x10, 4), 0xCAFEF00Du) << "contents moved with the start";
  // The new area starts at 0x9FC00, where the EBDA began before. Its contents were copied down,
  // not cleared away, so whoever reserves an area must initialise it.
  EXPECT_EQ(Read(address + 0x10, 4), 0xCAFEF00Du) << "the new area is not cleared: it holds what was there before";
  EXPECT_EQ(Read(LegacyBiosExtPeer::kBaseMemorySizeAddress, 2), 638u);

  // An offset handed out earlier names the same bytes after the next move.
  machine_.Memory().Write(address, 4, 0x11223344);
  // Growing by 2 KiB moves the start from 0x9F800 to 0x9F000. The bytes written at 0x9FC00 move
  // along to 0x9F400, still at offset 0x400, so the address from the first reservation is out of
  // date while its offset holds.
  UINT32 second_address = 0, second_offset = 0;
  ASSERT_EQ(Reserve(2, second_address, second_offset), EFI_SUCCESS);
  EXPECT_EQ(second_offset, 0x800u);
  EXPECT_EQ(Read(EBDA_SEGMENT_ADDRESS, 2), 0x9F00u);
  EXPECT_EQ(Read(0x9F000 + offset, 4), 0x11223344u);
}

TEST_F(LegacyBiosExtTest, ReservationThatDoesNotFitFailsAndChangesNothing) {
  UINT32 address = 0, offset = 0;
  // 5 KiB below 0x9FC00 is 0x9E800, under the limit of 0x9F000. The 3 KiB asked for later end
  // exactly on it.
  EXPECT_EQ(Reserve(5, address, offset), EFI_OUT_OF_RESOURCES) << "would go below the lowest segment 0x9F00";
  EXPECT_EQ(Reserve(0, address, offset), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Read(EBDA_SEGMENT_ADDRESS, 2), 0x9FC0u);
  EXPECT_EQ(Read(0x9FC00, 1), 1u);
  EXPECT_EQ(Reserve(3, address, offset), EFI_SUCCESS) << "exactly down to the lowest segment fits";
  // Refused requests are recorded like granted ones, in the order they were made.
  ASSERT_EQ(ebda_.Reservations().size(), 3u);
  EXPECT_EQ(ebda_.Reservations()[0].status, EFI_OUT_OF_RESOURCES);
}

}  // namespace
}  // namespace sim
