/*
 * Runs one simulated boot from a board description and collects what happened in a BootResult.
 * RunBoot builds and configures the machine, copies its PCI, SMBIOS and ACPI state, lets
 * BootSession drive the PEI phase and then the DXE phase, and takes a second PCI snapshot at the
 * end. The board's settings decide at which point of that sequence each optional protocol or
 * driver appears. Results are written into the BootResult as the boot proceeds, so a processor
 * halt ends the sequence early but keeps everything recorded up to then.
 */
#include "boot/boot_session.h"

#include <algorithm>

#include "board/machine_builder.h"
#include "boot/acpi_export.h"
#include "peers/smbios_dump_format.h"
#include "board_guids.h"
#include "boot/board_register_accesses.h"
#include "boot/dxe_driver.h"
#include "boot/pei_module.h"
#include "boot/smm_driver.h"
#include "active_machine.h"

namespace sim {
namespace {

// Holds only references, so the board and the result must outlive it, and result.machine must be
// set before Run is called.
class BootSession {
 public:
  BootSession(const BoardDescription& board, BootResult& result) : board_(board), result_(result) {}

  // Both phases share one try block, so a halt in PEI means DXE is not entered. Exceptions other
  // than ProcessorHalted pass through to the caller of RunBoot.
  void Run() {
    Machine& machine = *result_.machine;
    try {
      RunPei(machine);
      RunDxe(machine);
    } catch (const ProcessorHalted& halted) {
      result_.halt = Halt{halted.what(), running_module_};
      // The step is one line; the report's halt member keeps the message as the firmware wrote it.
      Step("halted in " + running_module_ + ": " + HaltMessageLine(halted.what()));
    }
  }

 private:
  // Stamped with the simulated clock at the moment of the call, so a step written before an action
  // carries the action's start time.
  void Step(std::string text) {
    result_.steps.push_back({result_.machine->Clock().NowMicroseconds(), std::move(text)});
  }

  // The step is written first, so that a halt raised during the install is listed after the
  // install that led to it.
  void Install(const EFI_GUID& protocol, void* interface) {
    Step("install " + GuidName(protocol));
    result_.machine->Uefi().InstallProtocol(protocol, interface);
  }

  // PEI order matters: platform PPIs come first because the module's entry may look for them, the
  // silicon initialisation runs after the module has started because it calls the module's hooks,
  // and the end-of-PEI signal comes last.
  void RunPei(Machine& machine) {
    PeiCore& pei = machine.Pei();
    running_module_ = "PEI core";
    for (const std::string& name : InstallPeiPlatformPpis(machine)) Step("install " + name);
    InstallIpmiPpiAt(IpmiPpiPlacement::BeforeEntry);

    Step(std::string("start ") + PeiModuleImage::kName);
    // From here on, whatever firmware code runs in PEI is the module's: its entry, its
    // notifications and the hooks the silicon initialisation calls.
    running_module_ = PeiModuleImage::kName;
    // Set before the call, so a halt inside the entry still leaves the module marked as started.
    result_.pei.started = true;
    result_.pei.entry_status = PeiModuleImage::LoadAndStart(machine);
    Step(std::string(PeiModuleImage::kName) + " entry returned " + StatusText(result_.pei.entry_status));
    InstallIpmiPpiAt(IpmiPpiPlacement::AfterEntry);
    // Needed even though InstallIpmiPpiAt dispatches too: that call returns early when the IPMI
    // PPI does not belong at this point, and pending notifications must still run before the
    // silicon initialisation.
    pei.DispatchNotifications();

    Step("silicon initialisation: IIO configuration through the board's hooks");
    machine.Silicon().Run();
    if (!machine.Silicon().Config().register_accesses.empty()) {
      Step("silicon initialisation: the board's register-access calls");
      // Outcomes go straight into the result, so those gathered before a halting call are kept.
      RunBoardRegisterAccesses(machine, result_.register_accesses);
    }
    InstallIpmiPpiAt(IpmiPpiPlacement::AfterSiliconInit);
    pei.DispatchNotifications();

    Step("install EndOfPeiSignalPpi");
    pei.InstallPlatformPpi(gEndOfPeiSignalPpiGuid, machine.Markers().Next());
    pei.DispatchNotifications();
    Step("PEI ends");
  }

  // Called at three points of PEI, of which at most one matches the board's placement. Without a
  // BMC the PPI is not installed, whatever the placement says.
  void InstallIpmiPpiAt(IpmiPpiPlacement point) {
    if (board_.boot.ipmi_ppi != point || !board_.bmc.present) return;
    Step("install IpmiTransportPpi");
    result_.machine->Pei().InstallPlatformPpi(gIpmiTransportPpiGuid, result_.machine->Ipmi().Ppi());
    result_.machine->Pei().DispatchNotifications();
  }

  void RunDxe(Machine& machine) {
    UefiCore& uefi = machine.Uefi();
    running_module_ = "DXE core";
    for (const std::string& name : InstallDxePlatformProtocols(machine, board_)) Step("install " + name);
    InstallAt(InstallPoint::BeforeEntry);

    DxeDriverRun& dxe = result_.dxe;
    // The first and end values taken around the entry call bracket what it added, end excluded. If
    // the highest event id is 7 beforehand, first is 8; three new events numbered 8 to 10 make the
    // end 11.
    dxe.first_event_id = NextEventId(uefi);
    dxe.first_variable_read = uefi.VariableReads().size();
    Step(std::string("start ") + DxeDriverImage::kName);
    running_module_ = DxeDriverImage::kName;
    dxe.started = true;
    dxe.entry_status = DxeDriverImage::LoadAndStart(machine);
    dxe.register_access_located = DxeDriverImage::HoldsRegisterAccess();
    dxe.end_event_id = NextEventId(uefi);
    dxe.end_variable_read = uefi.VariableReads().size();
    Step(std::string(DxeDriverImage::kName) + " entry returned " + StatusText(dxe.entry_status));

    InstallAt(InstallPoint::AfterEntry);
    // The boot manager connects the drivers before it signals ready-to-boot; the network stack,
    // binding to the onboard LAN controller, asks the board for its MAC addresses.
    Step("connect the network stack to the onboard LAN");
    machine.NetworkStack().QueryOnboardLanMacAddresses();
    for (unsigned signal = 0; signal < board_.boot.ready_to_boot_signals; ++signal) {
      Step("signal the ready-to-boot event group");
      uefi.SignalEventGroup(gEfiEventReadyToBootGuid);
    }

    // Installed in the order the board lists them; an empty list goes straight to the final step.
    for (BootStartProtocol protocol : board_.boot.boot_protocols) {
      Install(protocol == BootStartProtocol::BeforeBoot ? gBeforeBootProtocolGuid : gLegacyBootProtocolGuid,
              machine.Markers().Next());
    }
    Step("boot starts");
  }

  // The other modules' protocols the driver's notifications wait for, where the board puts them,
  // and the SMM driver beside the legacy BIOS extension (where after-entry protocols arrive when
  // the extension never does).
  void InstallAt(InstallPoint point) {
    Machine& machine = *result_.machine;
    const BootSequence& boot = board_.boot;
    if (boot.form_customization == point) Install(gFormCustomizationProtocolGuid, machine.SetupMenu().Protocol());
    if (boot.smbios_trigger == point) Install(gSmbiosTriggerProtocolGuid, machine.Markers().Next());
    const bool extension_here = boot.legacy_bios_ext == point;
    // With the extension set to Never, the AfterEntry call still loads the SMM driver, once, under
    // either placement. With the extension at BeforeEntry, the driver loads in that call instead.
    const bool smm_here = extension_here || (boot.legacy_bios_ext == InstallPoint::Never && point == InstallPoint::AfterEntry);
    if (smm_here && boot.smm_driver == SmmDriverPlacement::BeforeLegacyBiosExt) LoadSmmDriver();
    if (extension_here) Install(gLegacyBiosExtProtocolGuid, machine.LegacyBiosExt().Protocol());
    if (smm_here && boot.smm_driver == SmmDriverPlacement::AfterLegacyBiosExt) LoadSmmDriver();
  }

  void LoadSmmDriver() {
    // The load can happen before or after the DXE driver's entry, so the name to return to varies.
    // A halt skips the restore at the end, which leaves the SMM driver named in the halt.
    const std::string previous = running_module_;
    Step(std::string("load ") + SmmDriverImage::kName + " into SMRAM");
    running_module_ = SmmDriverImage::kName;
    SmmDriverRun& smm = result_.smm;
    smm.started = true;
    smm.entry_status = SmmDriverImage::LoadAndStart(*result_.machine);
    smm.translation_block_offset = SmmDriverImage::TranslationBlockOffset();
    Step(std::string(SmmDriverImage::kName) + " entry returned " + StatusText(smm.entry_status));
    running_module_ = previous;
  }

  // Relies on events being ordered by id: one past the highest, or 1 when there are none yet.
  static uint64_t NextEventId(const UefiCore& uefi) {
    return uefi.Events().empty() ? 1 : uefi.Events().rbegin()->first + 1;
  }

  const BoardDescription& board_;
  BootResult& result_;
  // Who the processor runs for, to name in a halt. Once the driver has started, its callbacks are
  // the only firmware code left to run: the simulator's own services never halt.
  std::string running_module_;
};

}  // namespace

// Installs first and returns the names, so the caller's steps for them follow the installs. The
// riser PPI is named only when the silicon model reports that it installed one.
std::vector<std::string> InstallPeiPlatformPpis(Machine& machine) {
  machine.Pei().InstallPlatformPpi(gPcdPpiGuid, machine.Pcd().Ppi());
  std::vector<std::string> names = {GuidName(gPcdPpiGuid)};
  if (machine.Silicon().InstallRiserPpi()) names.push_back(GuidName(gRiserBifurcationPpiGuid));
  return names;
}

// IIO topology and IPMI transport are offered only on boards that describe an IIO or have a BMC.
std::vector<std::string> InstallDxePlatformProtocols(Machine& machine, const BoardDescription& board) {
  std::vector<std::pair<const EFI_GUID*, void*>> protocols = {
      {&gPcdProtocolGuid, machine.Pcd().Protocol()},
      {&gRegisterAccessProtocolGuid, machine.RegisterAccess().Protocol()},
      {&gEfiSmmBase2ProtocolGuid, machine.Smm().Base2Protocol()},
      {&gSmbiosEditProtocolGuid, machine.Smbios().Protocol()},
  };
  if (board.iio) protocols.emplace_back(&gIioTopologyProtocolGuid, machine.IioTopology().Protocol());
  if (board.bmc.present) protocols.emplace_back(&gIpmiTransportProtocolGuid, machine.Ipmi().Protocol());
  std::vector<std::string> names;
  for (const auto& [guid, interface] : protocols) {
    machine.Uefi().InstallProtocol(*guid, interface);
    names.push_back(GuidName(*guid));
  }
  return names;
}

// Newlines become spaces before trimming, so "\nASSERT a\nb\n" gives "ASSERT a b". A message of
// nothing but spaces and newlines gives an empty string.
std::string HaltMessageLine(std::string message) {
  std::replace(message.begin(), message.end(), '\n', ' ');
  const size_t first = message.find_first_not_of(' ');
  return first == std::string::npos ? "" : message.substr(first, message.find_last_not_of(' ') - first + 1);
}

// Returns null when the board names no external BMC. A failed connection is thrown as a BoardError
// against `bmc.external`, so it reads like any other mistake in the description.
std::shared_ptr<ExternalBmc> ConnectExternalBmc(const BoardDescription& board) {
  if (!board.bmc.external) return nullptr;
  auto connected = ExternalBmc::Connect(*board.bmc.external, kExternalBmcTimeout);
  if (auto* problem = std::get_if<std::string>(&connected)) {
    throw BoardError(board.source, "bmc.external", *problem + "; expected ipmi_sim listening there with a VM serial interface");
  }
  return std::move(std::get<std::unique_ptr<ExternalBmc>>(connected));
}

BootResult RunBoot(const BoardDescription& board, const BootOptions& options) {
  BootResult result;
  // Held by pointer, so the machine keeps its address when the result is returned.
  result.machine = std::make_unique<Machine>();
  Machine& machine = *result.machine;
  // Set before the configuration, so the choice already applies while the machine is being built.
  machine.Trace().Enable(options.trace);
  ConfigureMachine(machine, board);
  if (options.external_bmc) machine.Bmc().UseConnection(options.external_bmc);
  // The before-state is copied after configuration and ahead of any firmware code, which may
  // change it.
  result.pci_before = TakePciSnapshot(machine.Pci());
  result.smbios_before = SmbiosDumpImage(machine.Smbios());
  result.acpi_before = AcpiTableImages(machine);
  // Stays in scope until the function returns, so it also covers the catch-up and the final
  // snapshot.
  ActiveMachine running(machine);
  BootSession(board, result).Run();
  // Hot-plug commands still in flight at the end have completed by the time anyone looks.
  for (PciDomain* domain : machine.Pci().Domains()) {
    for (const auto& [address, function] : domain->Functions()) function->CatchUp();
  }
  result.pci_after = TakePciSnapshot(machine.Pci());
  return result;
}

}  // namespace sim
