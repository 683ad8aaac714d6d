// BoardHooksDxe's entry: the Setup read, the hook table, the ready-to-boot event and the six
// protocol notifications, on a simulated machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "support/simulated_dxe.h"

namespace sim {
namespace {

using ::testing::ElementsAre;

class DxeEntryTest : public testing::SimulatedDxe {
 protected:
  void SetSetupVariable(size_t size, uint8_t fill) {
    Uefi().SetVariable(u"Setup", gSetupVariableGuid, 0x7, std::vector<uint8_t>(size, fill));
  }

  bool SetupDataIsZeroFrom(size_t first) const {
    for (size_t index = first; index < SETUP_DATA_SIZE; ++index) {
      if (gBoardHooksDxe.SetupData[index] != 0) return false;
    }
    return true;
  }

  // The driver's events in creation order, skipping any the test made itself.
  std::vector<const EventRecord*> DriverEvents() const {
    std::vector<const EventRecord*> events;
    for (const auto& [id, event] : machine_.Uefi().Events()) {
      if (!DxeDriverImage::NotifyFunctionName(event.notify_function).empty()) events.push_back(&event);
    }
    return events;
  }
};

TEST_F(DxeEntryTest, SetupVariableFillsSetupDataOnlyWhenItFits) {
  struct Case {
    const char* what;
    std::optional<size_t> variable_size;
    EFI_STATUS status;
    size_t filled;  // leading bytes of SetupData holding the variable's 0x5A
  };
  const Case cases[] = {
      {"missing", std::nullopt, EFI_NOT_FOUND, 0},
      {"400 bytes: too big for the buffer", 400, EFI_BUFFER_TOO_SMALL, 0},
      {"exactly 341 bytes", 341, EFI_SUCCESS, 341},
      {"shorter: fills its own length", 302, EFI_SUCCESS, 302},
  };
  for (const Case& test : cases) {
    testing::CheckedMachine checked;
    Machine& machine = checked.machine();
    machine.Uefi().InstallProtocol(gPcdProtocolGuid, machine.Pcd().Protocol());
    if (test.variable_size) {
      machine.Uefi().SetVariable(u"Setup", gSetupVariableGuid, 0x7, std::vector<uint8_t>(*test.variable_size, 0x5A));
    }
    EXPECT_EQ(DxeDriverImage::LoadAndStart(machine), EFI_SUCCESS) << test.what;
    ASSERT_EQ(machine.Uefi().VariableReads().size(), 1u) << test.what;
    EXPECT_EQ(machine.Uefi().VariableReads()[0].status, test.status) << test.what;
    EXPECT_EQ(machine.Uefi().VariableReads()[0].size_in, 341u) << test.what;
    for (size_t index = 0; index < test.filled; ++index) {
      ASSERT_EQ(gBoardHooksDxe.SetupData[index], 0x5A) << test.what << ", byte " << index;
    }
    EXPECT_TRUE(SetupDataIsZeroFrom(test.filled)) << test.what;
    EXPECT_EQ(gBoardHooksDxe.SetupData[SETUP_BYTE_BUTTON_FLAGS_OFF], test.filled > 301 ? 0x5A : 0) << test.what;
  }
}

TEST_F(DxeEntryTest, ArmsTheReadyToBootEventAndSixNotificationsInOrder) {
  EXPECT_EQ(StartDriver(), EFI_SUCCESS);
  struct Expected {
    EFI_EVENT_NOTIFY notify;
    const EFI_GUID* trigger;
  };
  const Expected expected[] = {
      {OnReadyToBoot, &gEfiEventReadyToBootGuid},
      {AdjustSetupForm, &gFormCustomizationProtocolGuid},
      {AdjustPlatformConfigurationForm, &gFormCustomizationProtocolGuid},
      {PruneSlotRecords, &gSmbiosTriggerProtocolGuid},
      {OnBootStarting, &gBeforeBootProtocolGuid},
      {OnBootStarting, &gLegacyBootProtocolGuid},
      {ReserveLegacyAreas, &gLegacyBiosExtProtocolGuid},
  };
  const auto events = DriverEvents();
  ASSERT_EQ(events.size(), std::size(expected));
  for (size_t index = 0; index < events.size(); ++index) {
    const EventRecord& event = *events[index];
    SCOPED_TRACE(DxeDriverImage::NotifyFunctionName(event.notify_function));
    EXPECT_EQ(event.notify_function, expected[index].notify);
    EXPECT_EQ(event.type, EVT_NOTIFY_SIGNAL);
    EXPECT_EQ(event.notify_tpl, TPL_CALLBACK);
    EXPECT_EQ(event.notify_context, nullptr);
    if (index == 0) {
      EXPECT_EQ(event.group, *expected[index].trigger);
      EXPECT_TRUE(event.watched_protocols.empty());
    } else {
      EXPECT_FALSE(event.group.has_value());
      EXPECT_THAT(event.watched_protocols, ElementsAre(*expected[index].trigger));
    }
  }
  EXPECT_TRUE(machine_.Uefi().NotifyRuns().empty()) << "no event is signalled at registration";
}

TEST_F(DxeEntryTest, FormCustomizationInstalledBeforeTheEntryTriggersNothing) {
  InstallFormCustomization();
  StartDriver();
  InstallMarker(gSmbiosTriggerProtocolGuid);  // an unrelated later installation
  EXPECT_EQ(RunsOf(AdjustSetupForm), 0u);
  EXPECT_EQ(RunsOf(AdjustPlatformConfigurationForm), 0u);
}

TEST_F(DxeEntryTest, FormCustomizationAfterTheEntryRunsBothCallbacksOnceInRegistrationOrder) {
  StartDriver();
  InstallFormCustomization();
  InstallFormCustomization();
  EXPECT_THAT(RunOrder(), ElementsAre(AdjustSetupForm, AdjustPlatformConfigurationForm));
}

TEST_F(DxeEntryTest, BootStartAndLegacyBiosNotificationsRunAtEveryInstallation) {
  StartDriver();
  InstallMarker(gBeforeBootProtocolGuid);
  InstallMarker(gLegacyBootProtocolGuid);
  EXPECT_EQ(RunsOf(OnBootStarting), 2u) << "one callback, two protocols";
  InstallMarker(gBeforeBootProtocolGuid);
  EXPECT_EQ(RunsOf(OnBootStarting), 3u) << "its events stay open";
  InstallLegacyBiosExt();
  InstallLegacyBiosExt();
  EXPECT_EQ(RunsOf(ReserveLegacyAreas), 2u);
}

TEST_F(DxeEntryTest, OneShotCallbacksCloseTheirEvents) {
  StartDriver();
  Uefi().SignalEventGroup(gEfiEventReadyToBootGuid);
  Uefi().SignalEventGroup(gEfiEventReadyToBootGuid);
  InstallMarker(gSmbiosTriggerProtocolGuid);
  InstallMarker(gSmbiosTriggerProtocolGuid);
  EXPECT_EQ(RunsOf(OnReadyToBoot), 1u);
  EXPECT_EQ(RunsOf(PruneSlotRecords), 1u);
  for (const EventRecord* event : DriverEvents()) {
    const bool one_shot = event->notify_function != OnBootStarting && event->notify_function != ReserveLegacyAreas;
    const bool ran = event->notify_runs > 0;
    EXPECT_EQ(event->closed, one_shot && ran) << DxeDriverImage::NotifyFunctionName(event->notify_function);
  }
}

TEST_F(DxeEntryTest, EventThatCannotBeCreatedIsNotRegisteredAndTheEntryGoesOn) {
  // CreateEvent calls 1 to 6 arm notifications 6.1 to 6.6; CreateEventEx makes the ready-to-boot event.
  struct Case {
    unsigned failing_create_event;
    EFI_STATUS entry_status;
    EFI_EVENT_NOTIFY missing;
  };
  const Case cases[] = {
      {1, EFI_SUCCESS, AdjustSetupForm},
      {4, EFI_SUCCESS, OnBootStarting},
      {6, EFI_OUT_OF_RESOURCES, ReserveLegacyAreas},
  };
  for (const Case& test : cases) {
    testing::CheckedMachine checked;
    Machine& machine = checked.machine();
    machine.Uefi().FailCall(BootService::CreateEvent, test.failing_create_event, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(DxeDriverImage::LoadAndStart(machine), test.entry_status);
    unsigned armed = 0;
    unsigned missing_armed = 0;
    for (const auto& [id, event] : machine.Uefi().Events()) {
      armed += !event.watched_protocols.empty();
      missing_armed += event.notify_function == test.missing && !event.watched_protocols.empty();
    }
    EXPECT_EQ(armed, 5u) << "call " << test.failing_create_event;
    EXPECT_EQ(missing_armed, test.missing == OnBootStarting ? 1u : 0u) << "call " << test.failing_create_event;
  }
}

TEST_F(DxeEntryTest, EntryReturnsTheLastRegistrationsStatusAndIgnoresEarlierFailures) {
  Uefi().FailCall(BootService::InstallProtocolInterface, 1, EFI_OUT_OF_RESOURCES);  // the hook table
  Uefi().FailCall(BootService::CreateEventEx, 1, EFI_OUT_OF_RESOURCES);             // ready to boot
  Uefi().FailCall(BootService::RegisterProtocolNotify, 6, EFI_INVALID_PARAMETER);  // LegacyBiosExt
  EXPECT_EQ(StartDriver(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DriverEvents().size(), 6u) << "the ready-to-boot event was never made; the others were";
  VOID* table = nullptr;
  EXPECT_EQ(BootServices()->LocateProtocol(&gDxeBoardHookTableProtocolGuid, nullptr, &table), EFI_NOT_FOUND);
}

TEST_F(DxeEntryTest, RegisterAccessProtocolIsLocatedOnceAtEntry) {
  StartDriver();
  EXPECT_EQ(gBoardHooksDxe.RegisterAccess, machine_.RegisterAccess().Protocol());
  REGISTER_ACCESS_PROTOCOL later{};
  Uefi().InstallProtocol(gRegisterAccessProtocolGuid, &later);
  EXPECT_EQ(gBoardHooksDxe.RegisterAccess, machine_.RegisterAccess().Protocol()) << "the first one found is kept";

  testing::CheckedMachine checked;
  Machine& machine = checked.machine();
  DxeDriverImage::LoadAndStart(machine);
  EXPECT_EQ(gBoardHooksDxe.RegisterAccess, nullptr) << "not installed yet";
  machine.Uefi().InstallProtocol(gRegisterAccessProtocolGuid, &later);
  EXPECT_EQ(gBoardHooksDxe.RegisterAccess, nullptr) << "no retry after the entry";
}

}  // namespace
}  // namespace sim
