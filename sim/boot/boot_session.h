#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/board_description.h"
#include "boot/board_register_accesses.h"
#include "boot/pci_snapshot.h"
#include "machine.h"
#include "peers/acpidump_format.h"

namespace sim {

struct BootOptions {
  bool trace = false;  // record every hardware access
  // The board's external BMC, connected while the inputs were checked (ConnectExternalBmc).
  std::shared_ptr<ExternalBmc> external_bmc;
};

// Connects to the external BMC a board names, if it names one, as part of checking the inputs: one
// that cannot be reached is the board's problem (BoardError naming bmc.external), not the firmware's.
std::shared_ptr<ExternalBmc> ConnectExternalBmc(const BoardDescription& board);

struct BootStep {
  uint64_t time_us;
  std::string text;
};

struct Halt {
  std::string message;
  std::string module;
};

// A halt message on one line, for text: the firmware frames its messages in line feeds.
std::string HaltMessageLine(std::string message);

// What the PEI module's entry returned.
struct PeiModuleRun {
  bool started = false;
  EFI_STATUS entry_status = EFI_SUCCESS;
};

// What the DXE driver's entry did, as ranges into the core's records.
struct DxeDriverRun {
  bool started = false;
  EFI_STATUS entry_status = EFI_SUCCESS;
  bool register_access_located = false;
  uint64_t first_event_id = 0;  // events the entry created: [first_event_id, end_event_id)
  uint64_t end_event_id = 0;
  size_t first_variable_read = 0;
  size_t end_variable_read = 0;
};

// What the SMM driver's entry did.
struct SmmDriverRun {
  bool started = false;
  EFI_STATUS entry_status = EFI_SUCCESS;
  std::optional<uint32_t> translation_block_offset;  // as the driver copied it
};

struct BootResult {
  std::unique_ptr<Machine> machine;
  PeiModuleRun pei;
  DxeDriverRun dxe;
  SmmDriverRun smm;
  std::vector<BootStep> steps;
  std::optional<Halt> halt;
  std::vector<RegisterAccessOutcome> register_accesses;  // the board's, made by the silicon code
  PciSnapshot pci_before;
  PciSnapshot pci_after;
  // The SMBIOS image and the ACPI tables as the board had them before the firmware ran; the tables'
  // acpidump text is made only for an export.
  std::vector<uint8_t> smbios_before;
  std::vector<AcpiTableImage> acpi_before;
};

// The DXE platform protocols the board's drivers find at their entry: PCD, register access, the SMM
// base protocol, the IIO topology (when the board has one) and the IPMI transport (when it has a
// BMC). Returns their names.
std::vector<std::string> InstallDxePlatformProtocols(Machine& machine, const BoardDescription& board);

// The PEI platform PPIs present before the board's module runs: PCD and, when the board has one,
// the riser PPI. Returns their names.
std::vector<std::string> InstallPeiPlatformPpis(Machine& machine);

// Boots a board through the phases the board's modules take part in, in the order its description
// gives, and keeps the machine for the report.
BootResult RunBoot(const BoardDescription& board, const BootOptions& options = {});

}  // namespace sim
