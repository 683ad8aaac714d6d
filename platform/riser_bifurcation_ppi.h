// RiserBifurcationPpi: another module's PPI that may change the port split for what sits in the
// board's riser slots. Only its first three operations are called by the board.
#pragma once

#include "pei_services.h"

#pragma pack(push, 1)
struct RISER_SLOT_RECORD {
  UINT8 Tag;
  UINT8 Number;
  UINT8 Reserved0[2];
  UINT32 Location;  // DeviceLocation of the slot's root port
  UINT8 Value;
  UINT8 Reserved1[3];
};
#pragma pack(pop)
static_assert(sizeof(RISER_SLOT_RECORD) == 12);

typedef EFI_STATUS(EFIAPI *RISER_BIFURCATION_SLOTS)(const EFI_PEI_SERVICES **PeiServices, UINTN Zero1, UINTN Zero2,
                                                    UINTN Zero3, RISER_SLOT_RECORD *Slots, UINTN SlotCount);
typedef EFI_STATUS(EFIAPI *RISER_BIFURCATION_ADJUST)(UINT8 *IioConfigRecord, UINT8 *Group0Codes, UINT8 *Group1Codes,
                                                     UINT8 *Group2Codes);

struct RISER_BIFURCATION_PPI {
  RISER_BIFURCATION_SLOTS Prepare;
  RISER_BIFURCATION_ADJUST Adjust;
  RISER_BIFURCATION_SLOTS Finish;
};
#if defined(__i386__)
static_assert(BOARD_OFFSET_OF(RISER_BIFURCATION_PPI, Adjust) == 4);
static_assert(BOARD_OFFSET_OF(RISER_BIFURCATION_PPI, Finish) == 8);
#elif defined(__x86_64__)
static_assert(BOARD_OFFSET_OF(RISER_BIFURCATION_PPI, Adjust) == 8);
static_assert(BOARD_OFFSET_OF(RISER_BIFURCATION_PPI, Finish) == 16);
#endif
