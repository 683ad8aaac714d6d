// RiserBifurcationPpi, the riser component's PPI, as one that has nothing to change on this
// machine: each operation reports its arguments and leaves everything as it found it, so the run
// shows what the board's module hands it.
#include "pei_adapter.h"
#include "platform_guids.h"
#include "riser_bifurcation_ppi.h"

namespace {

constexpr UINTN SPLIT_CODE_COPY_BYTES = 2;  // sockets 0 and 1

VOID ReportServices(const EFI_PEI_SERVICES **PeiServices) {
  ReportText(" services ");
  ReportText(PeiServices == gAdapterPeiServices ? "firmware" : "other");
}

// "riser prepare services firmware zero 0x0,0x0,0x0 count 2 slots e2,01,...": each slot record's
// twelve bytes, the records separated by a space.
VOID ReportSlotCall(const CHAR8 *Name, const EFI_PEI_SERVICES **PeiServices, UINTN Zero1, UINTN Zero2, UINTN Zero3,
                    const RISER_SLOT_RECORD *Slots, UINTN SlotCount) {
  ReportStart();
  ReportText("riser ");
  ReportText(Name);
  ReportServices(PeiServices);
  ReportText(" zero ");
  ReportHex(Zero1);
  ReportText(",");
  ReportHex(Zero2);
  ReportText(",");
  ReportHex(Zero3);
  ReportText(" count ");
  ReportDecimal(SlotCount);
  ReportText(" slots");
  // The module passes two records; more would be a count this report does not trust.
  const UINTN Shown = Slots == nullptr ? 0 : (SlotCount < 2 ? SlotCount : 2);
  if (Shown == 0) ReportText(" -");
  for (UINTN Index = 0; Index < Shown; Index++) {
    ReportText(" ");
    ReportBytes(reinterpret_cast<const UINT8 *>(&Slots[Index]), sizeof(RISER_SLOT_RECORD));
  }
  ReportEnd();
}

EFI_STATUS EFIAPI Prepare(const EFI_PEI_SERVICES **PeiServices, UINTN Zero1, UINTN Zero2, UINTN Zero3, RISER_SLOT_RECORD *Slots,
                          UINTN SlotCount) {
  ReportSlotCall("prepare", PeiServices, Zero1, Zero2, Zero3, Slots, SlotCount);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Finish(const EFI_PEI_SERVICES **PeiServices, UINTN Zero1, UINTN Zero2, UINTN Zero3, RISER_SLOT_RECORD *Slots,
                         UINTN SlotCount) {
  ReportSlotCall("finish", PeiServices, Zero1, Zero2, Zero3, Slots, SlotCount);
  return EFI_SUCCESS;
}

VOID ReportCodes(const CHAR8 *Name, const UINT8 *Codes) {
  ReportText(Name);
  ReportBytes(Codes, Codes == nullptr ? 0 : SPLIT_CODE_COPY_BYTES);
}

// "riser adjust record stand-in group0 ff,ff group1 ff,ff group2 ff,ff"
EFI_STATUS EFIAPI Adjust(UINT8 *IioConfigRecord, UINT8 *Group0Codes, UINT8 *Group1Codes, UINT8 *Group2Codes) {
  ReportStart();
  ReportText("riser adjust record ");
  ReportText(IioConfigRecord == gStandInIioConfigRecord ? "stand-in" : "other");
  ReportCodes(" group0 ", Group0Codes);
  ReportCodes(" group1 ", Group1Codes);
  ReportCodes(" group2 ", Group2Codes);
  ReportEnd();
  return EFI_SUCCESS;
}

RISER_BIFURCATION_PPI mRiser = {Prepare, Adjust, Finish};
const EFI_PEI_PPI_DESCRIPTOR mRiserDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gRiserBifurcationPpiGuid, &mRiser};

}  // namespace

EFI_STATUS InstallRiserBifurcation(const EFI_PEI_SERVICES **PeiServices) {
  return (*PeiServices)->InstallPpi(PeiServices, &mRiserDescriptor);
}
