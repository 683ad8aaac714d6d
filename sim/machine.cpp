/*
 * Wires one board together: the initializers hand the parts references to those they work with,
 * then the constructor body attaches the devices and callbacks that need finished members.
 */
#include "machine.h"

#include "board_guids.h"
#include "machine/apm_control_port.h"
#include "machine/debug_console.h"

namespace sim {

Machine::Machine()
    : memory_(errors_, unclaimed_),
      io_(unclaimed_),
      pci_(memory_, io_, errors_),
      sideband_(errors_),
      smram_(errors_),
      uefi_(clock_, costs_, errors_),
      smm_(smram_, costs_, errors_),
      pei_(uefi_, costs_, errors_),
      pcd_(errors_),
      bmc_(clock_, errors_),
      ipmi_(bmc_, costs_, errors_),
      register_access_(pci_, errors_),
      legacy_bios_ext_(memory_, errors_),
      address_translation_(smram_, errors_),
      silicon_(pei_, memory_, costs_, errors_),
      network_stack_(uefi_, costs_, errors_),
      setup_menu_(errors_),
      smbios_(uefi_, errors_),
      acpi_(memory_) {
  costs_.AttachClock(clock_);
  // The port space takes ownership; the cast relies on Add returning the same device it was given.
  cmos_ = &static_cast<Cmos&>(io_.Add(Cmos::kIndexPort, Cmos::kPortCount, "CMOS", std::make_unique<Cmos>(errors_)));
  sideband_.Place(memory_);
  // The callback keeps this machine's address, so the machine must never move.
  io_.Add(ApmControlPort::kControlPort, ApmControlPort::kPortCount, "APM control and status",
          std::make_unique<ApmControlPort>([this](uint8_t command, uint8_t data) { smm_.RaiseSoftwareSmi(command, data); }));
  debug_console_ = &static_cast<DebugConsole&>(io_.Add(DebugConsole::kPort, 1, "debug output", std::make_unique<DebugConsole>()));
  smm_.InstallProtocol(gAddressTranslationServiceGuid, address_translation_.Service());
  // The listener also runs at once, giving memory_ the starting state; later, enabling the trace
  // or capturing reads switches the watching on.
  trace_.WhenRecordingReadsChanges([this](bool recording) { memory_.WatchReads(recording); });
}

}  // namespace sim
