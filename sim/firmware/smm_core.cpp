/*
 * Simulates the SMM side of firmware: a system table, a protocol database and three SMI
 * dispatchers. The free functions are what firmware reaches through the protocol tables; they
 * check the arguments and forward to the SmmCore of the active machine, which keeps the
 * registrations. Code enters SMM either through RunInSmm or through a software SMI, and both hold
 * an SmmMode object so that SMRAM reports the right state. An SMI raised while already in SMM
 * waits in a latch queue and is served once the processor has left. Calls made from the wrong mode
 * or with a foreign interface pointer go to the simulator's error log.
 */
#include "firmware/smm_core.h"

#include <algorithm>

#include "active_machine.h"
#include "board_guids.h"
#include "machine.h"
#include "util/hex.h"

namespace sim {
namespace {

constexpr UINTN kMaximumSoftwareSmiValue = 0xFF;
// Asking a software-SMI dispatcher for this value lets it pick a free one.
constexpr UINTN kAnySoftwareSmiValue = ~UINTN{0};

SmmCore& Core() { return ActiveMachine::Current().Smm(); }

EFI_STATUS EFIAPI InSmmService(EFI_SMM_BASE2_PROTOCOL* /*self*/, BOOLEAN* in_smram) { return Core().InSmm(in_smram); }

EFI_STATUS EFIAPI GetSmstLocationService(EFI_SMM_BASE2_PROTOCOL* /*self*/, EFI_SMM_SYSTEM_TABLE2** smst) {
  return Core().GetSmstLocation(smst);
}

EFI_STATUS EFIAPI SmmLocateProtocolService(const EFI_GUID* protocol, VOID* /*registration*/, VOID** interface) {
  return Core().LocateProtocol(protocol, interface);
}

// Rejects sleep types and phases at or past the enum's end marker, so ContextText can later treat
// a phase that is not entry as exit. The handler and handle pointers are checked in Register.
EFI_STATUS EFIAPI SxRegisterService(const EFI_SMM_SX_DISPATCH2_PROTOCOL* self, EFI_SMM_HANDLER_ENTRY_POINT2 handler,
                                    const EFI_SMM_SX_REGISTER_CONTEXT* context, EFI_HANDLE* handle) {
  // The ownership test comes first so that a wrong self is reported even when the context is null
  // as well.
  if (!Core().IsOwnDispatcher(SmiDispatcher::Sx, self) || context == nullptr) return EFI_INVALID_PARAMETER;
  if (context->Type >= EfiMaximumSleepType || context->Phase >= EfiMaximumPhase) return EFI_INVALID_PARAMETER;
  // The null handle is a placeholder; Register puts in the real one.
  SmiRegistration registration{SmiDispatcher::Sx, handler, nullptr};
  registration.sleep_type = context->Type;
  registration.phase = context->Phase;
  return Core().Register(registration, handle);
}

EFI_STATUS EFIAPI SxUnRegisterService(const EFI_SMM_SX_DISPATCH2_PROTOCOL* self, EFI_HANDLE handle) {
  if (!Core().IsOwnDispatcher(SmiDispatcher::Sx, self)) return EFI_INVALID_PARAMETER;
  return Core().UnRegister(SmiDispatcher::Sx, handle);
}

EFI_STATUS EFIAPI PowerButtonRegisterService(const EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL* self,
                                             EFI_SMM_HANDLER_ENTRY_POINT2 handler,
                                             EFI_SMM_POWER_BUTTON_REGISTER_CONTEXT* context, EFI_HANDLE* handle) {
  if (!Core().IsOwnDispatcher(SmiDispatcher::PowerButton, self)) return EFI_INVALID_PARAMETER;
  if (context == nullptr || context->Phase >= EfiPowerButtonMax) return EFI_INVALID_PARAMETER;
  SmiRegistration registration{SmiDispatcher::PowerButton, handler, nullptr};
  registration.phase = context->Phase;
  return Core().Register(registration, handle);
}

EFI_STATUS EFIAPI PowerButtonUnRegisterService(const EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL* self,
                                               EFI_HANDLE handle) {
  if (!Core().IsOwnDispatcher(SmiDispatcher::PowerButton, self)) return EFI_INVALID_PARAMETER;
  return Core().UnRegister(SmiDispatcher::PowerButton, handle);
}

// Gives each software SMI value to at most one registration. The caller asks for a fixed value
// from 0 to 0xFF, or for any free one, which is written back to its context.
EFI_STATUS EFIAPI SwRegisterService(const EFI_SMM_SW_DISPATCH2_PROTOCOL* self, EFI_SMM_HANDLER_ENTRY_POINT2 handler,
                                    EFI_SMM_SW_REGISTER_CONTEXT* context, EFI_HANDLE* handle) {
  SmmCore& core = Core();
  if (!core.IsOwnDispatcher(SmiDispatcher::Software, self) || context == nullptr) return EFI_INVALID_PARAMETER;
  auto in_use = [&core](UINTN value) {
    return std::any_of(core.Registrations().begin(), core.Registrations().end(), [value](const SmiRegistration& r) {
      return r.dispatcher == SmiDispatcher::Software && r.software_value == value;
    });
  };
  UINTN value = context->SwSmiInputValue;
  if (value == kAnySoftwareSmiValue) {
    // Takes the lowest free value: with 0 and 1 registered the search stops at 2. With all 256
    // values taken it runs to 0x100 and the request fails.
    value = 0;
    while (value <= kMaximumSoftwareSmiValue && in_use(value)) ++value;
    if (value > kMaximumSoftwareSmiValue) return EFI_OUT_OF_RESOURCES;
  } else if (value > kMaximumSoftwareSmiValue || in_use(value)) {
    return EFI_INVALID_PARAMETER;
  }
  SmiRegistration registration{SmiDispatcher::Software, handler, nullptr};
  registration.software_value = value;
  const EFI_STATUS status = core.Register(registration, handle);
  // The context changes only on success, so after a failed request for any value it still holds
  // the wildcard and can be passed again.
  if (status == EFI_SUCCESS) context->SwSmiInputValue = value;
  return status;
}

EFI_STATUS EFIAPI SwUnRegisterService(const EFI_SMM_SW_DISPATCH2_PROTOCOL* self, EFI_HANDLE handle) {
  if (!Core().IsOwnDispatcher(SmiDispatcher::Software, self)) return EFI_INVALID_PARAMETER;
  return Core().UnRegister(SmiDispatcher::Software, handle);
}

}  // namespace

const char* SmiDispatcherName(SmiDispatcher dispatcher) {
  switch (dispatcher) {
    case SmiDispatcher::Sx: return "sx";
    case SmiDispatcher::PowerButton: return "power-button";
    case SmiDispatcher::Software: return "software";
  }
  // Reached only by a value outside the enum; the switch covers each enumerator.
  return "?";
}

std::string SmiRegistration::ContextText() const {
  switch (dispatcher) {
    case SmiDispatcher::Sx:
      return "S" + std::to_string(sleep_type) + (phase == SxEntry ? " entry" : " exit");
    case SmiDispatcher::PowerButton:
      return phase == EfiPowerButtonEntry ? "power button entry" : "power button exit";
    case SmiDispatcher::Software:
      return "software SMI " + Hex(software_value, 2);
  }
  return {};
}

// Entering SMM opens SMRAM to the processor; leaving closes it again, however the code ends.
class SmmCore::SmmMode {
 public:
  // Remembers the earlier state because entries can nest: when RunInSmm is called from code
  // already in SMM, the inner object puts back true and the outer code keeps its access to SMRAM.
  explicit SmmMode(Smram& smram) : smram_(smram), was_in_smm_(smram.ProcessorInSmm()) { smram_.SetProcessorInSmm(true); }
  ~SmmMode() { smram_.SetProcessorInSmm(was_in_smm_); }
  SmmMode(const SmmMode&) = delete;
  SmmMode& operator=(const SmmMode&) = delete;

 private:
  Smram& smram_;
  bool was_in_smm_;
};

// Fills the tables handed to firmware. The database stores the addresses of member objects, so the
// core has to stay where it was built, which the deleted copy operations ensure. System table
// entries not set here stay zero from the member initializer.
SmmCore::SmmCore(Smram& smram, CostLedger& costs, SimulatorErrorLog& errors)
    : smram_(smram), costs_(costs), errors_(errors) {
  base2_.InSmm = InSmmService;
  base2_.GetSmstLocation = GetSmstLocationService;
  smst_.Hdr.Signature = SMM_SMST_SIGNATURE;
  smst_.Hdr.Revision = (1u << 16) | 70;  // PI 1.7
  smst_.Hdr.HeaderSize = sizeof(smst_);
  smst_.NumberOfCpus = 1;
  smst_.SmmLocateProtocol = SmmLocateProtocolService;
  sx_dispatch_ = {SxRegisterService, SxUnRegisterService};
  power_button_dispatch_ = {PowerButtonRegisterService, PowerButtonUnRegisterService};
  sw_dispatch_ = {SwRegisterService, SwUnRegisterService, kMaximumSoftwareSmiValue};
  protocols_[gEfiSmmSxDispatch2ProtocolGuid] = &sx_dispatch_;
  protocols_[gEfiSmmPowerButtonDispatch2ProtocolGuid] = &power_button_dispatch_;
  protocols_[gEfiSmmSwDispatch2ProtocolGuid] = &sw_dispatch_;
}

// The database holds one interface for each GUID, so a second installation replaces the first.
// Unlike the DXE database there are no handles and no notifications.
void SmmCore::InstallProtocol(const EFI_GUID& protocol, void* interface) { protocols_[protocol] = interface; }

void SmmCore::UninstallProtocol(const EFI_GUID& protocol) { protocols_.erase(protocol); }

EFI_STATUS SmmCore::LocateProtocol(const EFI_GUID* protocol, VOID** interface) const {
  if (protocol == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  // The wrong mode is logged but does not change the result, so the run goes on and the mistake
  // shows up in the error log.
  if (!smram_.ProcessorInSmm()) {
    errors_.Report("smm", "SmmLocateProtocol(" + GuidName(*protocol) + ") called outside SMM");
  }
  auto found = protocols_.find(*protocol);
  if (found == protocols_.end()) {
    *interface = nullptr;
    return EFI_NOT_FOUND;
  }
  *interface = found->second;
  return EFI_SUCCESS;
}

EFI_STATUS SmmCore::InSmm(BOOLEAN* in_smram) const {
  if (in_smram == nullptr) return EFI_INVALID_PARAMETER;
  *in_smram = smram_.ProcessorInSmm() ? TRUE : FALSE;
  return EFI_SUCCESS;
}

// Outside SMM the answer is EFI_UNSUPPORTED even with a fault injected, since the mode is tested
// first. On either failure the caller's pointer is left untouched.
EFI_STATUS SmmCore::GetSmstLocation(EFI_SMM_SYSTEM_TABLE2** smst) const {
  if (smst == nullptr) return EFI_INVALID_PARAMETER;
  if (!smram_.ProcessorInSmm()) return EFI_UNSUPPORTED;
  if (smst_location_fault_) return *smst_location_fault_;
  *smst = const_cast<EFI_SMM_SYSTEM_TABLE2*>(&smst_);
  return EFI_SUCCESS;
}

// Shared end of the three register services. A call outside SMM is reported yet still carried out,
// while an injected failure returns before a handle is used up or anything is stored.
EFI_STATUS SmmCore::Register(SmiRegistration registration, EFI_HANDLE* handle) {
  if (registration.handler == nullptr || handle == nullptr) return EFI_INVALID_PARAMETER;
  if (!smram_.ProcessorInSmm()) {
    errors_.Report("smm", std::string("the ") + SmiDispatcherName(registration.dispatcher) +
                              " dispatcher's Register was called outside SMM");
  }
  if (auto failing = failing_registrations_.find(registration.dispatcher); failing != failing_registrations_.end()) {
    return failing->second;
  }
  // Handles count up from the initial value of next_handle_ and are not reused, so a stale handle
  // cannot match a later registration.
  registration.handle = reinterpret_cast<EFI_HANDLE>(next_handle_++);
  *handle = registration.handle;
  registrations_.push_back(registration);
  return EFI_SUCCESS;
}

bool SmmCore::IsOwnDispatcher(SmiDispatcher dispatcher, const void* self) {
  const void* own = dispatcher == SmiDispatcher::Sx            ? static_cast<const void*>(&sx_dispatch_)
                    : dispatcher == SmiDispatcher::PowerButton ? static_cast<const void*>(&power_button_dispatch_)
                                                               : static_cast<const void*>(&sw_dispatch_);
  if (self == own) return true;
  errors_.Report("smm", std::string("the ") + SmiDispatcherName(dispatcher) +
                            " dispatcher was called with a This that is not its own interface");
  return false;
}

// Both dispatcher and handle must match, so a handle from one dispatcher cannot remove another's
// registration.
EFI_STATUS SmmCore::UnRegister(SmiDispatcher dispatcher, EFI_HANDLE handle) {
  auto found = std::find_if(registrations_.begin(), registrations_.end(), [&](const SmiRegistration& registration) {
    return registration.dispatcher == dispatcher && registration.handle == handle;
  });
  if (found == registrations_.end()) return EFI_INVALID_PARAMETER;
  registrations_.erase(found);
  return EFI_SUCCESS;
}

EFI_STATUS SmmCore::RunInSmm(const std::function<EFI_STATUS()>& code) {
  EFI_STATUS status;
  {
    // The inner block ends before the latch is looked at, so the mode is already restored by then.
    // In a nested call the processor is still in SMM and the latched SMIs are left to the
    // outermost exit.
    SmmMode mode(smram_);
    status = code();
  }
  // What the code raised while in SMM is taken as soon as the processor leaves it.
  if (!smram_.ProcessorInSmm()) DispatchLatchedSmis();
  return status;
}

void SmmCore::RaiseSoftwareSmi(uint8_t value, uint8_t data) {
  // Handlers are not nested: an SMI raised by a running handler, or by code under RunInSmm, is
  // kept with its data byte and served in order of arrival.
  if (smram_.ProcessorInSmm()) {
    latched_smis_.emplace_back(value, data);
    return;
  }
  DispatchSoftwareSmi(value, data);
  DispatchLatchedSmis();
}

void SmmCore::DispatchLatchedSmis() {
  while (!latched_smis_.empty()) {
    // The pair is copied out before the erase, which would invalidate a reference. The queue is
    // tested again on each pass because a handler may latch further SMIs.
    const auto [next_value, next_data] = latched_smis_.front();
    latched_smis_.erase(latched_smis_.begin());
    DispatchSoftwareSmi(next_value, next_data);
  }
}

// Both callers get here with the processor outside SMM, so runs do not overlap and Serving can
// simply clear its flag. Serving is destroyed before the mode, so the flag drops while still in
// SMM.
void SmmCore::DispatchSoftwareSmi(uint8_t value, uint8_t data) {
  SmmMode mode(smram_);
  struct Serving {
    bool& flag;
    explicit Serving(bool& serving) : flag(serving) { flag = true; }
    ~Serving() { flag = false; }
  } serving(serving_smi_);
  EFI_SMM_SW_CONTEXT context{0, value, data};
  // A handler may unregister itself or others: run what was registered when the SMI arrived.
  const std::vector<SmiRegistration> registered = registrations_;
  size_t run = 0;
  for (const SmiRegistration& registration : registered) {
    // Walking the copy also means that a handler registered during this SMI first runs at the next
    // one, and that a handler unregistered by an earlier one still runs now.
    if (registration.dispatcher != SmiDispatcher::Software || registration.software_value != value) continue;
    EFI_SMM_SW_REGISTER_CONTEXT registered_for{static_cast<UINTN>(registration.software_value)};
    // Size and registration context are made anew for each handler, but the communication context
    // is shared, so a change one handler makes to it is seen by the next.
    UINTN size = sizeof(context);
    const CostLedger::FirmwareCall call(costs_, reinterpret_cast<const void*>(registration.handler), "SMI handler");
    registration.handler(registration.handle, &registered_for, &context, &size);
    ++run;
  }
  // An SMI nobody handles is recorded too, with a count of 0.
  software_smis_.push_back({value, run});
}

}  // namespace sim
