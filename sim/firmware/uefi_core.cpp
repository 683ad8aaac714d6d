/*
 * Simulates the services a UEFI driver calls: task priority levels, pool, events, the handle and
 * protocol database, stalls and variables. Signalling an event or installing a protocol first puts
 * event ids in one queue, then DispatchPendingNotifications runs those whose level is above the
 * current TPL. RestoreTpl starts the same dispatch, so notifications held back at a high level run
 * once it drops. Protocol installations reach events through the registrations
 * RegisterProtocolNotify makes, and LocateProtocol hands the interfaces waiting there to the
 * notify function. Handles, events and registrations take their numbers from the same counter,
 * next_id_.
 */
#include "firmware/uefi_core.h"

#include <algorithm>
#include <cstring>

#include "firmware/uefi_service_table.h"
#include "util/hex.h"

namespace sim {
namespace {

// Handles, events and registration keys are opaque to firmware; distinct tags keep them apart.
constexpr uintptr_t kHandleTag = 0x4A000000;
// The tags lie 0x4000000 apart, which leaves room for 0x400000 ids of 16 bytes each before the
// values of one kind would run into the next.
constexpr uintptr_t kEventTag = 0x4E000000;
constexpr uintptr_t kRegistrationTag = 0x52000000;

// Event id 3 becomes 0x4E000000 + 0x30 = 0x4E000030. EventId reverses this sum, so the shift and
// the tag must change in both places together.
template <typename Pointer>
Pointer MakeOpaque(uintptr_t tag, uint64_t id) {
  return reinterpret_cast<Pointer>(tag + (static_cast<uintptr_t>(id) << 4));
}

// TPL_APPLICATION is refused because dispatch needs a level strictly above the current one: a
// notification at the lowest level could not run even when firmware is back at that level.
bool IsNotifyTpl(EFI_TPL tpl) { return tpl == TPL_CALLBACK || tpl == TPL_NOTIFY || tpl == TPL_HIGH_LEVEL; }

constexpr size_t kMaxVariableNameLength = 1024;

}  // namespace

// The system table points into this object's own members, so pointers firmware takes from it are
// valid only while this object lives.
UefiCore::UefiCore(VirtualClock& clock, CostLedger& costs, SimulatorErrorLog& errors)
    : clock_(clock), costs_(costs), errors_(errors) {
  FillServiceTables(boot_services_, runtime_services_);
  system_table_.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, 0x00020046, sizeof(EFI_SYSTEM_TABLE), 0, 0};
  system_table_.BootServices = &boot_services_;
  system_table_.RuntimeServices = &runtime_services_;
}

UefiCore::~UefiCore() = default;

// Returns the level to give back to RestoreTpl. A refused raise leaves the level alone and returns
// it, so the caller's matching restore changes nothing. No dispatch is needed, since raising the
// level can only hold more notifications back.
EFI_TPL UefiCore::RaiseTpl(EFI_TPL new_tpl) {
  const EFI_TPL old_tpl = current_tpl_;
  if (new_tpl < old_tpl || new_tpl > TPL_HIGH_LEVEL) {
    errors_.Report("uefi", "RaiseTPL to " + TplName(new_tpl) + " from " + TplName(old_tpl));
    return old_tpl;
  }
  current_tpl_ = new_tpl;
  return old_tpl;
}

// Lowering the level is what releases waiting notifications: an event of TPL_CALLBACK signalled at
// TPL_NOTIFY stays queued until firmware restores TPL_APPLICATION, and then runs before this call
// returns.
void UefiCore::RestoreTpl(EFI_TPL old_tpl) {
  if (old_tpl > current_tpl_) {
    errors_.Report("uefi", "RestoreTPL to " + TplName(old_tpl) + " from the lower " + TplName(current_tpl_));
    return;
  }
  current_tpl_ = old_tpl;
  DispatchPendingNotifications();
}

EFI_STATUS UefiCore::AllocatePool(EFI_MEMORY_TYPE pool_type, UINTN size, VOID** buffer) {
  // Types that describe free or persistent memory, and values past the enumeration, cannot be
  // asked for as pool.
  if (buffer == nullptr || pool_type >= EfiMaxMemoryType || pool_type == EfiConventionalMemory ||
      pool_type == EfiPersistentMemory) {
    return EFI_INVALID_PARAMETER;
  }
  // Pool memory is 8-byte aligned; a zero-byte request still gets a distinct buffer.
  auto storage = std::make_unique<uint64_t[]>(std::max<UINTN>(1, (size + 7) / 8));
  *buffer = storage.get();
  // The map owns the storage under the address firmware holds, so the buffer lives until FreePool
  // or until this object is destroyed.
  pool_.emplace(*buffer, std::move(storage));
  return EFI_SUCCESS;
}

// Only the exact start address of a live allocation is found; a pointer into the middle of a
// buffer is reported like a double free.
EFI_STATUS UefiCore::FreePool(VOID* buffer) {
  auto allocation = pool_.find(buffer);
  if (allocation == pool_.end()) {
    errors_.Report("uefi", "FreePool of " + Hex(reinterpret_cast<uintptr_t>(buffer)) +
                               ", which AllocatePool did not hand out or which was freed already");
    return EFI_INVALID_PARAMETER;
  }
  pool_.erase(allocation);
  return EFI_SUCCESS;
}

EFI_STATUS UefiCore::CreateEvent(UINT32 type, EFI_TPL notify_tpl, EFI_EVENT_NOTIFY function, const VOID* context,
                                 const EFI_GUID* group, EFI_EVENT* event) {
  constexpr UINT32 kKnownBits = EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL | 0x2;
  if (event == nullptr || (type & ~kKnownBits) != 0) return EFI_INVALID_PARAMETER;
  const bool notifies = (type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT)) != 0;
  // An event's function runs either on a signal or on a wait, so asking for both is refused.
  if ((type & EVT_NOTIFY_SIGNAL) && (type & EVT_NOTIFY_WAIT)) return EFI_INVALID_PARAMETER;
  if (notifies && (function == nullptr || !IsNotifyTpl(notify_tpl))) return EFI_INVALID_PARAMETER;
  if (group != nullptr && (type == EVT_SIGNAL_EXIT_BOOT_SERVICES || type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE)) {
    return EFI_INVALID_PARAMETER;
  }
  // Nothing on this board runs timers; no timer interrupt is modelled.
  if (type & EVT_TIMER) return EFI_UNSUPPORTED;

  EventRecord record;
  record.id = next_id_++;
  record.handle = MakeOpaque<EFI_EVENT>(kEventTag, record.id);
  record.type = type;
  record.notify_tpl = notify_tpl;
  // A function passed for a type that does not notify is dropped. QueueNotify tests the type, so
  // the null pointer stored here is not called.
  record.notify_function = notifies ? function : nullptr;
  record.notify_context = const_cast<VOID*>(context);
  if (group != nullptr) record.group = *group;
  record.created_us = clock_.NowMicroseconds();
  *event = record.handle;
  events_.emplace(record.id, std::move(record));
  return EFI_SUCCESS;
}

// Closed events stay in events_ as history, so being found is not enough: services that act on an
// event go through here and get null for a closed one. The handle comparison rejects values such
// as 0x4E000035, which EventId would also turn into id 3.
EventRecord* UefiCore::LiveEvent(EFI_EVENT event) {
  const auto found = events_.find(EventId(event));
  if (found == events_.end() || found->second.handle != event) return nullptr;
  return found->second.closed ? nullptr : &found->second;
}

// Unlike LiveEvent, this also returns closed events, so their record can still be read after
// CloseEvent.
const EventRecord* UefiCore::FindEvent(EFI_EVENT event) const {
  const auto found = events_.find(EventId(event));
  return found == events_.end() || found->second.handle != event ? nullptr : &found->second;
}

// An event's handle carries its id, so a lookup costs the same however many events were made; a
// value that is no event's handle gives an id the caller then finds no event under.
uint64_t UefiCore::EventId(EFI_EVENT event) {
  const auto value = reinterpret_cast<uintptr_t>(event);
  return value < kEventTag ? 0 : (value - kEventTag) >> 4;
}

// An event waits in the queue at most once: signalled twice before it can run, it runs once.
// Events without a signal notification are ignored, so callers need not check the type. The closed
// flag is not tested here, which is why callers must pass live events.
void UefiCore::QueueNotify(EventRecord& event) {
  if ((event.type & EVT_NOTIFY_SIGNAL) == 0 || event.queued) return;
  event.queued = true;
  notify_queue_.push_back(event.id);
}

EFI_STATUS UefiCore::SignalEvent(EFI_EVENT event) {
  EventRecord* record = LiveEvent(event);
  if (record == nullptr) return EFI_INVALID_PARAMETER;
  if (record->group) {
    // Signalling one member signals the whole group. Every member is queued before the dispatch
    // below, so they run by level and not in the order this loop meets them.
    const EFI_GUID group = *record->group;
    for (auto& [id, member] : events_) {
      if (!member.closed && member.group && *member.group == group) QueueNotify(member);
    }
  } else {
    QueueNotify(*record);
  }
  DispatchPendingNotifications();
  return EFI_SUCCESS;
}

// Signals a group without needing a member's handle; a group with no live member is no error.
void UefiCore::SignalEventGroup(const EFI_GUID& group) {
  for (auto& [id, member] : events_) {
    if (!member.closed && member.group && *member.group == group) QueueNotify(member);
  }
  DispatchPendingNotifications();
}

// The record is kept and only marked closed, but nothing may lead to it any more: both its queue
// entry and its protocol registrations go.
EFI_STATUS UefiCore::CloseEvent(EFI_EVENT event) {
  EventRecord* record = LiveEvent(event);
  if (record == nullptr) return EFI_INVALID_PARAMETER;
  record->closed = true;
  record->queued = false;
  std::erase(notify_queue_, record->id);
  // NotifyRegistrations queues the event of each matching registration without looking at the
  // closed flag, so a registration left here would make a closed event run again.
  std::erase_if(registrations_, [&](const auto& entry) { return entry.second.event_id == record->id; });
  return EFI_SUCCESS;
}

// Runs queued notifications until none is above the current level, searching afresh each time
// because a notify function may signal, close or create events. Such a call can enter here again:
// during a TPL_CALLBACK function a TPL_NOTIFY event runs nested at once, while another
// TPL_CALLBACK event waits for the outer loop.
void UefiCore::DispatchPendingNotifications() {
  for (;;) {
    // Highest TPL first; among equals, the order of signalling.
    auto next = notify_queue_.end();
    for (auto candidate = notify_queue_.begin(); candidate != notify_queue_.end(); ++candidate) {
      const EFI_TPL tpl = events_.at(*candidate).notify_tpl;
      // The strict comparison between candidates keeps the earliest signalled of equals. With A at
      // TPL_CALLBACK, then B and C at TPL_NOTIFY in the queue, firmware at TPL_APPLICATION sees B,
      // C, A.
      if (tpl > current_tpl_ && (next == notify_queue_.end() || tpl > events_.at(*next).notify_tpl)) next = candidate;
    }
    if (next == notify_queue_.end()) return;

    EventRecord& record = events_.at(*next);
    // The entry leaves the queue and the flag is cleared before the call, so a function that
    // signals its own event queues it for another run instead of being ignored.
    notify_queue_.erase(next);
    record.queued = false;
    ++record.notify_runs;
    notify_runs_.push_back({record.id, record.notify_function, record.notify_tpl, clock_.NowMicroseconds()});

    // The notify function may close its own event, so nothing of the record is used after the call.
    const EFI_TPL saved_tpl = current_tpl_;
    // The function runs at its event's level, which is what keeps equal and lower notifications
    // from interrupting it.
    current_tpl_ = record.notify_tpl;
    {
      const CostLedger::FirmwareCall call(costs_, reinterpret_cast<const void*>(record.notify_function), "event notification");
      record.notify_function(record.handle, record.notify_context);
    }
    // Puts back the level from before the call, even if the function raised the TPL and did not
    // restore it.
    current_tpl_ = saved_tpl;
  }
}

// A null *handle asks for a new handle; otherwise the protocol is added to an existing one, which
// may carry each protocol only once. The interface is in the database before anyone is notified,
// so a notify function can already locate it.
EFI_STATUS UefiCore::InstallProtocolInterface(EFI_HANDLE* handle, const EFI_GUID* protocol, EFI_INTERFACE_TYPE type,
                                              VOID* interface) {
  if (handle == nullptr || protocol == nullptr || type != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
  HandleRecord* record = nullptr;
  const bool created = *handle == nullptr;
  if (created) {
    const uint64_t id = next_id_++;
    const auto value = MakeOpaque<uintptr_t>(kHandleTag, id);
    record = &handles_[value];
    *handle = reinterpret_cast<EFI_HANDLE>(value);
  } else {
    auto existing = handles_.find(reinterpret_cast<uintptr_t>(*handle));
    if (existing == handles_.end()) return EFI_INVALID_PARAMETER;
    record = &existing->second;
    for (const auto& [guid, installed] : record->protocols) {
      if (guid == *protocol) return EFI_INVALID_PARAMETER;
    }
  }
  record->protocols.emplace_back(*protocol, interface);
  // Recorded before the dispatch, so installations made by notify functions appear after the one
  // that caused them.
  installations_.push_back({*handle, *protocol, interface, clock_.NowMicroseconds(), created});

  NotifyRegistrations(*protocol, interface);
  DispatchPendingNotifications();
  return EFI_SUCCESS;
}

// Adds the interface to each matching registration and queues its event, leaving the dispatch to
// the caller. Two installations at a high TPL give two pending interfaces but one run, so a notify
// function has to call LocateProtocol until it returns EFI_NOT_FOUND. The event lookup cannot
// fail, because CloseEvent removes the registrations of its event.
void UefiCore::NotifyRegistrations(const EFI_GUID& protocol, void* interface) {
  // Only registrations that exist now hear of this interface.
  for (auto& [key, registration] : registrations_) {
    if (registration.protocol == protocol) {
      registration.pending_interfaces.push_back(interface);
      QueueNotify(events_.at(registration.event_id));
    }
  }
}

EFI_STATUS UefiCore::ReinstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol, VOID* old_interface,
                                                VOID* new_interface) {
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  auto record = handles_.find(reinterpret_cast<uintptr_t>(handle));
  if (record == handles_.end()) return EFI_INVALID_PARAMETER;
  for (auto& [guid, installed] : record->second.protocols) {
    // The old interface must match as well as the GUID; a caller with an outdated pointer gets
    // EFI_NOT_FOUND and changes nothing.
    if (guid == *protocol && installed == old_interface) {
      installed = new_interface;
      // An old interface nobody has fetched yet must not be handed out after its replacement; the
      // new one takes its turn at the end of the pending list.
      for (auto& [key, registration] : registrations_) std::erase(registration.pending_interfaces, old_interface);
      installations_.push_back({handle, *protocol, new_interface, clock_.NowMicroseconds()});
      // A reinstallation is announced to the protocol's notifications like an installation.
      NotifyRegistrations(*protocol, new_interface);
      DispatchPendingNotifications();
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// Needs the GUID and the interface to match, and notifies no one. Handle values are not reused, so
// one that vanished with its last protocol is rejected as unknown afterwards.
EFI_STATUS UefiCore::UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol, VOID* interface) {
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  auto record = handles_.find(reinterpret_cast<uintptr_t>(handle));
  if (record == handles_.end()) return EFI_INVALID_PARAMETER;
  auto& protocols = record->second.protocols;
  for (auto entry = protocols.begin(); entry != protocols.end(); ++entry) {
    if (entry->first == *protocol && entry->second == interface) {
      protocols.erase(entry);
      for (auto& [key, registration] : registrations_) std::erase(registration.pending_interfaces, interface);
      // A handle that carries no protocol any more no longer exists.
      if (protocols.empty()) handles_.erase(record);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// The platform's own way to install on a new handle. Failure here means a wrong setup of the
// simulation, so it throws instead of returning a status.
EFI_HANDLE UefiCore::InstallProtocol(const EFI_GUID& protocol, void* interface) {
  EFI_HANDLE handle = nullptr;
  const EFI_STATUS status = InstallProtocolInterface(&handle, &protocol, EFI_NATIVE_INTERFACE, interface);
  if (EFI_ERROR(status)) {
    throw ConfigurationError("installing " + GuidName(protocol) + " failed with " + StatusName(status));
  }
  return handle;
}

// The two failures differ: an unknown handle gives EFI_INVALID_PARAMETER, a known handle without
// the protocol EFI_UNSUPPORTED. In both cases the caller's interface pointer has been set to null.
EFI_STATUS UefiCore::HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface) {
  if (protocol == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  *interface = nullptr;
  auto record = handles_.find(reinterpret_cast<uintptr_t>(handle));
  if (record == handles_.end()) return EFI_INVALID_PARAMETER;
  for (const auto& [guid, installed] : record->second.protocols) {
    if (guid == *protocol) {
      *interface = installed;
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

bool UefiCore::HandleHolds(EFI_HANDLE handle, const EFI_GUID& protocol) const {
  const auto record = handles_.find(reinterpret_cast<uintptr_t>(handle));
  if (record == handles_.end()) return false;
  for (const auto& [guid, installed] : record->second.protocols) {
    if (guid == protocol) return true;
  }
  return false;
}

// The registration starts with no pending interfaces, so instances installed earlier do not show
// up through it; they are found by LocateProtocol without a registration.
EFI_STATUS UefiCore::RegisterProtocolNotify(const EFI_GUID* protocol, EFI_EVENT event, VOID** registration) {
  if (protocol == nullptr || registration == nullptr) return EFI_INVALID_PARAMETER;
  EventRecord* record = LiveEvent(event);
  if (record == nullptr) return EFI_INVALID_PARAMETER;
  const uint64_t id = next_id_++;
  const auto key = MakeOpaque<uintptr_t>(kRegistrationTag, id);
  registrations_.emplace(key, Registration{*protocol, record->id, {}});
  record->watched_protocols.push_back(*protocol);
  *registration = reinterpret_cast<VOID*>(key);
  return EFI_SUCCESS;
}

EFI_STATUS UefiCore::LocateProtocol(const EFI_GUID* protocol, VOID* registration, VOID** interface) {
  if (protocol == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  *interface = nullptr;
  if (registration != nullptr) {
    // The next interface installed since the registration that has not been handed out yet.
    auto entry = registrations_.find(reinterpret_cast<uintptr_t>(registration));
    // An unknown registration and one with nothing left look the same to the caller.
    if (entry == registrations_.end() || entry->second.pending_interfaces.empty()) return EFI_NOT_FOUND;
    auto& pending = entry->second.pending_interfaces;
    *interface = pending.front();
    // Removing the interface is what moves the registration on; each registration has its own
    // list, so others still receive it.
    pending.erase(pending.begin());
    return EFI_SUCCESS;
  }
  // Without a registration the first match is returned, and repeated calls give the same one while
  // the database is unchanged.
  for (const auto& [value, record] : handles_) {
    for (const auto& [guid, installed] : record.protocols) {
      if (guid == *protocol) {
        *interface = installed;
        return EFI_SUCCESS;
      }
    }
  }
  return EFI_NOT_FOUND;
}

// No real time passes: the stall is added to the costs and the virtual clock jumps ahead. Queued
// notifications are not dispatched here.
EFI_STATUS UefiCore::Stall(UINTN microseconds) {
  costs_.CountStall(microseconds);
  clock_.Advance(microseconds);
  return EFI_SUCCESS;
}

// Replaces the value and attributes of an existing variable. Empty data stores an empty variable
// and does not delete it.
void UefiCore::SetVariable(std::u16string name, const EFI_GUID& vendor, uint32_t attributes,
                           std::vector<uint8_t> data) {
  variables_[std::move(name)][vendor] = Variable{attributes, std::move(data)};
}

// Supports the usual two calls: for a 4-byte variable and a size of 2, the first returns
// EFI_BUFFER_TOO_SMALL and sets the size to 4, and the second copies the data. Reads that get past
// the argument and name checks are logged, including those that find nothing.
EFI_STATUS UefiCore::GetVariable(const CHAR16* name, const EFI_GUID* vendor, UINT32* attributes, UINTN* data_size,
                                 VOID* data) {
  if (name == nullptr || vendor == nullptr || data_size == nullptr) return EFI_INVALID_PARAMETER;
  std::u16string key;
  while (name[key.size()] != 0) {
    // The terminator is tested first, so a name of exactly 1024 characters passes and the report
    // comes when a 1025th is met.
    if (key.size() == kMaxVariableNameLength) {
      errors_.Report("uefi", "GetVariable with a name of more than 1024 characters or no terminator");
      return EFI_INVALID_PARAMETER;
    }
    key.push_back(name[key.size()]);
  }
  VariableRead read{key, *vendor, EFI_NOT_FOUND, *data_size, *data_size};
  const Variable* variable = nullptr;
  if (auto by_name = variables_.find(key); by_name != variables_.end()) {
    if (auto by_vendor = by_name->second.find(*vendor); by_vendor != by_name->second.end()) {
      variable = &by_vendor->second;
    }
  }
  if (variable != nullptr) {
    const UINTN size = variable->data.size();
    // The size is checked before the pointer, so a null buffer is fine while only asking for the
    // size. With a large enough size, a null buffer is an error, even for an empty variable.
    if (*data_size < size) {
      read.status = EFI_BUFFER_TOO_SMALL;
    } else if (data == nullptr) {
      read.status = EFI_INVALID_PARAMETER;
    } else {
      if (size != 0) std::memcpy(data, variable->data.data(), size);  // an empty variable may have no storage
      if (attributes != nullptr) *attributes = variable->attributes;
      read.status = EFI_SUCCESS;
    }
    // On EFI_INVALID_PARAMETER the caller's size stays as passed; a variable that was not found
    // leaves it alone too.
    if (read.status != EFI_INVALID_PARAMETER) *data_size = size;
  }
  read.size_out = *data_size;
  variable_reads_.push_back(read);
  return read.status;
}

void UefiCore::FailCall(BootService service, unsigned call_number, EFI_STATUS status) {
  injected_faults_.FailCall(service, call_number, status);
}

// The service methods above do not look at injected faults themselves, so a fault takes effect
// only where the caller asks here before running the service.
std::optional<EFI_STATUS> UefiCore::TakeInjectedFault(BootService service) { return injected_faults_.Take(service); }

std::string StatusName(EFI_STATUS status) {
  if (const CHAR8* name = EfiStatusName(status)) return name;
  return Hex(status);
}

// Two hexadecimal digits per byte, so an 8-byte status asks for 16. A status without a known name
// is given as its value alone.
std::string StatusText(EFI_STATUS status) {
  if (status == EFI_SUCCESS) return "EFI_SUCCESS";
  // As the UEFI specification writes a status: its value, the error bit included, then its name.
  const std::string value = Hex(status, 2 * sizeof(EFI_STATUS));
  if (const CHAR8* name = EfiStatusName(status)) return value + " " + name;
  return value;
}

// Searches for the status by its name, trying each code from 0 to 63 both plain and as an error. A
// name that matches none comes back unchanged, so any text may be passed.
std::string StatusTextOfName(const std::string& name) {
  for (UINTN code = 0; code < 64; ++code) {
    for (const EFI_STATUS status : {EFI_STATUS{code}, EfiErrorCode(code)}) {
      const CHAR8* known = EfiStatusName(status);
      if (known != nullptr && name == known) return StatusText(status);
    }
  }
  return name;
}

// RaiseTpl accepts levels between the named ones, which are written as numbers: level 10 gives
// "TPL 10".
std::string TplName(EFI_TPL tpl) {
  switch (tpl) {
    case TPL_APPLICATION: return "TPL_APPLICATION";
    case TPL_CALLBACK: return "TPL_CALLBACK";
    case TPL_NOTIFY: return "TPL_NOTIFY";
    case TPL_HIGH_LEVEL: return "TPL_HIGH_LEVEL";
    default: return "TPL " + std::to_string(tpl);
  }
}

}  // namespace sim
