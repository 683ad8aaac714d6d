// The register-access protocol of the silicon code, as far as BoardHooksDxe calls it: the fourth
// operation turns a register address record into the register's memory address.
#pragma once

#include "register_address.h"
#include "uefi_base_types.h"

typedef UINT64(EFIAPI *REGISTER_ACCESS_GET_ADDRESS)(REGISTER_ADDRESS *Address);

struct REGISTER_ACCESS_PROTOCOL {
  VOID *Operation0;
  VOID *Operation1;
  VOID *Operation2;
  REGISTER_ACCESS_GET_ADDRESS GetRegisterAddress;
};

#if defined(__x86_64__)
static_assert(BOARD_OFFSET_OF(REGISTER_ACCESS_PROTOCOL, GetRegisterAddress) == 24);
#endif
