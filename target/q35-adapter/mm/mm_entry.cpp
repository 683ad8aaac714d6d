// QemuMmAdapter: the MM driver of the q35 adapter, loaded into SMRAM by the firmware's SMM core
// before the board's SMM driver (which depends on what it installs). It provides what a server
// platform's chipset MM drivers would and OVMF's SMM build lacks: the software-SMI dispatch (a root
// SMI handler that reads the APM control port and calls the handler registered for its value), the
// Sx and power-button dispatch protocols the board's driver registers with, and the address
// translation service over this machine's memory as the board's memory description lays it out.
#include "debug_console.h"
#include "mm_services.h"
#include "platform_guids.h"

namespace {

struct EFI_MMRAM_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_PHYSICAL_ADDRESS CpuStart;
  UINT64 PhysicalSize;
  UINT64 RegionState;
};
struct EFI_MM_ACCESS_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_MM_CAPABILITIES)(const EFI_MM_ACCESS_PROTOCOL *This, UINTN *MmramMapSize,
                                               EFI_MMRAM_DESCRIPTOR *MmramMap);
struct EFI_MM_ACCESS_PROTOCOL {
  VOID *Open;
  VOID *Close;
  VOID *Lock;
  EFI_MM_CAPABILITIES GetCapabilities;
  BOOLEAN LockState;
  BOOLEAN OpenState;
};

// "QemuMmAdapter: SMRAM 0x000000007f000000 0x0000000001000000", one line a range: where the run's
// attacks from the operating system aim.
VOID ReportSmram(EFI_BOOT_SERVICES *BootServices) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(ReportMmStep("SMM access protocol located", BootServices->LocateProtocol(&gEfiMmAccessProtocolGuid, nullptr, &Interface)))) {
    return;
  }
  const auto *Access = static_cast<const EFI_MM_ACCESS_PROTOCOL *>(Interface);
  EFI_MMRAM_DESCRIPTOR Ranges[8];
  UINTN Size = sizeof(Ranges);
  if (EFI_ERROR(ReportMmStep("SMRAM ranges read", Access->GetCapabilities(Access, &Size, Ranges)))) return;
  for (UINTN Index = 0; Index < Size / sizeof(Ranges[0]); Index++) {
    DebugWrite("QemuMmAdapter: SMRAM 0x");
    DebugHex(Ranges[Index].CpuStart, 16);
    DebugWrite(" 0x");
    DebugHex(Ranges[Index].PhysicalSize, 16);
    DebugWrite("\n");
  }
}

}  // namespace

EFI_STATUS ReportMmStep(const CHAR8 *Step, EFI_STATUS Status) { return DebugReportStep("QemuMmAdapter", Step, Status); }

extern "C" EFI_STATUS EFIAPI QemuMmAdapterEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID)ImageHandle;
  VOID *Interface = nullptr;
  EFI_STATUS Status = SystemTable->BootServices->LocateProtocol(&gEfiMmBaseProtocolGuid, nullptr, &Interface);
  if (EFI_ERROR(ReportMmStep("MM base protocol located", Status))) return Status;
  const auto *MmBase = static_cast<const EFI_MM_BASE_PROTOCOL *>(Interface);
  BOOLEAN InMmram = FALSE;
  MmBase->InMm(MmBase, &InMmram);
  if (!InMmram) return ReportMmStep("started outside SMRAM", EFI_UNSUPPORTED);
  MM_SYSTEM_TABLE_VIEW *Mmst = nullptr;
  Status = MmBase->GetMmstLocation(MmBase, &Mmst);
  if (EFI_ERROR(ReportMmStep("MM system table located", Status))) return Status;
  ReportSmram(SystemTable->BootServices);
  // Once one interface is installed the image must stay, whatever fails after it (a failing entry
  // would unload it under the handlers it registered): failures are reported, success returned.
  ReportMmStep("address translation installed", InstallAddressTranslation(Mmst));
  ReportMmStep("software SMI dispatch installed", InstallSwDispatch(Mmst));
  ReportMmStep("Sx and power-button dispatch installed", InstallSxAndPowerButtonDispatch(Mmst));
  return EFI_SUCCESS;
}
