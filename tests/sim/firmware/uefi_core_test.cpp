// Contract tests of the simulated DXE core: the UEFI semantics the board's driver relies on, called
// through the service tables as firmware calls them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "active_machine.h"
#include "machine.h"

namespace sim {
namespace {

using ::testing::ElementsAre;

constexpr EFI_GUID kWatchedProtocol = {0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};
constexpr EFI_GUID kOtherProtocol = {0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBC}};
constexpr EFI_GUID kGroup = {0xABCDEF01, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kVendor = {0x5E5E5E5E, 0x1111, 0x2222, {8, 7, 6, 5, 4, 3, 2, 1}};

// What a notify function saw, shared by the test's notify functions through their context.
struct Journal {
  std::vector<std::string> entries;
  EFI_BOOT_SERVICES* boot_services = nullptr;
  EFI_EVENT event_to_signal = nullptr;
  EFI_HANDLE handle_for_install = nullptr;
};

struct NotifyContext {
  Journal* journal;
  std::string name;
};

VOID EFIAPI RecordNotify(EFI_EVENT, VOID* context) {
  auto* notify = static_cast<NotifyContext*>(context);
  notify->journal->entries.push_back(notify->name);
}

VOID EFIAPI CloseSelfNotify(EFI_EVENT event, VOID* context) {
  auto* notify = static_cast<NotifyContext*>(context);
  notify->journal->entries.push_back(notify->name + " closes itself");
  EXPECT_EQ(notify->journal->boot_services->CloseEvent(event), EFI_SUCCESS);
}

// At TPL_CALLBACK, installs kOtherProtocol and signals another event, recording around both.
VOID EFIAPI NestingNotify(EFI_EVENT, VOID* context) {
  auto* notify = static_cast<NotifyContext*>(context);
  Journal& journal = *notify->journal;
  journal.entries.push_back("outer begins");
  EFI_HANDLE handle = nullptr;
  journal.boot_services->InstallProtocolInterface(&handle, &kOtherProtocol, EFI_NATIVE_INTERFACE, nullptr);
  journal.entries.push_back("outer installed");
  journal.boot_services->SignalEvent(journal.event_to_signal);
  journal.entries.push_back("outer ends");
}

class UefiCoreTest : public ::testing::Test {
 protected:
  UefiCoreTest() : running_(machine_) { journal_.boot_services = bs_; }

  EFI_EVENT NotifyEvent(EFI_TPL tpl, EFI_EVENT_NOTIFY function, const std::string& name, const EFI_GUID* group = nullptr) {
    contexts_.push_back(std::make_unique<NotifyContext>(NotifyContext{&journal_, name}));
    EFI_EVENT event = nullptr;
    EXPECT_EQ(bs_->CreateEventEx(EVT_NOTIFY_SIGNAL, tpl, function, contexts_.back().get(), group, &event), EFI_SUCCESS);
    return event;
  }

  void Watch(EFI_EVENT event, const EFI_GUID& protocol) {
    VOID* registration = nullptr;
    ASSERT_EQ(bs_->RegisterProtocolNotify(&protocol, event, &registration), EFI_SUCCESS);
  }

  EFI_STATUS Install(const EFI_GUID& protocol, VOID* interface = nullptr) {
    EFI_HANDLE handle = nullptr;
    return bs_->InstallProtocolInterface(&handle, &protocol, EFI_NATIVE_INTERFACE, interface);
  }

  Machine machine_;
  ActiveMachine running_;
  EFI_BOOT_SERVICES* bs_ = machine_.Uefi().SystemTable()->BootServices;
  EFI_RUNTIME_SERVICES* rt_ = machine_.Uefi().SystemTable()->RuntimeServices;
  Journal journal_;
  std::vector<std::unique_ptr<NotifyContext>> contexts_;
};

TEST_F(UefiCoreTest, ProtocolNotifyHearsOnlyInstallationsAfterItsRegistration) {
  ASSERT_EQ(Install(kWatchedProtocol), EFI_SUCCESS);
  EFI_EVENT event = NotifyEvent(TPL_CALLBACK, RecordNotify, "watcher");
  Watch(event, kWatchedProtocol);
  EXPECT_TRUE(journal_.entries.empty()) << "an earlier installation must not signal a new registration";

  ASSERT_EQ(Install(kWatchedProtocol), EFI_SUCCESS);
  ASSERT_EQ(Install(kOtherProtocol), EFI_SUCCESS);
  ASSERT_EQ(Install(kWatchedProtocol), EFI_SUCCESS);
  EXPECT_THAT(journal_.entries, ElementsAre("watcher", "watcher"));
}

TEST_F(UefiCoreTest, LocateProtocolWithRegistrationHandsOutEachNewInterfaceOnce) {
  int first = 1;
  int second = 2;
  ASSERT_EQ(Install(kWatchedProtocol, &first), EFI_SUCCESS);
  EFI_EVENT event = NotifyEvent(TPL_CALLBACK, RecordNotify, "watcher");
  VOID* registration = nullptr;
  ASSERT_EQ(bs_->RegisterProtocolNotify(&kWatchedProtocol, event, &registration), EFI_SUCCESS);
  ASSERT_EQ(Install(kWatchedProtocol, &second), EFI_SUCCESS);

  VOID* interface = nullptr;
  EXPECT_EQ(bs_->LocateProtocol(&kWatchedProtocol, registration, &interface), EFI_SUCCESS);
  EXPECT_EQ(interface, &second);
  EXPECT_EQ(bs_->LocateProtocol(&kWatchedProtocol, registration, &interface), EFI_NOT_FOUND);
  EXPECT_EQ(interface, nullptr);
  EXPECT_EQ(bs_->LocateProtocol(&kWatchedProtocol, nullptr, &interface), EFI_SUCCESS);
  EXPECT_EQ(interface, &first) << "without a key, the first installation answers";
}

TEST_F(UefiCoreTest, ReinstallReplacesAndAnnouncesTheInterfaceAndUninstallRemovesIt) {
  int original = 1;
  int replacement = 2;
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(bs_->InstallProtocolInterface(&handle, &kWatchedProtocol, EFI_NATIVE_INTERFACE, &original), EFI_SUCCESS);
  EFI_EVENT event = NotifyEvent(TPL_CALLBACK, RecordNotify, "watcher");
  VOID* registration = nullptr;
  ASSERT_EQ(bs_->RegisterProtocolNotify(&kWatchedProtocol, event, &registration), EFI_SUCCESS);

  EXPECT_EQ(bs_->ReinstallProtocolInterface(handle, &kWatchedProtocol, &replacement, &original), EFI_NOT_FOUND)
      << "the old interface must be the installed one";
  ASSERT_EQ(bs_->ReinstallProtocolInterface(handle, &kWatchedProtocol, &original, &replacement), EFI_SUCCESS);
  EXPECT_THAT(journal_.entries, ElementsAre("watcher")) << "a reinstallation signals the protocol's notifications";
  VOID* interface = nullptr;
  EXPECT_EQ(bs_->LocateProtocol(&kWatchedProtocol, registration, &interface), EFI_SUCCESS);
  EXPECT_EQ(interface, &replacement);
  EXPECT_EQ(bs_->LocateProtocol(&kWatchedProtocol, nullptr, &interface), EFI_SUCCESS);
  EXPECT_EQ(interface, &replacement);

  EXPECT_EQ(bs_->UninstallProtocolInterface(handle, &kWatchedProtocol, &original), EFI_NOT_FOUND);
  ASSERT_EQ(bs_->UninstallProtocolInterface(handle, &kWatchedProtocol, &replacement), EFI_SUCCESS);
  EXPECT_EQ(bs_->LocateProtocol(&kWatchedProtocol, nullptr, &interface), EFI_NOT_FOUND);
  EXPECT_EQ(bs_->HandleProtocol(handle, &kWatchedProtocol, &interface), EFI_INVALID_PARAMETER)
      << "a handle without protocols is gone";
  EXPECT_EQ(journal_.entries.size(), 1u) << "removal signals nothing";
}

TEST_F(UefiCoreTest, NotificationsAtTheCallersLevelWaitUntilItsNotifyFunctionReturns) {
  journal_.event_to_signal = NotifyEvent(TPL_NOTIFY, RecordNotify, "higher level runs at once");
  Watch(NotifyEvent(TPL_CALLBACK, NestingNotify, "outer"), kWatchedProtocol);
  Watch(NotifyEvent(TPL_CALLBACK, RecordNotify, "same level waits"), kOtherProtocol);

  ASSERT_EQ(Install(kWatchedProtocol), EFI_SUCCESS);
  EXPECT_THAT(journal_.entries, ElementsAre("outer begins", "outer installed", "higher level runs at once",
                                            "outer ends", "same level waits"));
  EXPECT_EQ(machine_.Uefi().CurrentTpl(), TPL_APPLICATION);
}

TEST_F(UefiCoreTest, HigherLevelNotificationsRunFirstAndEqualOnesInSignalOrder) {
  const EFI_TPL saved = bs_->RaiseTPL(TPL_HIGH_LEVEL);
  EXPECT_EQ(bs_->SignalEvent(NotifyEvent(TPL_CALLBACK, RecordNotify, "callback 1")), EFI_SUCCESS);
  EXPECT_EQ(bs_->SignalEvent(NotifyEvent(TPL_NOTIFY, RecordNotify, "notify")), EFI_SUCCESS);
  EXPECT_EQ(bs_->SignalEvent(NotifyEvent(TPL_CALLBACK, RecordNotify, "callback 2")), EFI_SUCCESS);
  EXPECT_TRUE(journal_.entries.empty()) << "nothing runs while the TPL is above the events' level";
  bs_->RestoreTPL(saved);
  EXPECT_THAT(journal_.entries, ElementsAre("notify", "callback 1", "callback 2"));
}

TEST_F(UefiCoreTest, NotifyFunctionMayCloseItsOwnEvent) {
  EFI_EVENT event = NotifyEvent(TPL_CALLBACK, CloseSelfNotify, "once");
  Watch(event, kWatchedProtocol);
  ASSERT_EQ(Install(kWatchedProtocol), EFI_SUCCESS);
  ASSERT_EQ(Install(kWatchedProtocol), EFI_SUCCESS);
  EXPECT_THAT(journal_.entries, ElementsAre("once closes itself"));
  EXPECT_EQ(bs_->SignalEvent(event), EFI_INVALID_PARAMETER) << "a closed event is no longer valid";
  EXPECT_EQ(bs_->CloseEvent(event), EFI_INVALID_PARAMETER);
}

TEST_F(UefiCoreTest, ClosingAQueuedEventCancelsItsNotification) {
  const EFI_TPL saved = bs_->RaiseTPL(TPL_HIGH_LEVEL);
  EFI_EVENT event = NotifyEvent(TPL_CALLBACK, RecordNotify, "cancelled");
  ASSERT_EQ(bs_->SignalEvent(event), EFI_SUCCESS);
  ASSERT_EQ(bs_->CloseEvent(event), EFI_SUCCESS);
  bs_->RestoreTPL(saved);
  EXPECT_TRUE(journal_.entries.empty());
}

TEST_F(UefiCoreTest, GroupSignalReachesEveryOpenMemberOnce) {
  NotifyEvent(TPL_CALLBACK, RecordNotify, "member 1", &kGroup);
  EFI_EVENT closed = NotifyEvent(TPL_CALLBACK, RecordNotify, "closed member", &kGroup);
  EFI_EVENT member = NotifyEvent(TPL_CALLBACK, RecordNotify, "member 2", &kGroup);
  NotifyEvent(TPL_CALLBACK, RecordNotify, "outsider");
  ASSERT_EQ(bs_->CloseEvent(closed), EFI_SUCCESS);

  ASSERT_EQ(bs_->SignalEvent(member), EFI_SUCCESS);  // signalling one member signals the group
  machine_.Uefi().SignalEventGroup(kGroup);          // as the core does at ready-to-boot
  EXPECT_THAT(journal_.entries, ElementsAre("member 1", "member 2", "member 1", "member 2"));
}

TEST_F(UefiCoreTest, CreateEventRejectsInvalidRequests) {
  struct Case {
    const char* what;
    UINT32 type;
    EFI_TPL tpl;
    EFI_EVENT_NOTIFY function;
    const EFI_GUID* group;
    bool event_pointer;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {"valid notify-signal event", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, nullptr, true, EFI_SUCCESS},
      {"valid group member", EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RecordNotify, &kGroup, true, EFI_SUCCESS},
      {"no place for the event", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, nullptr, false, EFI_INVALID_PARAMETER},
      {"notify without a function", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, nullptr, true, EFI_INVALID_PARAMETER},
      {"notify at TPL_APPLICATION", EVT_NOTIFY_SIGNAL, TPL_APPLICATION, RecordNotify, nullptr, true, EFI_INVALID_PARAMETER},
      {"signal and wait together", EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, RecordNotify, nullptr, true,
       EFI_INVALID_PARAMETER},
      {"unknown type bits", 0x00001000, TPL_CALLBACK, RecordNotify, nullptr, true, EFI_INVALID_PARAMETER},
      {"exit-boot-services type in a group", EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, RecordNotify, &kGroup, true,
       EFI_INVALID_PARAMETER},
  };
  for (const Case& test : cases) {
    EFI_EVENT event = nullptr;
    EXPECT_EQ(bs_->CreateEventEx(test.type, test.tpl, test.function, nullptr, test.group,
                                 test.event_pointer ? &event : nullptr),
              test.expected)
        << test.what;
  }
}

TEST_F(UefiCoreTest, GetVariableFollowsUefiBufferRules) {
  machine_.Uefi().SetVariable(u"Board", kVendor, 0x7, {0x11, 0x22, 0x33, 0x44});
  struct Case {
    const char* what;
    const CHAR16* name;
    UINTN buffer_size;
    EFI_STATUS status;
    UINTN size_after;
    std::vector<uint8_t> buffer_after;
  };
  const Case cases[] = {
      {"missing", u"Absent", 8, EFI_NOT_FOUND, 8, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"short buffer", u"Board", 3, EFI_BUFFER_TOO_SMALL, 4, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"exact buffer", u"Board", 4, EFI_SUCCESS, 4, {0x11, 0x22, 0x33, 0x44, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"larger buffer", u"Board", 8, EFI_SUCCESS, 4, {0x11, 0x22, 0x33, 0x44, 0xEE, 0xEE, 0xEE, 0xEE}},
  };
  for (const Case& test : cases) {
    std::vector<uint8_t> buffer(8, 0xEE);
    UINTN size = test.buffer_size;
    UINT32 attributes = 0;
    EXPECT_EQ(rt_->GetVariable(test.name, &kVendor, &attributes, &size, buffer.data()), test.status) << test.what;
    EXPECT_EQ(size, test.size_after) << test.what;
    EXPECT_EQ(buffer, test.buffer_after) << test.what;
  }
  UINTN size = 8;
  uint8_t buffer[8];
  EXPECT_EQ(rt_->GetVariable(u"Board", &kOtherProtocol, nullptr, &size, buffer), EFI_NOT_FOUND)
      << "the vendor GUID is part of the name";
}

TEST_F(UefiCoreTest, FreePoolOfForeignMemoryIsReportedAsASimulatorError) {
  VOID* buffer = nullptr;
  ASSERT_EQ(bs_->AllocatePool(EfiBootServicesData, 24, &buffer), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % 8, 0u);
  EXPECT_EQ(bs_->FreePool(buffer), EFI_SUCCESS);
  EXPECT_TRUE(machine_.Errors().Entries().empty());

  EXPECT_EQ(bs_->FreePool(buffer), EFI_INVALID_PARAMETER) << "freed twice";
  uint64_t stack_value = 0;
  EXPECT_EQ(bs_->FreePool(&stack_value), EFI_INVALID_PARAMETER);
  ASSERT_EQ(machine_.Errors().Entries().size(), 2u);
  EXPECT_THAT(machine_.Errors().Entries()[1].message, ::testing::HasSubstr("did not hand out"));
}

TEST_F(UefiCoreTest, StallAdvancesOnlyTheVirtualClock) {
  EXPECT_EQ(bs_->Stall(500000), EFI_SUCCESS);
  EXPECT_EQ(bs_->Stall(7), EFI_SUCCESS);
  EXPECT_EQ(machine_.Clock().NowMicroseconds(), 500007u);
}

TEST_F(UefiCoreTest, InstallingOnAnExistingHandleRefusesADuplicateProtocol) {
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(bs_->InstallProtocolInterface(&handle, &kWatchedProtocol, EFI_NATIVE_INTERFACE, nullptr), EFI_SUCCESS);
  ASSERT_NE(handle, nullptr);
  EFI_HANDLE same = handle;
  EXPECT_EQ(bs_->InstallProtocolInterface(&same, &kOtherProtocol, EFI_NATIVE_INTERFACE, nullptr), EFI_SUCCESS);
  EXPECT_EQ(same, handle);
  EXPECT_EQ(bs_->InstallProtocolInterface(&same, &kWatchedProtocol, EFI_NATIVE_INTERFACE, nullptr),
            EFI_INVALID_PARAMETER);
  EFI_HANDLE unknown = reinterpret_cast<EFI_HANDLE>(0x1234);
  EXPECT_EQ(bs_->InstallProtocolInterface(&unknown, &kWatchedProtocol, EFI_NATIVE_INTERFACE, nullptr),
            EFI_INVALID_PARAMETER);
}

TEST_F(UefiCoreTest, InjectedFaultsHitOnlyTheChosenCall) {
  machine_.Uefi().FailCall(BootService::CreateEvent, 2, EFI_OUT_OF_RESOURCES);
  EFI_EVENT event = nullptr;
  EXPECT_EQ(bs_->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, nullptr, &event), EFI_SUCCESS);
  EXPECT_EQ(bs_->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, nullptr, &event), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(bs_->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, nullptr, &event), EFI_SUCCESS);
}

}  // namespace
}  // namespace sim
