#include "board_hooks_pei.h"
#include "hardware_access.h"

// On IA-32 the PEI foundation keeps the services table pointer in the pointer-sized word just below
// the interrupt descriptor table.
const EFI_PEI_SERVICES **GetPeiServices() {
  IA32_DESCRIPTOR Idtr;
  AsmReadIdtr(&Idtr);
  return *reinterpret_cast<const EFI_PEI_SERVICES ***>(Idtr.Base - sizeof(UINTN));
}
