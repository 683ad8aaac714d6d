// Delays on the chipset's ACPI power-management timer, as a platform's PEI timer does: a free-running
// 24-bit counter at 3.579545 MHz in the ICH9 LPC bridge's ACPI I/O block, which the firmware's
// platform PEIM has placed and enabled by the time memory is found. It runs on the machine's clock,
// so a KCS time-out is real time whatever the emulator's speed, and it needs no other PEIM's PPI.
#include "hardware_access.h"
#include "pei_adapter.h"

namespace {

// ICH9 LPC bridge (00:1f.0): the ACPI I/O block's base and its decode enable.
constexpr UINT8 LPC_DEVICE = 31;
constexpr UINT8 LPC_PMBASE = 0x40;
constexpr UINT32 LPC_PMBASE_MASK = 0xFF80;
constexpr UINT8 LPC_ACPI_CNTL = 0x44;
constexpr UINT32 LPC_ACPI_CNTL_ACPI_EN = 0x80;
constexpr UINT16 PM_TIMER_OFFSET = 0x08;
constexpr UINT32 PM_TIMER_MASK = 0x00FFFFFF;
constexpr UINT64 PM_TIMER_HZ = 3579545;

UINT16 mTimerPort;

UINT32 ReadTimer() { return IoRead32(mTimerPort) & PM_TIMER_MASK; }

}  // namespace

EFI_STATUS PrepareAcpiTimer() {
  if ((PciConfigRead32(0, LPC_DEVICE, 0, LPC_ACPI_CNTL) & LPC_ACPI_CNTL_ACPI_EN) == 0) return EFI_NOT_READY;
  const UINT32 Base = PciConfigRead32(0, LPC_DEVICE, 0, LPC_PMBASE) & LPC_PMBASE_MASK;
  if (Base == 0) return EFI_NOT_READY;
  mTimerPort = static_cast<UINT16>(Base + PM_TIMER_OFFSET);
  return EFI_SUCCESS;
}

// Counts the ticks that pass, so a wait longer than the counter's period still ends.
VOID AcpiTimerStall(UINTN Microseconds) {
  const UINT64 Ticks = static_cast<UINT64>(Microseconds) * PM_TIMER_HZ / 1000000 + 1;
  UINT64 Elapsed = 0;
  UINT32 Previous = ReadTimer();
  while (Elapsed < Ticks) {
    const UINT32 Now = ReadTimer();
    Elapsed += (Now - Previous) & PM_TIMER_MASK;
    Previous = Now;
  }
}
