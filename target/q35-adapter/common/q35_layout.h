// Where the test machine's QEMU command line puts the board's parts (run_with_adapter.sh): the
// adapter and the script must agree on these.
#pragma once

#include "uefi_base_types.h"

// The platform controller hub's root port, as the board has it at bus 0, device 28.
constexpr UINT32 Q35_HUB_ROOT_PORT_DEVICE = 28;
// The root bus of the PCI Express expander bridge that stands in for socket 0's IIO stack.
constexpr UINT8 Q35_STACK_BUS = 0x40;
// QEMU's KCS interface of the external BMC: data and status/command ports.
constexpr UINT16 Q35_KCS_DATA_PORT = 0xCA2;
constexpr UINT16 Q35_KCS_STATUS_PORT = 0xCA3;
// The buses q35's ECAM window decodes (the MCFG table says 0 to 255).
constexpr UINT32 Q35_ECAM_LAST_BUS = 255;
