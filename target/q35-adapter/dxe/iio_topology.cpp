// The IIO topology as the silicon code would publish it for this machine: socket 0 alone, its stack
// the PCI Express expander's root bus, where a root port sits at device 0, function 0.
#include "debug_console.h"
#include "iio_topology_protocol.h"
#include "platform_guids.h"
#include "platform_services.h"
#include "q35_layout.h"

namespace {

UINT8 mTopologyData[IIO_TOPOLOGY_DATA_SIZE];
IIO_TOPOLOGY_PROTOCOL mIioTopology;

// The data the protocol carries; the adapter's images each build it alike, the one that installs the
// protocol and the one that describes the board.
VOID FillTopologyData() {
  for (UINT8 &Byte : mTopologyData) Byte = 0;
  mTopologyData[IioSocketPresentOffset(0)] = 1;
  mTopologyData[IioSocketStackBusOffset(0)] = Q35_STACK_BUS;
}

}  // namespace

EFI_STATUS InstallIioTopology(EFI_BOOT_SERVICES *BootServices) {
  FillTopologyData();
  mIioTopology.TopologyData = mTopologyData;
  return InstallOnNewHandle(BootServices, &gIioTopologyProtocolGuid, &mIioTopology);
}

VOID ReportBoardDescription(const PCI_EXPRESS_WINDOW *Window) {
  FillTopologyData();
  DebugWrite("=== board ===\n{\"name\": \"q35\",\n \"pci\": {\"ecam\": [{\"segment\": 0, \"base\": \"0x");
  DebugHex(Window->Base, 8);
  DebugWrite("\"}]},\n \"iio\": {\"sockets\": [{\"present\": true, \"stack_bus\": \"0x");
  DebugHex(mTopologyData[IioSocketStackBusOffset(0)], 2);
  DebugWrite("\"}]},\n \"tokens\": {");
  ReportBoardTokens();
  DebugWrite("}}\n=== end ===\n");
}
