#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "firmware/guid.h"
#include "machine/cost_ledger.h"
#include "machine/simulator_errors.h"
#include "machine/smram.h"
#include "smm_system_table.h"

namespace sim {

enum class SmiDispatcher { Sx, PowerButton, Software };
const char* SmiDispatcherName(SmiDispatcher dispatcher);

// One handler registered with a dispatch protocol, and the context it was registered for.
struct SmiRegistration {
  SmiDispatcher dispatcher;
  EFI_SMM_HANDLER_ENTRY_POINT2 handler;
  EFI_HANDLE handle;
  uint32_t sleep_type = 0;     // Sx
  uint32_t phase = 0;          // Sx and power button
  uint64_t software_value = 0; // software SMI
  // "S5 entry", "power button entry", "software SMI 0x18"
  std::string ContextText() const;
};

// One software SMI as the chipset raised it.
struct SoftwareSmi {
  uint8_t value;
  size_t handlers_run;
};

// The SMM core: the SMM base protocol that DXE code asks, the SMST with its protocol database, and
// the Sx, power-button and software-SMI dispatchers. It runs code in SMM (a driver's entry as the
// SMM IPL runs it, handlers when an SMI is raised) and says so to the SMRAM window.
class SmmCore {
 public:
  SmmCore(Smram& smram, CostLedger& costs, SimulatorErrorLog& errors);
  SmmCore(const SmmCore&) = delete;
  SmmCore& operator=(const SmmCore&) = delete;

  EFI_SMM_BASE2_PROTOCOL* Base2Protocol() { return &base2_; }
  EFI_SMM_SYSTEM_TABLE2* Smst() { return &smst_; }
  const Smram& Ram() const { return smram_; }

  // The SMM protocol database, separate from the DXE one. The three dispatchers are in it from the
  // start; a test may take any of them away.
  void InstallProtocol(const EFI_GUID& protocol, void* interface);
  void UninstallProtocol(const EFI_GUID& protocol);
  EFI_STATUS LocateProtocol(const EFI_GUID* protocol, VOID** interface) const;

  // Faults a test or a board can inject: every Register of one dispatcher fails with the status;
  // GetSmstLocation fails with the status.
  void FailRegistrations(SmiDispatcher dispatcher, EFI_STATUS status) { failing_registrations_[dispatcher] = status; }
  void FailGetSmstLocation(EFI_STATUS status) { smst_location_fault_ = status; }

  // Runs code in SMM, as the SMM IPL runs the entry point of a driver it loaded into SMRAM.
  EFI_STATUS RunInSmm(const std::function<EFI_STATUS()>& code);
  // What the chipset does on a write to the SMI command port: enter SMM and run every software-SMI
  // handler registered for the value. An SMI raised from inside SMM is latched and taken after.
  void RaiseSoftwareSmi(uint8_t value, uint8_t data);

  // Whether an SMI is being served now: the time when boot services no longer exist for SMM code.
  bool ServingSmi() const { return serving_smi_; }

  const std::vector<SmiRegistration>& Registrations() const { return registrations_; }
  const std::vector<SoftwareSmi>& SoftwareSmis() const { return software_smis_; }

  // The services behind the trampolines.
  EFI_STATUS InSmm(BOOLEAN* in_smram) const;
  EFI_STATUS GetSmstLocation(EFI_SMM_SYSTEM_TABLE2** smst) const;
  EFI_STATUS Register(SmiRegistration registration, EFI_HANDLE* handle);
  // Whether `self` is the dispatcher's own interface; a foreign one is reported.
  bool IsOwnDispatcher(SmiDispatcher dispatcher, const void* self);
  EFI_STATUS UnRegister(SmiDispatcher dispatcher, EFI_HANDLE handle);

 private:
  class SmmMode;
  void DispatchSoftwareSmi(uint8_t value, uint8_t data);
  void DispatchLatchedSmis();

  Smram& smram_;
  CostLedger& costs_;
  SimulatorErrorLog& errors_;
  EFI_SMM_BASE2_PROTOCOL base2_{};
  EFI_SMM_SYSTEM_TABLE2 smst_{};
  EFI_SMM_SX_DISPATCH2_PROTOCOL sx_dispatch_{};
  EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL power_button_dispatch_{};
  EFI_SMM_SW_DISPATCH2_PROTOCOL sw_dispatch_{};
  std::map<EFI_GUID, void*, GuidLess> protocols_;
  std::map<SmiDispatcher, EFI_STATUS> failing_registrations_;
  std::optional<EFI_STATUS> smst_location_fault_;
  std::vector<SmiRegistration> registrations_;
  std::vector<SoftwareSmi> software_smis_;
  std::vector<std::pair<uint8_t, uint8_t>> latched_smis_;
  bool serving_smi_ = false;
  uintptr_t next_handle_ = 0x5A170000;
};

}  // namespace sim
