/*
 * Carries out single register reads and writes and offers all register operations through one
 * table. PCI Express and CSR accesses differ in how the address is resolved, then share the same
 * two copy routines. RegisterAccessTable is indexed by operation and address type, and its thin
 * wrappers adapt the typed functions to one common signature. GetRegisterAddress goes through that
 * table too.
 */
#include "board_hooks_pei.h"
#include "hardware_access.h"

// One element between a register and a caller's buffer, as single accesses of the register's
// width; a 64-bit element is two 32-bit accesses, the lower address first.
VOID CopyElementFromRegister(VOID *Buffer, UINT8 Width, UINT32 Register) {
  // Any code but the first three moves 8 bytes, so the buffer needs room for them. The block
  // transfer cuts FIFO and fill codes to their low two bits before it calls this.
  switch (Width) {
    case WIDTH_8: *static_cast<UINT8 *>(Buffer) = MmioRead8(Register); break;
    case WIDTH_16: *static_cast<UINT16 *>(Buffer) = MmioRead16(Register); break;
    case WIDTH_32: *static_cast<UINT32 *>(Buffer) = MmioRead32(Register); break;
    default:
      static_cast<UINT32 *>(Buffer)[0] = MmioRead32(Register);
      static_cast<UINT32 *>(Buffer)[1] = MmioRead32(Register + 4);
      break;
  }
}

// A 64-bit write is not atomic: the low half is issued as an access of its own before the high
// half.
VOID CopyElementToRegister(UINT32 Register, UINT8 Width, const VOID *Buffer) {
  switch (Width) {
    case WIDTH_8: MmioWrite8(Register, *static_cast<const UINT8 *>(Buffer)); break;
    case WIDTH_16: MmioWrite16(Register, *static_cast<const UINT16 *>(Buffer)); break;
    case WIDTH_32: MmioWrite32(Register, *static_cast<const UINT32 *>(Buffer)); break;
    default:
      MmioWrite32(Register, static_cast<const UINT32 *>(Buffer)[0]);
      MmioWrite32(Register + 4, static_cast<const UINT32 *>(Buffer)[1]);
      break;
  }
}

EFI_STATUS PcieRead(REGISTER_ADDRESS *Address, VOID *Buffer) {
  UINT32 Register = 0;
  PcieGetAddress(Address, &Register);
  CopyElementFromRegister(Buffer, RegisterAccessWidth(Address->Attributes), Register);
  return EFI_SUCCESS;
}

EFI_STATUS PcieWrite(REGISTER_ADDRESS *Address, VOID *Buffer) {
  UINT32 Register = 0;
  PcieGetAddress(Address, &Register);
  CopyElementToRegister(Register, RegisterAccessWidth(Address->Attributes), Buffer);
  return EFI_SUCCESS;
}

// The table's entries in one shape: the record, then the row's one or two arguments.
static EFI_STATUS EFIAPI PcieGetAddressEntry(REGISTER_ADDRESS *Address, VOID *MemoryAddress, VOID *) {
  return PcieGetAddress(Address, static_cast<UINT32 *>(MemoryAddress));
}
static EFI_STATUS EFIAPI PcieReadEntry(REGISTER_ADDRESS *Address, VOID *Buffer, VOID *) { return PcieRead(Address, Buffer); }
static EFI_STATUS EFIAPI PcieWriteEntry(REGISTER_ADDRESS *Address, VOID *Buffer, VOID *) { return PcieWrite(Address, Buffer); }

EFI_STATUS CsrRead(REGISTER_ADDRESS *Address, VOID *Buffer) {
  UINT32 Register = 0;
  CsrGetAddress(Address, &Register);
  // The width is read after CsrGetAddress, which has just written it into Attributes from the CSR
  // location; read earlier, it would be the caller's old value.
  CopyElementFromRegister(Buffer, RegisterAccessWidth(Address->Attributes), Register);
  return EFI_SUCCESS;
}

EFI_STATUS CsrWrite(REGISTER_ADDRESS *Address, VOID *Buffer) {
  UINT32 Register = 0;
  CsrGetAddress(Address, &Register);
  // As in CsrRead, the width is valid only once the address has been resolved.
  CopyElementToRegister(Register, RegisterAccessWidth(Address->Attributes), Buffer);
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI CsrGetAddressEntry(REGISTER_ADDRESS *Address, VOID *MemoryAddress, VOID *) {
  return CsrGetAddress(Address, static_cast<UINT32 *>(MemoryAddress));
}
static EFI_STATUS EFIAPI CsrReadEntry(REGISTER_ADDRESS *Address, VOID *Buffer, VOID *) { return CsrRead(Address, Buffer); }
static EFI_STATUS EFIAPI CsrWriteEntry(REGISTER_ADDRESS *Address, VOID *Buffer, VOID *) { return CsrWrite(Address, Buffer); }
static EFI_STATUS EFIAPI PcieBlockReadEntry(REGISTER_ADDRESS *Address, VOID *Buffer, VOID *) {
  return PcieBlockRead(Address, Buffer);
}
static EFI_STATUS EFIAPI PcieBlockWriteEntry(REGISTER_ADDRESS *Address, VOID *Buffer, VOID *) {
  return PcieBlockWrite(Address, Buffer);
}
// The two arguments are byte masks here, not a buffer. Either may be null: a missing AND mask
// keeps all bits and a missing OR mask sets none.
static EFI_STATUS EFIAPI PcieModifyEntry(REGISTER_ADDRESS *Address, VOID *AndMask, VOID *OrMask) {
  return PcieModify(Address, static_cast<const UINT8 *>(AndMask), static_cast<const UINT8 *>(OrMask));
}
static EFI_STATUS EFIAPI CsrModifyEntry(REGISTER_ADDRESS *Address, VOID *AndMask, VOID *OrMask) {
  return CsrModify(Address, static_cast<const UINT8 *>(AndMask), static_cast<const UINT8 *>(OrMask));
}

// Rows are get address, read, write and modify; columns are the address types PCI Express, PCI
// Express block and CSR. A CSR write is entry 2 * 3 + 2 = 8. Reordering either breaks callers that
// compute the index.
const REGISTER_ACCESS_OPERATION RegisterAccessTable[REGISTER_ACCESS_ROWS * REGISTER_ACCESS_COLUMNS] = {
    PcieGetAddressEntry, PcieGetAddressEntry, CsrGetAddressEntry,
    PcieReadEntry,       PcieBlockReadEntry,  CsrReadEntry,
    PcieWriteEntry,      PcieBlockWriteEntry, CsrWriteEntry,
    PcieModifyEntry,     PcieModifyEntry,     CsrModifyEntry,
};

// Address types without a column (3 and up) have no entry to resolve them: they resolve to 0.
UINT32 GetRegisterAddress(REGISTER_ADDRESS *Address) {
  const UINT8 Type = RegisterAddressType(Address->Attributes);
  if (Type >= REGISTER_ACCESS_COLUMNS) {
    return 0;
  }
  UINT32 MemoryAddress = 0;
  // For a CSR address this also rewrites the width in Attributes and may replace the cached page.
  RegisterAccessTable[REGISTER_ACCESS_ROW_GET_ADDRESS * REGISTER_ACCESS_COLUMNS + Type](Address, &MemoryAddress, nullptr);
  return MemoryAddress;
}
