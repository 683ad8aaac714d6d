// The address translation service the board's SMM driver asks at every SMI 0x18: a system physical
// address decoded into socket, memory controller, channel and DIMM slot of this machine's memory,
// laid out by the board's memory description (q35_memory_layout.h, generated from the JSON that
// boardsim boots): the MMIO hole from the top of low memory to 4 GiB, sockets contiguous, lines of
// the channel granularity interleaved over the socket's channels controller by controller, and a
// channel's DIMMs one after the other. Addresses in the hole, past the memory or on an absent DIMM
// are EFI_NOT_FOUND.
#include "mm_services.h"
#include "platform_guids.h"
#include "q35_memory_layout.h"

namespace {

typedef EFI_STATUS(EFIAPI *TRANSLATE_SYSTEM_ADDRESS)(UINT64 SystemAddress, UINT8 *Result);
typedef EFI_STATUS(EFIAPI *UNSUPPORTED_SERVICE)();

// The service's table: the translation is its 33rd entry (byte offset 256); the others are the
// service's own operations, which nothing here provides.
constexpr UINTN SERVICE_ENTRIES = 40;
constexpr UINTN TRANSLATE_ENTRY = 32;
// Where the result record takes each part of the location.
constexpr UINTN RESULT_SOCKET = 32;
constexpr UINTN RESULT_CONTROLLER = 35;
constexpr UINTN RESULT_CHANNEL = 56;
constexpr UINTN RESULT_SLOT = 82;
constexpr UINT64 FOUR_GIB = 0x100000000ULL;

VOID *mService[SERVICE_ENTRIES];

EFI_STATUS EFIAPI Unsupported() { return EFI_UNSUPPORTED; }

BOOLEAN IsAbsent(UINT64 Socket, UINT64 Controller, UINT64 Channel, UINT64 Slot) {
  for (UINTN Index = 0; Index < MEMORY_ABSENT_COUNT; Index++) {
    const ABSENT_DIMM &Dimm = gAbsentDimms[Index];
    if (Dimm.Socket == Socket && Dimm.Controller == Controller && Dimm.Channel == Channel && Dimm.Slot == Slot) return TRUE;
  }
  return FALSE;
}

EFI_STATUS EFIAPI TranslateSystemAddress(UINT64 SystemAddress, UINT8 *Result) {
  if (Result == nullptr) return EFI_INVALID_PARAMETER;
  UINT64 Memory = SystemAddress;
  if (SystemAddress >= MEMORY_TOLM && SystemAddress < FOUR_GIB) return EFI_NOT_FOUND;
  if (SystemAddress >= FOUR_GIB) Memory = SystemAddress - (FOUR_GIB - MEMORY_TOLM);
  const UINT64 SocketBytes = MEMORY_CONTROLLERS * MEMORY_CHANNELS * MEMORY_SLOTS * MEMORY_DIMM_BYTES;
  const UINT64 Socket = Memory / SocketBytes;
  if (Socket >= MEMORY_SOCKETS) return EFI_NOT_FOUND;
  const UINT64 SocketOffset = Memory % SocketBytes;
  const UINT64 Channels = MEMORY_CONTROLLERS * MEMORY_CHANNELS;
  const UINT64 Line = SocketOffset / MEMORY_CHANNEL_GRANULARITY;
  const UINT64 Interleave = Line % Channels;
  const UINT64 Controller = Interleave / MEMORY_CHANNELS;
  const UINT64 Channel = Interleave % MEMORY_CHANNELS;
  const UINT64 ChannelOffset = (Line / Channels) * MEMORY_CHANNEL_GRANULARITY + SocketOffset % MEMORY_CHANNEL_GRANULARITY;
  const UINT64 Slot = ChannelOffset / MEMORY_DIMM_BYTES;
  if (IsAbsent(Socket, Controller, Channel, Slot)) return EFI_NOT_FOUND;
  Result[RESULT_SOCKET] = static_cast<UINT8>(Socket);
  Result[RESULT_CONTROLLER] = static_cast<UINT8>(Controller);
  Result[RESULT_CHANNEL] = static_cast<UINT8>(Channel);
  Result[RESULT_SLOT] = static_cast<UINT8>(Slot);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS InstallAddressTranslation(MM_SYSTEM_TABLE_VIEW *Mmst) {
  for (VOID *&Entry : mService) Entry = reinterpret_cast<VOID *>(Unsupported);
  mService[TRANSLATE_ENTRY] = reinterpret_cast<VOID *>(TranslateSystemAddress);
  EFI_HANDLE Handle = nullptr;
  return Mmst->MmInstallProtocolInterface(&Handle, &gAddressTranslationServiceGuid, EFI_NATIVE_INTERFACE, mService);
}
