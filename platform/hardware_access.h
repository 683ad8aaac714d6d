// The only way module code reaches hardware. Physical addresses are integers, never host pointers.
// The program that links the modules links exactly one backend: the simulator's, or a target's
// where each call is a single volatile access or port instruction.
#pragma once

#include "uefi_base_types.h"

UINT8 MmioRead8(EFI_PHYSICAL_ADDRESS Address);
UINT16 MmioRead16(EFI_PHYSICAL_ADDRESS Address);
UINT32 MmioRead32(EFI_PHYSICAL_ADDRESS Address);
UINT64 MmioRead64(EFI_PHYSICAL_ADDRESS Address);
UINT8 MmioWrite8(EFI_PHYSICAL_ADDRESS Address, UINT8 Value);
UINT16 MmioWrite16(EFI_PHYSICAL_ADDRESS Address, UINT16 Value);
UINT32 MmioWrite32(EFI_PHYSICAL_ADDRESS Address, UINT32 Value);
UINT64 MmioWrite64(EFI_PHYSICAL_ADDRESS Address, UINT64 Value);

UINT8 IoRead8(UINT16 Port);
UINT16 IoRead16(UINT16 Port);
UINT32 IoRead32(UINT16 Port);
UINT8 IoWrite8(UINT16 Port, UINT8 Value);
UINT16 IoWrite16(UINT16 Port, UINT16 Value);
UINT32 IoWrite32(UINT16 Port, UINT32 Value);

// Stops the processor for good. Never returns.
[[noreturn]] VOID CpuDeadLoop();

// The interrupt descriptor table register (SIDT): the table's linear base and its limit.
#pragma pack(push, 1)
struct IA32_DESCRIPTOR {
  UINT16 Limit;
  UINTN Base;
};
#pragma pack(pop)
static_assert(sizeof(IA32_DESCRIPTOR) == 2 + sizeof(UINTN));
VOID AsmReadIdtr(IA32_DESCRIPTOR *Idtr);
