#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "firmware/guid.h"
#include "firmware/injected_faults.h"
#include "firmware/uefi_core.h"
#include "machine/simulator_errors.h"
#include "hardware_access.h"
#include "pei_services.h"

namespace sim {

enum class PeiService { InstallPpi, NotifyPpi, CreateHob, AllocatePages, AllocatePool };
const char* PeiServiceName(PeiService service);

// Who put a PPI in the database: the core itself, the platform (the other modules and the
// simulator's peers), or firmware through the InstallPpi service.
enum class PpiSource { Core, Platform, Firmware };

struct PpiInstallation {
  EFI_GUID guid;
  const EFI_PEI_PPI_DESCRIPTOR* descriptor;
  void* ppi;
  PpiSource source = PpiSource::Firmware;
};

// Pages the core handed out, and to whom.
struct PageAllocation {
  EFI_MEMORY_TYPE type;
  uint64_t pages;
  EFI_PHYSICAL_ADDRESS address;
  PpiSource source;
};

// "EfiBootServicesData", ...: the UEFI name of a memory type.
const char* MemoryTypeName(EFI_MEMORY_TYPE type);

// One notification the core ran, and for which PPI.
struct PeiNotifyRun {
  EFI_GUID guid;
  EFI_PEIM_NOTIFY_ENTRY_POINT notify;
  void* ppi;
  bool dispatch;  // a dispatch-type notification, run at a dispatch point
};

// The PEI core: the PEI services table a PEIM is handed, the PPI database with callback and dispatch
// notifications, the HOB list, pages from permanent memory and pool, and the read-only variable PPI
// over the platform's variable store.
//
// A callback notification runs as soon as a matching PPI is installed or reinstalled, before the
// installing service returns. One registered for a PPI that is already installed runs at once for
// each installed instance, before NotifyPpi returns. A dispatch notification runs at the
// dispatcher's next step (DispatchNotifications), once for each matching installation since.
class PeiCore {
 public:
  PeiCore(UefiCore& variables, CostLedger& costs, SimulatorErrorLog& errors);
  PeiCore(const PeiCore&) = delete;
  PeiCore& operator=(const PeiCore&) = delete;

  // What a PEIM's entry point is given.
  const EFI_PEI_SERVICES** Services() { return &services_pointer_; }
  EFI_PEI_READ_ONLY_VARIABLE2_PPI* ReadOnlyVariablePpi() { return &variable_ppi_; }
  // A core without variable services: the PPI is not in the database (before any PEIM runs).
  void RemoveReadOnlyVariablePpi();

  // The interrupt descriptor table the processor runs PEI with. As the PI specification lays down for
  // IA-32, the pointer-sized word just below its base holds the PEI services table pointer, which is
  // how PEI code that was not handed the table finds it.
  IA32_DESCRIPTOR InterruptDescriptorTable() const;

  // Installs a PPI of the platform (another module's) under a descriptor the core keeps.
  EFI_STATUS InstallPlatformPpi(const EFI_GUID& guid, void* ppi);

  // Permanent memory, from which AllocatePages takes pages top-down; without it, it fails.
  void InstallPermanentMemory(uint64_t base, uint64_t size);
  // Makes the `call_number`th call (from 1) of `service` fail with `status`.
  void FailCall(PeiService service, unsigned call_number, EFI_STATUS status);
  // How often firmware has called `service` so far.
  unsigned ServiceCalls(PeiService service) const { return injected_faults_.Calls(service); }
  // Runs the dispatch notifications due, as the dispatcher does between PEIMs.
  void DispatchNotifications();

  const std::vector<PpiInstallation>& Installations() const { return installations_; }
  const std::vector<PeiNotifyRun>& NotifyRuns() const { return notify_runs_; }
  // The HOBs created by PEIMs, in order (the handoff HOB and the end are not among them).
  std::vector<const EFI_HOB_GENERIC_HEADER*> CreatedHobs() const;
  // The length the creator asked for; HobLength is that rounded up to 8 bytes.
  UINT16 RequestedLength(const EFI_HOB_GENERIC_HEADER* hob) const;

  // The services behind the trampolines; `services` is what the caller passed in.
  bool IsOwnServices(const EFI_PEI_SERVICES** services);
  std::optional<EFI_STATUS> TakeInjectedFault(PeiService service);
  EFI_STATUS InstallPpi(const EFI_PEI_PPI_DESCRIPTOR* list);
  EFI_STATUS ReInstallPpi(const EFI_PEI_PPI_DESCRIPTOR* old_ppi, const EFI_PEI_PPI_DESCRIPTOR* new_ppi);
  EFI_STATUS LocatePpi(const EFI_GUID* guid, UINTN instance, EFI_PEI_PPI_DESCRIPTOR** descriptor, VOID** ppi);
  EFI_STATUS NotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR* list);
  EFI_STATUS GetHobList(VOID** hob_list);
  EFI_STATUS CreateHob(UINT16 type, UINT16 length, VOID** hob);
  // Firmware's calls come through the services table; the platform's own modules call it directly.
  EFI_STATUS AllocatePages(EFI_MEMORY_TYPE type, UINTN pages, EFI_PHYSICAL_ADDRESS* memory,
                           PpiSource source = PpiSource::Platform);
  const std::vector<PageAllocation>& PageAllocations() const { return page_allocations_; }
  EFI_STATUS AllocatePool(UINTN size, VOID** buffer);
  EFI_STATUS GetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* size, VOID* data);

 private:
  static constexpr size_t kHobListSize = 64 * 1024;
  // A list longer than this has lost its terminator.
  static constexpr size_t kMaxListLength = 64;

  void RunCallbacks(const EFI_GUID& guid, void* ppi);
  void Notify(const EFI_PEI_NOTIFY_DESCRIPTOR* descriptor, void* ppi);
  void RunNotify(const EFI_PEI_NOTIFY_DESCRIPTOR* descriptor, void* ppi, bool dispatch);
  EFI_HOB_GENERIC_HEADER* EndOfHobList();

  UefiCore& variables_;
  CostLedger& costs_;
  SimulatorErrorLog& errors_;
  EFI_PEI_SERVICES services_{};
  const EFI_PEI_SERVICES* services_pointer_ = &services_;
  EFI_PEI_READ_ONLY_VARIABLE2_PPI variable_ppi_{};
  EFI_PEI_PPI_DESCRIPTOR variable_descriptor_{};
  std::vector<PpiInstallation> installations_;
  std::vector<PageAllocation> page_allocations_;
  std::vector<const EFI_PEI_NOTIFY_DESCRIPTOR*> notifications_;
  std::vector<std::pair<const EFI_PEI_NOTIFY_DESCRIPTOR*, void*>> due_dispatches_;
  std::vector<PeiNotifyRun> notify_runs_;
  std::unique_ptr<uint64_t[]> hob_storage_;
  // The services pointer, then 256 interrupt gates of 8 bytes (never taken in the simulation).
  std::unique_ptr<UINTN[]> interrupt_table_;
  std::vector<std::unique_ptr<uint64_t[]>> pool_;
  std::map<const void*, UINT16> requested_lengths_;
  std::deque<EFI_PEI_PPI_DESCRIPTOR> platform_descriptors_;
  PpiSource installing_source_ = PpiSource::Firmware;
  std::deque<EFI_GUID> platform_guids_;
  std::optional<std::pair<uint64_t, uint64_t>> permanent_memory_;  // base, size
  uint64_t pages_top_ = 0;
  InjectedFaults<PeiService> injected_faults_;
};

}  // namespace sim
