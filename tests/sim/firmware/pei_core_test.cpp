#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_guids.h"
#include "support/simulator_hygiene.h"

namespace sim::testing {
namespace {

constexpr EFI_GUID kAlpha = {0xA1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
constexpr EFI_GUID kBeta = {0xB2, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};

std::vector<std::string> calls;

EFI_STATUS EFIAPI NoteFirst(EFI_PEI_SERVICES**, EFI_PEI_NOTIFY_DESCRIPTOR* descriptor, VOID* ppi) {
  calls.push_back("first " + std::to_string(descriptor->Guid->Data1) + " " + static_cast<const char*>(ppi));
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI NoteSecond(EFI_PEI_SERVICES**, EFI_PEI_NOTIFY_DESCRIPTOR*, VOID* ppi) {
  calls.push_back(std::string("second ") + static_cast<const char*>(ppi));
  return EFI_SUCCESS;
}

constexpr UINTN kPpi = EFI_PEI_PPI_DESCRIPTOR_PPI;
constexpr UINTN kLast = EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
constexpr UINTN kCallback = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK;
constexpr UINTN kDispatch = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH;

class PeiCoreTest : public ::testing::Test {
 protected:
  PeiCoreTest() { calls.clear(); }
  Machine& machine() { return checked_.machine(); }
  const EFI_PEI_SERVICES** Services() { return machine().Pei().Services(); }
  const EFI_PEI_SERVICES* Table() { return *Services(); }

  CheckedMachine checked_;
  char alpha_one_[4] = "a1", alpha_two_[4] = "a2", beta_[4] = "b1";
};

TEST_F(PeiCoreTest, PpisAreFoundByInstanceAndABadListInstallsNothing) {
  const EFI_PEI_PPI_DESCRIPTOR list[] = {{kPpi, &kAlpha, alpha_one_}, {kPpi, &kBeta, beta_}, {kPpi | kLast, &kAlpha, alpha_two_}};
  ASSERT_EQ(Table()->InstallPpi(Services(), list), EFI_SUCCESS);
  EFI_PEI_PPI_DESCRIPTOR* descriptor = nullptr;
  VOID* ppi = nullptr;
  EXPECT_EQ(Table()->LocatePpi(Services(), &kAlpha, 1, &descriptor, &ppi), EFI_SUCCESS);
  EXPECT_EQ(ppi, alpha_two_);
  EXPECT_EQ(descriptor, &list[2]);
  EXPECT_EQ(Table()->LocatePpi(Services(), &kAlpha, 0, nullptr, &ppi), EFI_SUCCESS);
  EXPECT_EQ(ppi, alpha_one_);
  EXPECT_EQ(Table()->LocatePpi(Services(), &kAlpha, 2, nullptr, &ppi), EFI_NOT_FOUND);

  const EFI_PEI_PPI_DESCRIPTOR bad[] = {{kPpi, &kBeta, beta_}, {kCallback | kLast, &kBeta, beta_}};
  EXPECT_EQ(Table()->InstallPpi(Services(), bad), EFI_INVALID_PARAMETER) << "the second lacks the PPI flag";
  EXPECT_EQ(Table()->LocatePpi(Services(), &kBeta, 1, nullptr, &ppi), EFI_NOT_FOUND) << "not even the first went in";
  EXPECT_EQ(Table()->InstallPpi(Services(), nullptr), EFI_INVALID_PARAMETER);
  // The variable PPI is there from the start.
  EXPECT_EQ(Table()->LocatePpi(Services(), &gReadOnlyVariablePpiGuid, 0, nullptr, &ppi), EFI_SUCCESS);
  EXPECT_EQ(ppi, machine().Pei().ReadOnlyVariablePpi());
}

TEST_F(PeiCoreTest, CallbacksRunOnInstallAndForPpisAlreadyThereDispatchesWait) {
  const EFI_PEI_PPI_DESCRIPTOR early = {kPpi | kLast, &kAlpha, alpha_one_};
  ASSERT_EQ(Table()->InstallPpi(Services(), &early), EFI_SUCCESS);

  const EFI_PEI_NOTIFY_DESCRIPTOR notifies[] = {{kCallback, &kAlpha, NoteFirst}, {kDispatch | kLast, &kAlpha, NoteSecond}};
  ASSERT_EQ(Table()->NotifyPpi(Services(), notifies), EFI_SUCCESS);
  EXPECT_EQ(calls, std::vector<std::string>{"first 161 a1"}) << "a callback for an installed PPI runs before NotifyPpi returns";

  const EFI_PEI_PPI_DESCRIPTOR late = {kPpi | kLast, &kAlpha, alpha_two_};
  ASSERT_EQ(Table()->InstallPpi(Services(), &late), EFI_SUCCESS);
  EXPECT_EQ(calls, (std::vector<std::string>{"first 161 a1", "first 161 a2"}));

  machine().Pei().DispatchNotifications();
  EXPECT_EQ(calls, (std::vector<std::string>{"first 161 a1", "first 161 a2", "second a1", "second a2"}));
  machine().Pei().DispatchNotifications();
  EXPECT_EQ(calls.size(), 4u) << "each dispatch runs once";

  // Reinstalling counts as installing.
  const EFI_PEI_PPI_DESCRIPTOR replacement = {kPpi | kLast, &kAlpha, beta_};
  EXPECT_EQ(Table()->ReInstallPpi(Services(), &late, &replacement), EFI_SUCCESS);
  EXPECT_EQ(calls.back(), "first 161 b1");
  EXPECT_EQ(Table()->ReInstallPpi(Services(), &late, &replacement), EFI_NOT_FOUND);

  const EFI_PEI_NOTIFY_DESCRIPTOR no_type = {kLast, &kBeta, NoteFirst};
  EXPECT_EQ(Table()->NotifyPpi(Services(), &no_type), EFI_INVALID_PARAMETER);
}

TEST_F(PeiCoreTest, HobsAreAppendedAlignedBeforeTheEnd) {
  VOID* first = nullptr;
  ASSERT_EQ(Table()->CreateHob(Services(), EFI_HOB_TYPE_GUID_EXTENSION, 25, &first), EFI_SUCCESS);
  VOID* second = nullptr;
  ASSERT_EQ(Table()->CreateHob(Services(), EFI_HOB_TYPE_GUID_EXTENSION, 24, &second), EFI_SUCCESS);
  EXPECT_EQ(static_cast<uint8_t*>(second) - static_cast<uint8_t*>(first), 32) << "25 bytes take 32";
  EXPECT_EQ(static_cast<EFI_HOB_GENERIC_HEADER*>(first)->HobLength, 32);

  VOID* list = nullptr;
  ASSERT_EQ(Table()->GetHobList(Services(), &list), EFI_SUCCESS);
  std::vector<UINT16> types;
  for (auto* hob = static_cast<uint8_t*>(list);; hob += reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(hob)->HobLength) {
    types.push_back(reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(hob)->HobType);
    if (types.back() == EFI_HOB_TYPE_END_OF_HOB_LIST) break;
  }
  EXPECT_EQ(types, (std::vector<UINT16>{EFI_HOB_TYPE_HANDOFF, 4, 4, EFI_HOB_TYPE_END_OF_HOB_LIST}));
  EXPECT_EQ(machine().Pei().CreatedHobs().size(), 2u);

  VOID* hob = nullptr;
  EXPECT_EQ(Table()->CreateHob(Services(), 4, 4, &hob), EFI_INVALID_PARAMETER) << "shorter than a header";
  unsigned created = 0;
  while (Table()->CreateHob(Services(), 4, 0xFFF0, &hob) == EFI_SUCCESS) ++created;
  EXPECT_EQ(created, 0u) << "the 64 KiB list holds no HOB of 64 KiB more";
  while (Table()->CreateHob(Services(), 4, 0x1000, &hob) == EFI_SUCCESS) ++created;
  EXPECT_EQ(created, 15u);
}

TEST_F(PeiCoreTest, PagesComeFromPermanentMemoryAndFaultsCanBeInjected) {
  EFI_PHYSICAL_ADDRESS address = 0;
  EXPECT_EQ(Table()->AllocatePages(Services(), EfiBootServicesData, 16, &address), EFI_OUT_OF_RESOURCES)
      << "no permanent memory yet";
  machine().Pei().InstallPermanentMemory(0x7C000000, 0x3000000);
  ASSERT_EQ(Table()->AllocatePages(Services(), EfiBootServicesData, 16, &address), EFI_SUCCESS);
  EXPECT_EQ(address, 0x7EFF0000u);
  ASSERT_EQ(Table()->AllocatePages(Services(), EfiBootServicesData, 1, &address), EFI_SUCCESS);
  EXPECT_EQ(address, 0x7EFEF000u);
  EXPECT_EQ(Table()->AllocatePages(Services(), EfiBootServicesData, 0x4000, &address), EFI_OUT_OF_RESOURCES);

  machine().Pei().FailCall(PeiService::AllocatePool, 2, EFI_OUT_OF_RESOURCES);
  machine().Pei().FailCall(PeiService::AllocatePages, 5, EFI_DEVICE_ERROR);  // the fifth call, counted from the first
  VOID* buffer = nullptr;
  EXPECT_EQ(Table()->AllocatePool(Services(), 12, &buffer), EFI_SUCCESS);
  EXPECT_EQ(Table()->AllocatePool(Services(), 12, &buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Table()->AllocatePool(Services(), 12, &buffer), EFI_SUCCESS);
  EXPECT_EQ(Table()->AllocatePool(Services(), 0x10000, &buffer), EFI_OUT_OF_RESOURCES) << "pool comes from a HOB";
  EXPECT_EQ(Table()->AllocatePages(Services(), EfiBootServicesData, 1, &address), EFI_DEVICE_ERROR);
}

TEST_F(PeiCoreTest, VariablePpiReadsThePlatformsVariablesAndForeignTablesAreReported) {
  machine().Uefi().SetVariable(u"Setup", gSetupVariableGuid, 7, {1, 2, 3});
  EFI_PEI_READ_ONLY_VARIABLE2_PPI* variables = machine().Pei().ReadOnlyVariablePpi();
  UINT8 data[8] = {};
  UINTN size = sizeof(data);
  ASSERT_EQ(variables->GetVariable(variables, u"Setup", &gSetupVariableGuid, nullptr, &size, data), EFI_SUCCESS);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(data[2], 3);

  const EFI_PEI_SERVICES* copy = Table();
  VOID* ppi = nullptr;
  EXPECT_EQ(Table()->LocatePpi(&copy, &kAlpha, 0, nullptr, &ppi), EFI_INVALID_PARAMETER);
  ASSERT_EQ(machine().Errors().Entries().size(), 1u);
  EXPECT_EQ(machine().Errors().Entries()[0].component, "pei");
  checked_.ExpectSimulatorErrors();
}

// What PEI code that was not handed the table does: the word below the IDT's base.
TEST_F(PeiCoreTest, ServicesPointerLiesBelowTheInterruptDescriptorTable) {
  IA32_DESCRIPTOR idtr{};
  AsmReadIdtr(&idtr);
  EXPECT_EQ(idtr.Limit, 0x7FF);
  const auto* services = *reinterpret_cast<const EFI_PEI_SERVICES***>(idtr.Base - sizeof(UINTN));
  EXPECT_EQ(services, Services());
  EXPECT_EQ((*services)->Hdr.Signature, PEI_SERVICES_SIGNATURE);
}

}  // namespace
}  // namespace sim::testing
