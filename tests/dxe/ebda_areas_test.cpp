// The driver's two EBDA areas and the translation request block it publishes.
#include <gtest/gtest.h>

#include <cstring>

#include "support/simulated_dxe.h"

namespace sim {
namespace {

class EbdaAreasTest : public testing::SimulatedDxe {
 protected:
  std::string BytesAt(uint64_t address, size_t count) {
    std::string bytes(count, '\0');
    machine_.Memory().ReadBytes(address, {reinterpret_cast<uint8_t*>(bytes.data()), count});
    return bytes;
  }
  uint64_t EbdaStart() { return machine_.Memory().Read(EBDA_SEGMENT_ADDRESS, 2) * 16; }
  const UINT32* PublishedOffset() {
    VOID* interface = nullptr;
    return EFI_ERROR(BootServices()->LocateProtocol(&gTranslationBlockProtocolGuid, nullptr, &interface))
               ? nullptr
               : static_cast<const UINT32*>(interface);
  }
};

// What the block looked like when its protocol appeared.
struct AtInstallation {
  Machine* machine;
  std::string signature;
  UINT32 offset;
};

VOID EFIAPI RecordAtInstallation(EFI_EVENT, VOID* context) {
  auto* seen = static_cast<AtInstallation*>(context);
  VOID* interface = nullptr;
  seen->machine->Uefi().LocateProtocol(&gTranslationBlockProtocolGuid, nullptr, &interface);
  seen->offset = *static_cast<const UINT32*>(interface);
  const uint64_t address = seen->machine->Memory().Read(EBDA_SEGMENT_ADDRESS, 2) * 16 + seen->offset;
  seen->signature.resize(8);
  seen->machine->Memory().ReadBytes(address, {reinterpret_cast<uint8_t*>(seen->signature.data()), 8});
}

TEST_F(EbdaAreasTest, TwoAreasInOrderWithTheBlockSignedBeforeItsProtocolAppears) {
  AtInstallation seen{&machine_, "", 0};
  EFI_EVENT watcher = nullptr;
  VOID* registration = nullptr;
  // TPL_NOTIFY: runs the moment the driver installs the protocol, inside its callback.
  ASSERT_EQ(BootServices()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RecordAtInstallation, &seen, &watcher), EFI_SUCCESS);
  ASSERT_EQ(BootServices()->RegisterProtocolNotify(&gTranslationBlockProtocolGuid, watcher, &registration), EFI_SUCCESS);

  // Where the block will be, the EBDA's own data lies now; the reservation does not clear it.
  const std::string left_behind = BytesAt(0x9FC00 + 8, sizeof(TRANSLATION_REQUEST_BLOCK) - 8);
  ASSERT_NE(left_behind, std::string(left_behind.size(), '\0'));
  StartDriver();
  InstallLegacyBiosExt();
  const auto& reservations = machine_.LegacyBiosExt().Reservations();
  ASSERT_EQ(reservations.size(), 2u);
  EXPECT_EQ(reservations[0].size_kib, 1u);
  EXPECT_EQ(reservations[1].size_kib, 1u);
  EXPECT_EQ(gBoardHooksDxe.SwitchPortTableOffset, reservations[0].offset);
  EXPECT_EQ(gBoardHooksDxe.TranslationBlockOffset, reservations[1].offset);
  EXPECT_EQ(seen.signature, "TLDIGET$");
  EXPECT_EQ(seen.offset, reservations[1].offset);
  ASSERT_NE(PublishedOffset(), nullptr);
  EXPECT_EQ(PublishedOffset(), &gBoardHooksDxe.TranslationBlockOffset) << "the interface is the offset itself";

  const std::string block = BytesAt(EbdaStart() + *PublishedOffset(), sizeof(TRANSLATION_REQUEST_BLOCK));
  EXPECT_EQ(block, "TLDIGET$" + left_behind) << "only the signature is written";
}

TEST_F(EbdaAreasTest, BlockIsFoundAtTheSameOffsetAfterTheEbdaMoves) {
  StartDriver();
  InstallLegacyBiosExt();
  const uint64_t before = EbdaStart();
  UINT32 address = 0, offset = 0;
  LEGACY_BIOS_EXT_PROTOCOL* legacy = machine_.LegacyBiosExt().Protocol();
  ASSERT_EQ(legacy->ReserveEbdaArea(legacy, 2, &address, &offset), EFI_SUCCESS);  // another module's area
  EXPECT_EQ(EbdaStart(), before - 2048);
  EXPECT_EQ(BytesAt(EbdaStart() + gBoardHooksDxe.TranslationBlockOffset, 8), "TLDIGET$");
}

TEST_F(EbdaAreasTest, NothingIsReservedWithoutTheLegacyBiosExtension) {
  StartDriver();
  EXPECT_EQ(gBoardHooksDxe.SwitchPortTableOffset, EBDA_OFFSET_UNSET);
  EXPECT_EQ(gBoardHooksDxe.TranslationBlockOffset, EBDA_OFFSET_UNSET);
  EXPECT_EQ(PublishedOffset(), nullptr);
  WriteSwitchPortTable();
  EXPECT_EQ(BytesAt(EbdaStart(), 1024).find("DIPIGET$"), std::string::npos) << "no area, no table";
}

TEST_F(EbdaAreasTest, FailuresLeaveOffsetsUnsetAndPublishNoUnsignedBlock) {
  struct Case {
    const char* what;
    std::optional<unsigned> failing_reservation;
    bool failing_installation;
    bool switch_area;
    bool block_published;
  };
  const Case cases[] = {
      {"first reservation fails", 1u, false, false, true},
      {"second reservation fails", 2u, false, true, false},
      {"installation fails", std::nullopt, true, true, false},
  };
  for (const Case& test : cases) {
    testing::CheckedMachine checked;
    Machine& machine = checked.machine();
    BoardDescription bare;
    bare.name = "bare";
    ConfigureMachine(machine, bare);
    machine.Uefi().InstallProtocol(gRegisterAccessProtocolGuid, machine.RegisterAccess().Protocol());
    if (test.failing_reservation) machine.LegacyBiosExt().FailReservation(*test.failing_reservation, EFI_OUT_OF_RESOURCES);
    // The hook table is the entry's first installation; the block's protocol is the next one.
    if (test.failing_installation) machine.Uefi().FailCall(BootService::InstallProtocolInterface, 2, EFI_OUT_OF_RESOURCES);
    DxeDriverImage::LoadAndStart(machine);
    machine.Uefi().InstallProtocol(gLegacyBiosExtProtocolGuid, machine.LegacyBiosExt().Protocol());

    EXPECT_EQ(gBoardHooksDxe.SwitchPortTableOffset != EBDA_OFFSET_UNSET, test.switch_area) << test.what;
    EXPECT_EQ(gBoardHooksDxe.TranslationBlockOffset != EBDA_OFFSET_UNSET, test.block_published) << test.what;
    VOID* interface = nullptr;
    EXPECT_EQ(!EFI_ERROR(machine.Uefi().LocateProtocol(&gTranslationBlockProtocolGuid, nullptr, &interface)),
              test.block_published)
        << test.what;
    std::string ebda(0xA0000 - machine.Memory().Read(EBDA_SEGMENT_ADDRESS, 2) * 16, '\0');
    machine.Memory().ReadBytes(machine.Memory().Read(EBDA_SEGMENT_ADDRESS, 2) * 16,
                               {reinterpret_cast<uint8_t*>(ebda.data()), ebda.size()});
    EXPECT_EQ(ebda.find("TLDIGET$") != std::string::npos, test.block_published) << test.what << ": no unserved block";
  }
}

TEST_F(EbdaAreasTest, LaterInstallationsReserveOnlyWhatIsMissing) {
  machine_.LegacyBiosExt().FailReservation(1, EFI_OUT_OF_RESOURCES);
  StartDriver();
  InstallLegacyBiosExt();
  const UINT32 block_offset = gBoardHooksDxe.TranslationBlockOffset;
  EXPECT_EQ(gBoardHooksDxe.SwitchPortTableOffset, EBDA_OFFSET_UNSET);

  InstallLegacyBiosExt();  // the callback runs again and retries the missing area only
  EXPECT_NE(gBoardHooksDxe.SwitchPortTableOffset, EBDA_OFFSET_UNSET);
  EXPECT_EQ(gBoardHooksDxe.TranslationBlockOffset, block_offset) << "the published offset never changes";
  InstallLegacyBiosExt();
  EXPECT_EQ(machine_.LegacyBiosExt().Reservations().size(), 3u) << "one failed, two obtained, nothing more";
  size_t published = 0;
  for (const ProtocolInstallation& installation : Uefi().Installations()) {
    published += installation.protocol == gTranslationBlockProtocolGuid;
  }
  EXPECT_EQ(published, 1u);
}

}  // namespace
}  // namespace sim
