#include "board_hooks_pei.h"
#include "hardware_access.h"

// The highest register address a run may touch: the window is reached through 32-bit addresses.
constexpr UINT64 HIGHEST_REGISTER_ADDRESS = 0xFFFFFFFF;
// Element bytes of the single-element width codes.
static const UINT8 ElementBytes[4] = {1, 2, 4, 8};

EFI_STATUS CheckBlockAccess(UINT32 Count, UINT8 WidthCode, UINT64 Address, const VOID *Buffer) {
  if (Buffer == nullptr || WidthCode >= WIDTH_CODE_COUNT) {
    return EFI_INVALID_PARAMETER;
  }
  // A FIFO's register address does not move, so only its first element is checked.
  UINT64 Elements = Count;
  if (WidthCode >= WIDTH_FIFO_8 && WidthCode <= WIDTH_FIFO_64) {
    Elements = 1;
  }
  const UINT32 Shift = WidthCode & 3;
  const UINT64 Stride = AddressStride[Shift];
  if (Address % Stride != 0) {
    return EFI_UNSUPPORTED;
  }
  if (Elements == 0) {
    if (Address > HIGHEST_REGISTER_ADDRESS) {
      return EFI_UNSUPPORTED;
    }
  } else {
    // The run's last element must end at or below the highest address, tested without overflow.
    const UINT64 LastElementIndex = HIGHEST_REGISTER_ADDRESS >> Shift;
    if (LastElementIndex < Elements - 1 || Address > ((LastElementIndex - Elements + 1) << Shift)) {
      return EFI_UNSUPPORTED;
    }
  }
  // A 64-bit element is moved as two 32-bit halves, so 4-byte alignment is enough for it.
  const UINTN BufferAlignment = Stride < 4 ? static_cast<UINTN>(Stride) : 4;
  if (reinterpret_cast<UINTN>(Buffer) % BufferAlignment != 0) {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

// Moves ElementCount elements between the run of registers and the buffer, each step as the width
// code says: consecutive elements, a FIFO register read or written again and again, or one buffer
// element filled from or into consecutive registers.
static EFI_STATUS PcieBlockTransfer(REGISTER_ADDRESS *Address, VOID *Buffer, BOOLEAN ToRegister) {
  const UINT32 Count = RegisterElementCount(Address->Selector);
  const UINT8 WidthCode = RegisterAccessWidth(Address->Attributes);
  UINT32 Register = 0;
  PcieGetAddress(Address, &Register);
  const EFI_STATUS Status = CheckBlockAccess(Count, WidthCode, Register, Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT8 *Position = static_cast<UINT8 *>(Buffer);
  for (UINT32 Index = 0; Index < Count; Index++) {
    if (ToRegister) {
      CopyElementToRegister(Register, WidthCode & 3, Position);
    } else {
      CopyElementFromRegister(Position, WidthCode & 3, Register);
    }
    Register += AddressStride[WidthCode];
    Position += BufferStride[WidthCode];
  }
  return EFI_SUCCESS;
}

EFI_STATUS PcieBlockRead(REGISTER_ADDRESS *Address, VOID *Buffer) { return PcieBlockTransfer(Address, Buffer, FALSE); }

EFI_STATUS PcieBlockWrite(REGISTER_ADDRESS *Address, VOID *Buffer) { return PcieBlockTransfer(Address, Buffer, TRUE); }

VOID ApplyByteMasks(UINT8 *Value, const UINT8 *AndMask, const UINT8 *OrMask, UINT32 ByteCount) {
  for (UINT32 Index = 0; Index < ByteCount; Index++) {
    const UINT8 And = AndMask != nullptr ? AndMask[Index] : 0xFF;
    const UINT8 Or = OrMask != nullptr ? OrMask[Index] : 0;
    Value[Index] = static_cast<UINT8>((Value[Index] & And) | Or);
  }
}

// A modify of a FIFO or fill code would have no element size to mask: it is refused, and nothing is
// read or written.
EFI_STATUS PcieModify(REGISTER_ADDRESS *Address, const UINT8 *AndMask, const UINT8 *OrMask) {
  const UINT8 WidthCode = RegisterAccessWidth(Address->Attributes);
  if (WidthCode > WIDTH_64) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Value = 0;
  PcieRead(Address, &Value);
  ApplyByteMasks(reinterpret_cast<UINT8 *>(&Value), AndMask, OrMask, ElementBytes[WidthCode]);
  PcieWrite(Address, &Value);
  return EFI_SUCCESS;
}

// The address is resolved once, so the read and the write reach the same register.
EFI_STATUS CsrModify(REGISTER_ADDRESS *Address, const UINT8 *AndMask, const UINT8 *OrMask) {
  UINT32 Register = 0;
  CsrGetAddress(Address, &Register);
  const UINT8 WidthCode = RegisterAccessWidth(Address->Attributes);
  UINT64 Value = 0;
  CopyElementFromRegister(&Value, WidthCode, Register);
  ApplyByteMasks(reinterpret_cast<UINT8 *>(&Value), AndMask, OrMask, ElementBytes[WidthCode]);
  CopyElementToRegister(Register, WidthCode, &Value);
  return EFI_SUCCESS;
}
