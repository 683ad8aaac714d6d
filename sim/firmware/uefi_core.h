#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firmware/guid.h"
#include "firmware/injected_faults.h"
#include "machine/cost_ledger.h"
#include "machine/simulator_errors.h"
#include "machine/virtual_clock.h"
#include "uefi_system_table.h"

namespace sim {

// Services whose calls through the service tables can be made to fail, to exercise firmware's
// failure paths.
enum class BootService { CreateEvent, CreateEventEx, InstallProtocolInterface, RegisterProtocolNotify, AllocatePool };

struct EventRecord {
  uint64_t id = 0;
  EFI_EVENT handle = nullptr;
  uint32_t type = 0;
  EFI_TPL notify_tpl = 0;
  EFI_EVENT_NOTIFY notify_function = nullptr;
  void* notify_context = nullptr;
  std::optional<EFI_GUID> group;
  std::vector<EFI_GUID> watched_protocols;  // from RegisterProtocolNotify
  uint64_t created_us = 0;
  bool queued = false;
  bool closed = false;
  unsigned notify_runs = 0;
};

struct NotifyRun {
  uint64_t event_id;
  EFI_EVENT_NOTIFY function;
  EFI_TPL tpl;
  uint64_t time_us;
};

struct ProtocolInstallation {
  EFI_HANDLE handle;
  EFI_GUID protocol;
  void* interface;
  uint64_t time_us;
  bool created_handle = false;  // the caller passed a null handle and this call made one
};

struct VariableRead {
  std::u16string name;
  EFI_GUID vendor;
  EFI_STATUS status;
  uint64_t size_in;
  uint64_t size_out;
};

// The DXE core as far as the board's firmware uses it: protocol database, events with TPL-ordered
// notification, variables, pool memory and Stall on the virtual clock. Notifications are queued when
// an event is signalled and run, at their TPL, once the signalling service has done its own work and
// only while the current TPL is below theirs; so a callback never interrupts one at its own level.
class UefiCore {
 public:
  UefiCore(VirtualClock& clock, CostLedger& costs, SimulatorErrorLog& errors);
  ~UefiCore();
  UefiCore(const UefiCore&) = delete;
  UefiCore& operator=(const UefiCore&) = delete;

  EFI_SYSTEM_TABLE* SystemTable() { return &system_table_; }

  // Boot services, as the service table reaches them.
  EFI_TPL RaiseTpl(EFI_TPL new_tpl);
  void RestoreTpl(EFI_TPL old_tpl);
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE pool_type, UINTN size, VOID** buffer);
  EFI_STATUS FreePool(VOID* buffer);
  EFI_STATUS CreateEvent(UINT32 type, EFI_TPL notify_tpl, EFI_EVENT_NOTIFY function, const VOID* context,
                         const EFI_GUID* group, EFI_EVENT* event);
  EFI_STATUS SignalEvent(EFI_EVENT event);
  EFI_STATUS CloseEvent(EFI_EVENT event);
  EFI_STATUS InstallProtocolInterface(EFI_HANDLE* handle, const EFI_GUID* protocol, EFI_INTERFACE_TYPE type,
                                      VOID* interface);
  EFI_STATUS ReinstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol, VOID* old_interface,
                                        VOID* new_interface);
  EFI_STATUS UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol, VOID* interface);
  EFI_STATUS HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface);
  // Whether the handle carries the protocol (for reports; firmware asks through HandleProtocol).
  bool HandleHolds(EFI_HANDLE handle, const EFI_GUID& protocol) const;
  EFI_STATUS RegisterProtocolNotify(const EFI_GUID* protocol, EFI_EVENT event, VOID** registration);
  EFI_STATUS LocateProtocol(const EFI_GUID* protocol, VOID* registration, VOID** interface);
  EFI_STATUS Stall(UINTN microseconds);
  // Runtime services.
  EFI_STATUS GetVariable(const CHAR16* name, const EFI_GUID* vendor, UINT32* attributes, UINTN* data_size,
                         VOID* data);

  // The platform's side.
  void SetVariable(std::u16string name, const EFI_GUID& vendor, uint32_t attributes, std::vector<uint8_t> data);
  // Signals every event of the group, as the core does for ready-to-boot.
  void SignalEventGroup(const EFI_GUID& group);
  // Installs on a new handle; a failure is the harness's bug and throws.
  EFI_HANDLE InstallProtocol(const EFI_GUID& protocol, void* interface);
  // Makes the `call_number`th call (from 1) of `service` through the service table fail with `status`.
  void FailCall(BootService service, unsigned call_number, EFI_STATUS status);
  std::optional<EFI_STATUS> TakeInjectedFault(BootService service);

  EFI_TPL CurrentTpl() const { return current_tpl_; }
  // Every event ever created, closed ones included, in creation order.
  const std::map<uint64_t, EventRecord>& Events() const { return events_; }
  const EventRecord* FindEvent(EFI_EVENT event) const;
  const std::vector<NotifyRun>& NotifyRuns() const { return notify_runs_; }
  const std::vector<ProtocolInstallation>& Installations() const { return installations_; }
  const std::vector<VariableRead>& VariableReads() const { return variable_reads_; }
  size_t OutstandingPoolAllocations() const { return pool_.size(); }

 private:
  struct HandleRecord {
    std::vector<std::pair<EFI_GUID, void*>> protocols;
  };
  struct Registration {
    EFI_GUID protocol;
    uint64_t event_id;
    std::vector<void*> pending_interfaces;  // installed since the last LocateProtocol with this key
  };
  struct Variable {
    uint32_t attributes;
    std::vector<uint8_t> data;
  };

  EventRecord* LiveEvent(EFI_EVENT event);
  static uint64_t EventId(EFI_EVENT event);
  // Tells the protocol's notification registrations of an interface that appeared.
  void NotifyRegistrations(const EFI_GUID& protocol, void* interface);
  void QueueNotify(EventRecord& event);
  void DispatchPendingNotifications();

  VirtualClock& clock_;
  CostLedger& costs_;
  SimulatorErrorLog& errors_;
  EFI_SYSTEM_TABLE system_table_{};
  EFI_BOOT_SERVICES boot_services_{};
  EFI_RUNTIME_SERVICES runtime_services_{};

  EFI_TPL current_tpl_ = TPL_APPLICATION;
  uint64_t next_id_ = 1;
  std::map<uint64_t, EventRecord> events_;
  std::vector<uint64_t> notify_queue_;  // event ids in signal order
  std::map<uintptr_t, HandleRecord> handles_;  // by handle value, which grows with creation
  std::map<uintptr_t, Registration> registrations_;
  std::map<std::u16string, std::map<EFI_GUID, Variable, GuidLess>> variables_;
  std::map<void*, std::unique_ptr<uint64_t[]>> pool_;
  InjectedFaults<BootService> injected_faults_;

  std::vector<NotifyRun> notify_runs_;
  std::vector<ProtocolInstallation> installations_;
  std::vector<VariableRead> variable_reads_;
};

std::string StatusName(EFI_STATUS status);
// For text meant to be read: success by its name, anything else as "0x800000000000000E EFI_NOT_FOUND".
std::string StatusText(EFI_STATUS status);
std::string StatusTextOfName(const std::string& name);
std::string TplName(EFI_TPL tpl);

}  // namespace sim
