#include <gtest/gtest.h>

#include <vector>

#include "board_guids.h"
#include "processor.h"
#include "support/simulator_hygiene.h"

namespace sim::testing {
namespace {

constexpr uint64_t kSmramBase = 0x7F000000;
constexpr uint64_t kSmramSize = 0x1000000;

struct HandlerCall {
  UINTN registered_value;
  UINTN command;
  bool in_smm;
};
std::vector<HandlerCall> calls;

EFI_STATUS EFIAPI RecordingHandler(EFI_HANDLE, const VOID* context, VOID* buffer, UINTN*) {
  const auto* registered = static_cast<const EFI_SMM_SW_REGISTER_CONTEXT*>(context);
  const auto* smi = static_cast<const EFI_SMM_SW_CONTEXT*>(buffer);
  calls.push_back({registered->SwSmiInputValue, smi->CommandPort, ActiveMachine::Current().SmramRange().ProcessorInSmm()});
  return EFI_SUCCESS;
}

class SmmCoreTest : public ::testing::Test {
 protected:
  SmmCoreTest() {
    calls.clear();
    machine().SmramRange().Place(machine().Memory(), kSmramBase, kSmramSize);
  }
  Machine& machine() { return checked_.machine(); }
  EFI_SMM_SW_DISPATCH2_PROTOCOL* SwDispatch() {
    VOID* interface = nullptr;
    machine().Smm().RunInSmm([&] { return machine().Smm().LocateProtocol(&gEfiSmmSwDispatch2ProtocolGuid, &interface); });
    return static_cast<EFI_SMM_SW_DISPATCH2_PROTOCOL*>(interface);
  }
  EFI_STATUS RegisterSw(UINTN* value) {
    return machine().Smm().RunInSmm([&] {
      EFI_SMM_SW_REGISTER_CONTEXT context{*value};
      EFI_HANDLE handle = nullptr;
      const EFI_STATUS status = SwDispatch()->Register(SwDispatch(), RecordingHandler, &context, &handle);
      *value = context.SwSmiInputValue;
      return status;
    });
  }

  CheckedMachine checked_;
};

TEST_F(SmmCoreTest, SmramRangeTestIsOverflowSafe) {
  const Smram& smram = machine().SmramRange();
  struct Case {
    uint64_t address, length;
    bool outside;
  };
  const Case cases[] = {
      {0x1000, 34, true},
      {kSmramBase - 34, 34, true},                  // ends on the byte before
      {kSmramBase - 33, 34, false},                 // last byte is SMRAM's first
      {kSmramBase + kSmramSize - 1, 1, false},      // SMRAM's last byte
      {kSmramBase + kSmramSize, 34, true},          // starts right after
      {kSmramBase - 0x1000, 0x3000000, false},      // covers it whole
      {kSmramBase + 0x10, 0, false},                // empty, but placed inside
      {kSmramBase - 1, 0, true},                    // empty, outside
      {0xFFFFFFFFFFFFFFF0, 0x20, false},            // wraps round the address space
      {0xFFFFFFFFFFFFFFF0, 0x10, true},             // ends at the very top
  };
  for (const Case& c : cases) {
    EXPECT_EQ(smram.IsOutside(c.address, c.length), c.outside) << std::hex << c.address << " + " << c.length;
  }
}

TEST_F(SmmCoreTest, SmramAnswersOnlyInSmmAndEveryAccessThereIsAnError) {
  EXPECT_EQ(ProcessorReadMemory(machine(), kSmramBase, 4), 0xFFFFFFFFu) << "closed outside SMM";
  ProcessorWriteMemory(machine(), kSmramBase, 4, 0x12345678);
  EXPECT_TRUE(machine().Errors().Entries().empty());

  machine().Smm().RunInSmm([&] {
    ProcessorWriteMemory(machine(), kSmramBase + 8, 4, 0xCAFEF00D);
    EXPECT_EQ(ProcessorReadMemory(machine(), kSmramBase + 8, 4), 0xCAFEF00Du);
    EXPECT_EQ(ProcessorReadMemory(machine(), kSmramBase, 4), 0u) << "the write from outside SMM was dropped";
    return EFI_SUCCESS;
  });
  EXPECT_EQ(machine().Errors().Entries().size(), 3u);
  checked_.ExpectSimulatorErrors();
}

TEST_F(SmmCoreTest, SoftwareSmiRunsTheHandlersOfItsValueBeforeThePortWriteReturns) {
  UINTN value = 0x18;
  ASSERT_EQ(RegisterSw(&value), EFI_SUCCESS);
  UINTN other = 0x42;
  ASSERT_EQ(RegisterSw(&other), EFI_SUCCESS);

  ProcessorWritePort(machine(), 0xB2, 1, 0x18);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].registered_value, 0x18u);
  EXPECT_EQ(calls[0].command, 0x18u);
  EXPECT_TRUE(calls[0].in_smm);
  EXPECT_FALSE(machine().SmramRange().ProcessorInSmm()) << "back out of SMM after the SMI";

  ProcessorWritePort(machine(), 0xB2, 1, 0x19);
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(ProcessorReadPort(machine(), 0xB2, 1), 0x19u) << "the port keeps the last command";
}

TEST_F(SmmCoreTest, SoftwareSmiValuesAreCheckedAndAllocated) {
  UINTN taken = 0x18;
  ASSERT_EQ(RegisterSw(&taken), EFI_SUCCESS);
  UINTN again = 0x18;
  EXPECT_EQ(RegisterSw(&again), EFI_INVALID_PARAMETER) << "a value has one handler";
  UINTN too_big = 0x100;
  EXPECT_EQ(RegisterSw(&too_big), EFI_INVALID_PARAMETER);
  UINTN any = ~UINTN{0};
  EXPECT_EQ(RegisterSw(&any), EFI_SUCCESS);
  EXPECT_EQ(any, 0u) << "the first free value is given back";
  EXPECT_EQ(SwDispatch()->MaximumSwiValue, 0xFFu);
}

TEST_F(SmmCoreTest, SmstAndRegistrationsBelongToSmm) {
  BOOLEAN in_smram = TRUE;
  EFI_SMM_BASE2_PROTOCOL* base = machine().Smm().Base2Protocol();
  EXPECT_EQ(base->InSmm(base, &in_smram), EFI_SUCCESS);
  EXPECT_FALSE(in_smram);
  EFI_SMM_SYSTEM_TABLE2* smst = nullptr;
  EXPECT_EQ(base->GetSmstLocation(base, &smst), EFI_UNSUPPORTED) << "no SMST outside SMM";
  machine().Smm().RunInSmm([&] {
    EXPECT_EQ(base->InSmm(base, &in_smram), EFI_SUCCESS);
    EXPECT_TRUE(in_smram);
    EXPECT_EQ(base->GetSmstLocation(base, &smst), EFI_SUCCESS);
    VOID* interface = reinterpret_cast<VOID*>(1);
    EXPECT_EQ(smst->SmmLocateProtocol(&gDxeBoardHookTableProtocolGuid, nullptr, &interface), EFI_NOT_FOUND);
    EXPECT_EQ(interface, nullptr);
    return EFI_SUCCESS;
  });
  EXPECT_EQ(smst->Hdr.Signature, SMM_SMST_SIGNATURE);

  // Registering from outside SMM is a misuse the simulator reports.
  UINTN value = 0x20;
  EFI_SMM_SW_REGISTER_CONTEXT context{value};
  EFI_HANDLE handle = nullptr;
  SwDispatch()->Register(SwDispatch(), RecordingHandler, &context, &handle);
  ASSERT_EQ(machine().Errors().Entries().size(), 1u);
  EXPECT_EQ(machine().Errors().Entries()[0].component, "smm");
  checked_.ExpectSimulatorErrors();
}

EFI_STATUS EFIAPI HandlerCallingBootServices(EFI_HANDLE, const VOID*, VOID*, UINTN*) {
  VOID* interface = nullptr;
  return ActiveMachine::Current().Uefi().SystemTable()->BootServices->LocateProtocol(&gPcdProtocolGuid, nullptr,
                                                                                     &interface);
}

EFI_STATUS EFIAPI RaisingHandler(EFI_HANDLE, const VOID*, VOID*, UINTN*) {
  calls.push_back({0x30, 0x30, true});
  ProcessorWritePort(ActiveMachine::Current(), 0xB2, 1, 0x18);  // latched until this SMI ends
  EXPECT_EQ(calls.size(), 1u);
  return EFI_SUCCESS;
}

TEST_F(SmmCoreTest, MisuseInsideSmmIsReported) {
  // A handler may not use boot services; a dispatcher must be called with its own interface.
  EFI_HANDLE handle = nullptr;
  machine().Smm().RunInSmm([&] {
    EFI_SMM_SW_REGISTER_CONTEXT context{0x31};
    EXPECT_EQ(SwDispatch()->Register(SwDispatch(), HandlerCallingBootServices, &context, &handle), EFI_SUCCESS);
    EFI_SMM_SW_DISPATCH2_PROTOCOL foreign = *SwDispatch();
    context.SwSmiInputValue = 0x32;
    EXPECT_EQ(SwDispatch()->Register(&foreign, RecordingHandler, &context, &handle), EFI_INVALID_PARAMETER);
    // An access that starts below SMRAM and runs into it.
    ProcessorReadMemory(machine(), kSmramBase - 4, 8);
    return EFI_SUCCESS;
  });
  ProcessorWritePort(machine(), 0xB2, 1, 0x31);
  std::vector<std::string> components;
  for (const SimulatorError& error : machine().Errors().Entries()) components.push_back(error.component);
  EXPECT_EQ(components, (std::vector<std::string>{"smm", "memory", "uefi"}));
  checked_.ExpectSimulatorErrors();
}

TEST_F(SmmCoreTest, SmiRaisedInsideSmmIsTakenWhenSmmEnds) {
  UINTN value = 0x18;
  ASSERT_EQ(RegisterSw(&value), EFI_SUCCESS);
  machine().Smm().RunInSmm([&] {
    EFI_SMM_SW_REGISTER_CONTEXT context{0x30};
    EFI_HANDLE handle = nullptr;
    return SwDispatch()->Register(SwDispatch(), RaisingHandler, &context, &handle);
  });
  ProcessorWritePort(machine(), 0xB2, 1, 0x30);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].command, 0x18u);
  // Raised during a driver's entry, an SMI runs once the entry is done.
  machine().Smm().RunInSmm([&] {
    ProcessorWritePort(machine(), 0xB2, 1, 0x18);
    EXPECT_EQ(calls.size(), 2u);
    return EFI_SUCCESS;
  });
  EXPECT_EQ(calls.size(), 3u);
}

}  // namespace
}  // namespace sim::testing
