// The register-access protocol over the machine's ECAM window. q35 has one PCI segment and no
// silicon CSRs: a PCI Express address becomes its place in the window; anything else has no
// register to name, which the debug console reports.
#include "debug_console.h"
#include "platform_guids.h"
#include "platform_services.h"
#include "register_access_protocol.h"

namespace {

PCI_EXPRESS_WINDOW mWindow;
REGISTER_ACCESS_PROTOCOL mRegisterAccess;

UINT64 EFIAPI GetRegisterAddress(REGISTER_ADDRESS *Address) {
  if (Address == nullptr) return 0;
  const UINT8 Type = RegisterAddressType(Address->Attributes);
  const UINT32 Bus = PcieLocationBus(Address->Location);
  if ((Type == REG_ADDR_PCIE || Type == REG_ADDR_PCIE_BLOCK) && RegisterSegment(Address->Selector) == 0 &&
      Bus >= mWindow.StartBus && Bus <= mWindow.EndBus) {
    return mWindow.Base + (static_cast<UINT64>(Bus - mWindow.StartBus) << 20) +
           (PcieLocationWindowOffset(Address->Location) & 0xFFFFF);
  }
  DebugWrite("QemuPlatformAdapter: no register for address type ");
  DebugHex(Type, 2);
  DebugWrite(" location ");
  DebugHex(Address->Location, 8);
  DebugWrite(" selector ");
  DebugHex(Address->Selector, 8);
  DebugWrite("\n");
  return 0;
}

}  // namespace

EFI_STATUS InstallRegisterAccess(EFI_BOOT_SERVICES *BootServices, const PCI_EXPRESS_WINDOW *Window) {
  mWindow = *Window;
  mRegisterAccess.GetRegisterAddress = GetRegisterAddress;
  return InstallOnNewHandle(BootServices, &gRegisterAccessProtocolGuid, &mRegisterAccess);
}
