// The adapter's second half, run once the board's driver is loaded: the rest of DXE as the board's
// firmware would run it, the boot manager's signals, the dumps and the power-off. A small
// application starts it through this protocol, so that the shell can load the driver in between.
#pragma once

#include "uefi_system_table.h"

typedef EFI_STATUS(EFIAPI *QEMU_PLATFORM_RUN_BOOT)();

struct QEMU_PLATFORM_BOOT_PROTOCOL {
  QEMU_PLATFORM_RUN_BOOT RunBoot;
};

inline constexpr EFI_GUID gQemuPlatformBootProtocolGuid = {0x7E98E8B0, 0x1315, 0x4EC6, {0xAF, 0x18, 0xE0, 0x82, 0xC9, 0xBC, 0xC3, 0x5F}};

EFI_STATUS InstallBootProtocol(EFI_SYSTEM_TABLE *SystemTable);
