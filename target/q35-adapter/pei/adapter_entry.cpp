// The PEI platform adapter for QEMU's q35 machine: what the emulated machine's PEI lacks and the
// board's PEI module needs, as a real platform's PEIMs provide it, and the silicon initialisation's
// calls into the module's hook table. Its own image, never linked into the module; dispatched once
// the module has installed its hook table and memory is found.
#include "pei_adapter.h"

const EFI_PEI_SERVICES **gAdapterPeiServices;

namespace {

// What the module's hardware access relies on in this phase: CR0's EM and TS clear (the x87 unit
// its 64-bit MMIO accesses use), CR0's PG (paging), CR4's OSFXSR (SSE).
VOID ReportProcessorState() {
  UINTN Cr0;
  UINTN Cr4;
  __asm__ __volatile__("mov %%cr0, %0" : "=r"(Cr0));
  __asm__ __volatile__("mov %%cr4, %0" : "=r"(Cr4));
  ReportStart();
  ReportText("processor cr0 ");
  ReportHexPadded(Cr0, 8);
  ReportText(" cr4 ");
  ReportHexPadded(Cr4, 8);
  ReportEnd();
}

}  // namespace

// Each step reports itself; a failed one is reported and the steps after it still run, as far as
// they can, so one boot shows everything that works.
extern "C" EFI_STATUS EFIAPI QemuPeiAdapterEntry(VOID *FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  (VOID)FileHandle;
  gAdapterPeiServices = PeiServices;
  ReportStep("started", EFI_SUCCESS);
  ReportProcessorState();
  ReportStep("IPMI transport over KCS installed", InstallKcsTransport(PeiServices));
  ReportStep("riser bifurcation PPI installed", InstallRiserBifurcation(PeiServices));
  ReportStep("board PCD prepared", PrepareBoardPcd());
  ReportStep("silicon stand-in ran", RunSiliconStandIn(PeiServices));
  ReportStep("token HOB created", CreateBoardTokenHob(PeiServices));
  ReportStep("HOB list read", ReportHobs(PeiServices));
  ReportStep("done", EFI_SUCCESS);
  return EFI_SUCCESS;
}
