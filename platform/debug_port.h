// The board's debug output: a write-only I/O port that takes one character per byte written. Nothing
// on the board answers it when no debug console is attached, so writing to it is always harmless.
#pragma once

#include "uefi_base_types.h"

constexpr UINT16 DEBUG_OUTPUT_PORT = 0x402;
