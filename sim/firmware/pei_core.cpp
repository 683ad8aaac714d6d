#include "firmware/pei_core.h"

#include <cstring>
#include <iterator>

#include "active_machine.h"
#include "board_guids.h"
#include "machine.h"
#include "util/hex.h"

namespace sim {
namespace {

constexpr uint64_t kPageSize = 4096;
constexpr size_t kInterruptGates = 256;
constexpr size_t kGateSize = 8;
// PEI pool comes out of HOBs, whose length is 16 bits.
constexpr UINTN kMaxPoolAllocation = 0xFFF0 - sizeof(EFI_HOB_GENERIC_HEADER);

PeiCore& Core() { return ActiveMachine::Current().Pei(); }

// Every service first checks that it was handed the table's own pointer, as a PEIM must pass it on.
template <typename Call>
EFI_STATUS Checked(const EFI_PEI_SERVICES** services, Call call) {
  PeiCore& core = Core();
  if (!core.IsOwnServices(services)) return EFI_INVALID_PARAMETER;
  return call(core);
}

EFI_STATUS EFIAPI InstallPpiService(const EFI_PEI_SERVICES** services, const EFI_PEI_PPI_DESCRIPTOR* list) {
  return Checked(services, [&](PeiCore& core) {
    if (auto fault = core.TakeInjectedFault(PeiService::InstallPpi)) return *fault;
    return core.InstallPpi(list);
  });
}

EFI_STATUS EFIAPI ReInstallPpiService(const EFI_PEI_SERVICES** services, const EFI_PEI_PPI_DESCRIPTOR* old_ppi,
                                      const EFI_PEI_PPI_DESCRIPTOR* new_ppi) {
  return Checked(services, [&](PeiCore& core) { return core.ReInstallPpi(old_ppi, new_ppi); });
}

EFI_STATUS EFIAPI LocatePpiService(const EFI_PEI_SERVICES** services, const EFI_GUID* guid, UINTN instance,
                                   EFI_PEI_PPI_DESCRIPTOR** descriptor, VOID** ppi) {
  return Checked(services, [&](PeiCore& core) { return core.LocatePpi(guid, instance, descriptor, ppi); });
}

EFI_STATUS EFIAPI NotifyPpiService(const EFI_PEI_SERVICES** services, const EFI_PEI_NOTIFY_DESCRIPTOR* list) {
  return Checked(services, [&](PeiCore& core) {
    if (auto fault = core.TakeInjectedFault(PeiService::NotifyPpi)) return *fault;
    return core.NotifyPpi(list);
  });
}

EFI_STATUS EFIAPI GetHobListService(const EFI_PEI_SERVICES** services, VOID** hob_list) {
  return Checked(services, [&](PeiCore& core) { return core.GetHobList(hob_list); });
}

EFI_STATUS EFIAPI CreateHobService(const EFI_PEI_SERVICES** services, UINT16 type, UINT16 length, VOID** hob) {
  return Checked(services, [&](PeiCore& core) {
    if (auto fault = core.TakeInjectedFault(PeiService::CreateHob)) return *fault;
    return core.CreateHob(type, length, hob);
  });
}

EFI_STATUS EFIAPI AllocatePagesService(const EFI_PEI_SERVICES** services, EFI_MEMORY_TYPE type, UINTN pages,
                                       EFI_PHYSICAL_ADDRESS* memory) {
  return Checked(services, [&](PeiCore& core) {
    if (auto fault = core.TakeInjectedFault(PeiService::AllocatePages)) return *fault;
    return core.AllocatePages(type, pages, memory, PpiSource::Firmware);
  });
}

EFI_STATUS EFIAPI AllocatePoolService(const EFI_PEI_SERVICES** services, UINTN size, VOID** buffer) {
  return Checked(services, [&](PeiCore& core) {
    if (auto fault = core.TakeInjectedFault(PeiService::AllocatePool)) return *fault;
    return core.AllocatePool(size, buffer);
  });
}

EFI_STATUS EFIAPI GetVariableService(const EFI_PEI_READ_ONLY_VARIABLE2_PPI* self, const CHAR16* name,
                                     const EFI_GUID* guid, UINT32* attributes, UINTN* size, VOID* data) {
  PeiCore& core = Core();
  if (self != core.ReadOnlyVariablePpi()) {
    ActiveMachine::Current().Errors().Report("pei", "GetVariable called with a This that is not the variable PPI");
    return EFI_INVALID_PARAMETER;
  }
  return core.GetVariable(name, guid, attributes, size, data);
}

}  // namespace

PeiCore::PeiCore(UefiCore& variables, CostLedger& costs, SimulatorErrorLog& errors)
    : variables_(variables),
      costs_(costs),
      errors_(errors),
      hob_storage_(std::make_unique<uint64_t[]>(kHobListSize / 8)),
      interrupt_table_(std::make_unique<UINTN[]>(1 + kInterruptGates * kGateSize / sizeof(UINTN))) {
  interrupt_table_[0] = reinterpret_cast<UINTN>(&services_pointer_);
  services_.Hdr.Signature = PEI_SERVICES_SIGNATURE;
  services_.Hdr.HeaderSize = sizeof(services_);
  services_.InstallPpi = InstallPpiService;
  services_.ReInstallPpi = ReInstallPpiService;
  services_.LocatePpi = LocatePpiService;
  services_.NotifyPpi = NotifyPpiService;
  services_.GetHobList = GetHobListService;
  services_.CreateHob = CreateHobService;
  services_.AllocatePages = AllocatePagesService;
  services_.AllocatePool = AllocatePoolService;
  variable_ppi_.GetVariable = GetVariableService;

  // The list starts with the handoff HOB and ends with the end-of-list HOB.
  auto* bytes = reinterpret_cast<uint8_t*>(hob_storage_.get());
  constexpr UINT16 kHandoffLength = 56;
  auto* handoff = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(bytes);
  *handoff = {EFI_HOB_TYPE_HANDOFF, kHandoffLength, 0};
  *reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(bytes + kHandoffLength) = {EFI_HOB_TYPE_END_OF_HOB_LIST,
                                                                         sizeof(EFI_HOB_GENERIC_HEADER), 0};

  // The variable PPI is the core's own, there from the start.
  variable_descriptor_ = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gReadOnlyVariablePpiGuid,
                          &variable_ppi_};
  installations_.push_back({gReadOnlyVariablePpiGuid, &variable_descriptor_, &variable_ppi_, PpiSource::Core});
}

const char* MemoryTypeName(EFI_MEMORY_TYPE type) {
  static constexpr const char* kNames[] = {
      "EfiReservedMemoryType", "EfiLoaderCode",         "EfiLoaderData",      "EfiBootServicesCode",
      "EfiBootServicesData",   "EfiRuntimeServicesCode", "EfiRuntimeServicesData", "EfiConventionalMemory",
      "EfiUnusableMemory",     "EfiACPIReclaimMemory",  "EfiACPIMemoryNVS",   "EfiMemoryMappedIO",
      "EfiMemoryMappedIOPortSpace", "EfiPalCode",        "EfiPersistentMemory"};
  static_assert(std::size(kNames) == EfiMaxMemoryType);
  return type < EfiMaxMemoryType ? kNames[type] : "an invalid memory type";
}

const char* PeiServiceName(PeiService service) {
  switch (service) {
    case PeiService::InstallPpi: return "InstallPpi";
    case PeiService::NotifyPpi: return "NotifyPpi";
    case PeiService::CreateHob: return "CreateHob";
    case PeiService::AllocatePages: return "AllocatePages";
    case PeiService::AllocatePool: return "AllocatePool";
  }
  return "?";
}

IA32_DESCRIPTOR PeiCore::InterruptDescriptorTable() const {
  return {static_cast<UINT16>(kInterruptGates * kGateSize - 1), reinterpret_cast<UINTN>(&interrupt_table_[1])};
}

bool PeiCore::IsOwnServices(const EFI_PEI_SERVICES** services) {
  if (services == &services_pointer_) return true;
  errors_.Report("pei", "a PEI service was called with a PEI services pointer that is not the core's");
  return false;
}

std::optional<EFI_STATUS> PeiCore::TakeInjectedFault(PeiService service) { return injected_faults_.Take(service); }

void PeiCore::FailCall(PeiService service, unsigned call_number, EFI_STATUS status) {
  injected_faults_.FailCall(service, call_number, status);
}

EFI_STATUS PeiCore::InstallPlatformPpi(const EFI_GUID& guid, void* ppi) {
  const EFI_GUID* stored = &platform_guids_.emplace_back(guid);
  installing_source_ = PpiSource::Platform;
  const EFI_STATUS status = InstallPpi(&platform_descriptors_.emplace_back(
      EFI_PEI_PPI_DESCRIPTOR{EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, stored, ppi}));
  installing_source_ = PpiSource::Firmware;
  return status;
}

void PeiCore::InstallPermanentMemory(uint64_t base, uint64_t size) {
  permanent_memory_ = std::make_pair(base, size);
  pages_top_ = (base + size) & ~(kPageSize - 1);
}

EFI_STATUS PeiCore::InstallPpi(const EFI_PEI_PPI_DESCRIPTOR* list) {
  if (list == nullptr) return EFI_INVALID_PARAMETER;
  // Checked whole before anything is installed, so a bad list installs nothing.
  size_t count = 0;
  for (;; ++count) {
    if (count == kMaxListLength) {
      errors_.Report("pei", "InstallPpi was given a list of more than " + std::to_string(kMaxListLength) +
                                " descriptors: its last lacks EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST");
      return EFI_INVALID_PARAMETER;
    }
    const EFI_PEI_PPI_DESCRIPTOR& descriptor = list[count];
    if ((descriptor.Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0 || descriptor.Guid == nullptr) return EFI_INVALID_PARAMETER;
    if ((descriptor.Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) break;
  }
  for (size_t index = 0; index <= count; ++index) {
    installations_.push_back({*list[index].Guid, &list[index], list[index].Ppi, installing_source_});
  }
  for (size_t index = 0; index <= count; ++index) RunCallbacks(*list[index].Guid, list[index].Ppi);
  return EFI_SUCCESS;
}

EFI_STATUS PeiCore::ReInstallPpi(const EFI_PEI_PPI_DESCRIPTOR* old_ppi, const EFI_PEI_PPI_DESCRIPTOR* new_ppi) {
  if (old_ppi == nullptr || new_ppi == nullptr || new_ppi->Guid == nullptr ||
      (new_ppi->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  for (PpiInstallation& installation : installations_) {
    if (installation.descriptor != old_ppi) continue;
    installation = {*new_ppi->Guid, new_ppi, new_ppi->Ppi, installing_source_};
    RunCallbacks(*new_ppi->Guid, new_ppi->Ppi);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS PeiCore::LocatePpi(const EFI_GUID* guid, UINTN instance, EFI_PEI_PPI_DESCRIPTOR** descriptor, VOID** ppi) {
  if (guid == nullptr || ppi == nullptr) return EFI_INVALID_PARAMETER;
  UINTN seen = 0;
  for (const PpiInstallation& installation : installations_) {
    if (!(installation.guid == *guid)) continue;
    if (seen++ != instance) continue;
    if (descriptor != nullptr) *descriptor = const_cast<EFI_PEI_PPI_DESCRIPTOR*>(installation.descriptor);
    *ppi = installation.ppi;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS PeiCore::NotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR* list) {
  if (list == nullptr) return EFI_INVALID_PARAMETER;
  size_t count = 0;
  for (;; ++count) {
    if (count == kMaxListLength) {
      errors_.Report("pei", "NotifyPpi was given a list of more than " + std::to_string(kMaxListLength) +
                                " descriptors: its last lacks EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST");
      return EFI_INVALID_PARAMETER;
    }
    const EFI_PEI_NOTIFY_DESCRIPTOR& descriptor = list[count];
    if ((descriptor.Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES) == 0 || descriptor.Guid == nullptr ||
        descriptor.Notify == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if ((descriptor.Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) break;
  }
  const std::vector<PpiInstallation> installed = installations_;
  for (size_t index = 0; index <= count; ++index) {
    const EFI_PEI_NOTIFY_DESCRIPTOR* descriptor = &list[index];
    notifications_.push_back(descriptor);
    for (const PpiInstallation& installation : installed) {
      if (installation.guid == *descriptor->Guid) Notify(descriptor, installation.ppi);
    }
  }
  return EFI_SUCCESS;
}

void PeiCore::RunCallbacks(const EFI_GUID& guid, void* ppi) {
  const std::vector<const EFI_PEI_NOTIFY_DESCRIPTOR*> registered = notifications_;
  for (const EFI_PEI_NOTIFY_DESCRIPTOR* descriptor : registered) {
    if (*descriptor->Guid == guid) Notify(descriptor, ppi);
  }
}

// A callback runs now; a dispatch notification waits for the dispatcher's next step.
void PeiCore::Notify(const EFI_PEI_NOTIFY_DESCRIPTOR* descriptor, void* ppi) {
  if ((descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) != 0) {
    RunNotify(descriptor, ppi, false);
  } else {
    due_dispatches_.emplace_back(descriptor, ppi);
  }
}

void PeiCore::RunNotify(const EFI_PEI_NOTIFY_DESCRIPTOR* descriptor, void* ppi, bool dispatch) {
  notify_runs_.push_back({*descriptor->Guid, descriptor->Notify, ppi, dispatch});
  const CostLedger::FirmwareCall call(costs_, reinterpret_cast<const void*>(descriptor->Notify), "PPI notification");
  descriptor->Notify(const_cast<EFI_PEI_SERVICES**>(Services()), const_cast<EFI_PEI_NOTIFY_DESCRIPTOR*>(descriptor), ppi);
}

void PeiCore::DispatchNotifications() {
  while (!due_dispatches_.empty()) {
    const auto [descriptor, ppi] = due_dispatches_.front();
    due_dispatches_.erase(due_dispatches_.begin());
    RunNotify(descriptor, ppi, true);
  }
}

EFI_HOB_GENERIC_HEADER* PeiCore::EndOfHobList() {
  auto* bytes = reinterpret_cast<uint8_t*>(hob_storage_.get());
  size_t offset = 0;
  for (;;) {
    auto* header = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(bytes + offset);
    if (header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) return header;
    offset += header->HobLength;
  }
}

std::vector<const EFI_HOB_GENERIC_HEADER*> PeiCore::CreatedHobs() const {
  std::vector<const EFI_HOB_GENERIC_HEADER*> hobs;
  const auto* bytes = reinterpret_cast<const uint8_t*>(hob_storage_.get());
  size_t offset = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(bytes)->HobLength;  // past the handoff HOB
  for (;;) {
    const auto* header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(bytes + offset);
    if (header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) return hobs;
    hobs.push_back(header);
    offset += header->HobLength;
  }
}

EFI_STATUS PeiCore::GetHobList(VOID** hob_list) {
  if (hob_list == nullptr) return EFI_INVALID_PARAMETER;
  *hob_list = hob_storage_.get();
  return EFI_SUCCESS;
}

// HOBs are 8-byte aligned: a length is rounded up, and the new HOB takes the end HOB's place.
EFI_STATUS PeiCore::CreateHob(UINT16 type, UINT16 length, VOID** hob) {
  if (hob == nullptr || length < sizeof(EFI_HOB_GENERIC_HEADER) || type == EFI_HOB_TYPE_END_OF_HOB_LIST) {
    return EFI_INVALID_PARAMETER;
  }
  const size_t rounded = (size_t{length} + 7) & ~size_t{7};
  if (rounded > 0xFFF8) return EFI_OUT_OF_RESOURCES;
  EFI_HOB_GENERIC_HEADER* end = EndOfHobList();
  auto* bytes = reinterpret_cast<uint8_t*>(end);
  const size_t used = static_cast<size_t>(bytes - reinterpret_cast<uint8_t*>(hob_storage_.get()));
  if (used + rounded + sizeof(EFI_HOB_GENERIC_HEADER) > kHobListSize) return EFI_OUT_OF_RESOURCES;
  std::memset(bytes, 0, rounded);
  *end = {type, static_cast<UINT16>(rounded), 0};
  *reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(bytes + rounded) = {EFI_HOB_TYPE_END_OF_HOB_LIST,
                                                                  sizeof(EFI_HOB_GENERIC_HEADER), 0};
  requested_lengths_[bytes] = length;
  *hob = bytes;
  return EFI_SUCCESS;
}

UINT16 PeiCore::RequestedLength(const EFI_HOB_GENERIC_HEADER* hob) const {
  const auto found = requested_lengths_.find(hob);
  return found == requested_lengths_.end() ? hob->HobLength : found->second;
}

void PeiCore::RemoveReadOnlyVariablePpi() {
  std::erase_if(installations_, [this](const PpiInstallation& installation) { return installation.ppi == &variable_ppi_; });
}

EFI_STATUS PeiCore::AllocatePages(EFI_MEMORY_TYPE type, UINTN pages, EFI_PHYSICAL_ADDRESS* memory, PpiSource source) {
  if (memory == nullptr || type >= EfiMaxMemoryType) return EFI_INVALID_PARAMETER;
  if (!permanent_memory_) return EFI_OUT_OF_RESOURCES;  // before permanent memory there are no pages
  const uint64_t bytes = uint64_t{pages} * kPageSize;
  if (pages == 0 || bytes / kPageSize != pages || pages_top_ - permanent_memory_->first < bytes) {
    return EFI_OUT_OF_RESOURCES;
  }
  pages_top_ -= bytes;
  *memory = pages_top_;
  page_allocations_.push_back({type, pages, pages_top_, source});
  return EFI_SUCCESS;
}

EFI_STATUS PeiCore::AllocatePool(UINTN size, VOID** buffer) {
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (size > kMaxPoolAllocation) return EFI_OUT_OF_RESOURCES;
  pool_.push_back(std::make_unique<uint64_t[]>((size + 7) / 8 + 1));
  *buffer = pool_.back().get();
  return EFI_SUCCESS;
}

EFI_STATUS PeiCore::GetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* size, VOID* data) {
  return variables_.GetVariable(name, guid, attributes, size, data);
}

}  // namespace sim
