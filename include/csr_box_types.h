// Processor configuration register (CSR) box types: the functional units of a socket whose
// registers the processor exposes as PCI functions. The code sits in bits 24-31 of a CSR offset.
#pragma once

#include "uefi_base_types.h"

constexpr UINT8 BOX_CHA_A = 0;
constexpr UINT8 BOX_CHA_B = 1;
constexpr UINT8 BOX_CHA_C = 2;
constexpr UINT8 BOX_CHABC = 3;
constexpr UINT8 BOX_PCU = 4;
constexpr UINT8 BOX_VCU = 5;
constexpr UINT8 BOX_M2MEM = 6;
constexpr UINT8 BOX_MEM_A = 7;
constexpr UINT8 BOX_MEM_B = 8;
constexpr UINT8 BOX_KTI = 9;
constexpr UINT8 BOX_KTI_B = 10;
constexpr UINT8 BOX_MEM_C = 11;
constexpr UINT8 BOX_KTI_C = 12;
constexpr UINT8 BOX_IIO_PCIE_DMI = 13;
constexpr UINT8 BOX_IIO_PCIE = 14;
constexpr UINT8 BOX_IIO_PCIE_NTB = 15;
constexpr UINT8 BOX_IIO_CB = 16;
constexpr UINT8 BOX_IIO_VTD = 17;
constexpr UINT8 BOX_IIO_DFX = 18;
constexpr UINT8 BOX_UBOX = 19;
constexpr UINT8 BOX_FPGA = 20;
constexpr UINT8 BOX_TYPE_COUNT = 21;

// The names, indexed by code, for tools that print or read them.
inline constexpr const CHAR8 *CsrBoxTypeNames[BOX_TYPE_COUNT] = {
    "BOX_CHA_A", "BOX_CHA_B", "BOX_CHA_C",   "BOX_CHABC",        "BOX_PCU",      "BOX_VCU",          "BOX_M2MEM",
    "BOX_MEM_A", "BOX_MEM_B", "BOX_KTI",     "BOX_KTI_B",        "BOX_MEM_C",    "BOX_KTI_C",        "BOX_IIO_PCIE_DMI",
    "BOX_IIO_PCIE", "BOX_IIO_PCIE_NTB", "BOX_IIO_CB", "BOX_IIO_VTD", "BOX_IIO_DFX", "BOX_UBOX", "BOX_FPGA"};

// Word 0 of a CSR register address: the CSR offset.
constexpr UINT32 CsrOffset(UINT8 BoxType, UINT8 FunctionalBlock, UINT8 SizeCode, UINT32 RegisterOffset) {
  return (RegisterOffset & 0xFFF) | (static_cast<UINT32>(SizeCode & 0x3) << 13) | (static_cast<UINT32>(FunctionalBlock) << 16) |
         (static_cast<UINT32>(BoxType) << 24);
}
constexpr UINT32 CsrRegisterOffset(UINT32 Offset) { return Offset & 0xFFF; }
constexpr UINT8 CsrSizeCode(UINT32 Offset) { return static_cast<UINT8>((Offset >> 13) & 0x3); }
constexpr UINT8 CsrFunctionalBlock(UINT32 Offset) { return static_cast<UINT8>(Offset >> 16); }
constexpr UINT8 CsrBoxType(UINT32 Offset) { return static_cast<UINT8>(Offset >> 24); }

// Word 1 of a CSR register address: the box instance and the socket.
constexpr UINT32 CsrLocation(UINT8 Socket, UINT8 Instance) { return Instance | (static_cast<UINT32>(Socket) << 8); }
constexpr UINT8 CsrInstance(UINT32 Location) { return static_cast<UINT8>(Location); }
constexpr UINT8 CsrSocket(UINT32 Location) { return static_cast<UINT8>(Location >> 8); }
