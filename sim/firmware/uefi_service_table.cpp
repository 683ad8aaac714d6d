/*
 * Gives firmware C-style service tables whose entries forward into the machine that is current
 * when the call is made. FillServiceTables stores the function addresses once; a later call
 * through a table enters the matching function here, which reaches the UefiCore through Core() and
 * passes the request on. Five of the boot services first ask the core for an injected fault and,
 * if there is one, return it instead of doing the work. The two memory helpers use no machine
 * state.
 */
#include "firmware/uefi_service_table.h"

#include <cstring>

#include "firmware/uefi_core.h"
#include "active_machine.h"
#include "machine.h"

namespace sim {
namespace {

// Boot services are gone by the time the operating system raises SMIs; SMM code that calls one from
// a handler works only before ExitBootServices, so it is caught here.
UefiCore& Core() {
  // Looked up on every call, since a table entry is a bare function pointer and cannot carry the
  // machine it belongs to.
  Machine& machine = ActiveMachine::Current();
  if (machine.Smm().ServingSmi()) {
    machine.Errors().Report("uefi", "a boot service was called from an SMI handler, where boot services no longer exist");
  }
  return machine.Uefi();
}

EFI_TPL EFIAPI RaiseTplService(EFI_TPL new_tpl) { return Core().RaiseTpl(new_tpl); }

VOID EFIAPI RestoreTplService(EFI_TPL old_tpl) { Core().RestoreTpl(old_tpl); }

EFI_STATUS EFIAPI AllocatePoolService(EFI_MEMORY_TYPE pool_type, UINTN size, VOID** buffer) {
  // The fault is taken before the core sees the request, so a call failed this way allocates
  // nothing and leaves *buffer as it was. After FailCall(BootService::AllocatePool, 2, status),
  // the second call through the table returns status from here.
  if (auto fault = Core().TakeInjectedFault(BootService::AllocatePool)) return *fault;
  return Core().AllocatePool(pool_type, size, buffer);
}

EFI_STATUS EFIAPI FreePoolService(VOID* buffer) { return Core().FreePool(buffer); }

EFI_STATUS EFIAPI CreateEventService(UINT32 type, EFI_TPL notify_tpl, EFI_EVENT_NOTIFY function, VOID* context,
                                     EFI_EVENT* event) {
  if (auto fault = Core().TakeInjectedFault(BootService::CreateEvent)) return *fault;
  // The null group is all that sets this apart from CreateEventEx; both end in the same core
  // method.
  return Core().CreateEvent(type, notify_tpl, function, context, nullptr, event);
}

EFI_STATUS EFIAPI CreateEventExService(UINT32 type, EFI_TPL notify_tpl, EFI_EVENT_NOTIFY function,
                                       const VOID* context, const EFI_GUID* group, EFI_EVENT* event) {
  // Has its own BootService value, so a fault set for CreateEvent does not fire here.
  if (auto fault = Core().TakeInjectedFault(BootService::CreateEventEx)) return *fault;
  return Core().CreateEvent(type, notify_tpl, function, context, group, event);
}

EFI_STATUS EFIAPI SignalEventService(EFI_EVENT event) { return Core().SignalEvent(event); }

EFI_STATUS EFIAPI CloseEventService(EFI_EVENT event) { return Core().CloseEvent(event); }

EFI_STATUS EFIAPI InstallProtocolInterfaceService(EFI_HANDLE* handle, const EFI_GUID* protocol,
                                                  EFI_INTERFACE_TYPE type, VOID* interface) {
  // Reinstalling and uninstalling have no such check, so a fault set for this service hits plain
  // installs only.
  if (auto fault = Core().TakeInjectedFault(BootService::InstallProtocolInterface)) return *fault;
  return Core().InstallProtocolInterface(handle, protocol, type, interface);
}

EFI_STATUS EFIAPI ReinstallProtocolInterfaceService(EFI_HANDLE handle, const EFI_GUID* protocol, VOID* old_interface,
                                                    VOID* new_interface) {
  return Core().ReinstallProtocolInterface(handle, protocol, old_interface, new_interface);
}

EFI_STATUS EFIAPI UninstallProtocolInterfaceService(EFI_HANDLE handle, const EFI_GUID* protocol, VOID* interface) {
  return Core().UninstallProtocolInterface(handle, protocol, interface);
}

EFI_STATUS EFIAPI HandleProtocolService(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface) {
  return Core().HandleProtocol(handle, protocol, interface);
}

EFI_STATUS EFIAPI RegisterProtocolNotifyService(const EFI_GUID* protocol, EFI_EVENT event, VOID** registration) {
  if (auto fault = Core().TakeInjectedFault(BootService::RegisterProtocolNotify)) return *fault;
  return Core().RegisterProtocolNotify(protocol, event, registration);
}

EFI_STATUS EFIAPI LocateProtocolService(const EFI_GUID* protocol, VOID* registration, VOID** interface) {
  return Core().LocateProtocol(protocol, registration, interface);
}

EFI_STATUS EFIAPI StallService(UINTN microseconds) { return Core().Stall(microseconds); }

VOID EFIAPI CopyMemService(VOID* destination, const VOID* source, UINTN length) {
  // memmove rather than memcpy, because the two ranges may overlap. The length test keeps null
  // pointers of an empty copy away from the C library, which does not allow them even for zero
  // bytes.
  if (length != 0) std::memmove(destination, source, length);
}

VOID EFIAPI SetMemService(VOID* buffer, UINTN size, UINT8 value) {
  // The service takes size then value, memset takes value then size; swapped arguments would still
  // compile.
  if (size != 0) std::memset(buffer, value, size);
}

EFI_STATUS EFIAPI GetVariableService(const CHAR16* name, const EFI_GUID* vendor, UINT32* attributes,
                                     UINTN* data_size, VOID* data) {
  return Core().GetVariable(name, vendor, attributes, data_size, data);
}

}  // namespace

void FillServiceTables(EFI_BOOT_SERVICES& boot_services, EFI_RUNTIME_SERVICES& runtime_services) {
  // Clearing first leaves every service without an assignment below null, so one that firmware
  // newly calls needs both a function above and a line here.
  boot_services = {};
  boot_services.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, 0x00020046, sizeof(EFI_BOOT_SERVICES), 0, 0};
  boot_services.RaiseTPL = RaiseTplService;
  boot_services.RestoreTPL = RestoreTplService;
  boot_services.AllocatePool = AllocatePoolService;
  boot_services.FreePool = FreePoolService;
  boot_services.CreateEvent = CreateEventService;
  boot_services.SignalEvent = SignalEventService;
  boot_services.CloseEvent = CloseEventService;
  boot_services.InstallProtocolInterface = InstallProtocolInterfaceService;
  boot_services.ReinstallProtocolInterface = ReinstallProtocolInterfaceService;
  boot_services.UninstallProtocolInterface = UninstallProtocolInterfaceService;
  boot_services.HandleProtocol = HandleProtocolService;
  boot_services.RegisterProtocolNotify = RegisterProtocolNotifyService;
  boot_services.Stall = StallService;
  boot_services.LocateProtocol = LocateProtocolService;
  boot_services.CopyMem = CopyMemService;
  boot_services.SetMem = SetMemService;
  boot_services.CreateEventEx = CreateEventExService;

  runtime_services = {};
  runtime_services.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, 0x00020046, sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  runtime_services.GetVariable = GetVariableService;
}

}  // namespace sim
