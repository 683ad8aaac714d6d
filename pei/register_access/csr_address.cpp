/*
 * Turns a CSR location, given as socket, box type, instance and functional block, into a 32-bit
 * memory address in the PCI Express configuration window. CsrGetAddress is the entry: it sets the
 * access width, tries a one-page cache in the host data record, and on a miss has
 * TranslateCsrLocation work out bus, device and function. The bus step must run first, because it
 * halts on unknown box types and the two later steps rely on that. Bus numbers, CPU type and group
 * size come from the topology area of the same record. Input refused here ends in FatalHalt, not
 * in an error status.
 */
#include "board_hooks_pei.h"
#include "csr_box_types.h"
#include "hardware_access.h"

// Function numbers by [CPU type][box type][column]; only CPU type 0 exists. The column is the
// functional block, or for the memory boxes (7, 8, 11) the instance within its group. 0xFF: no
// function there.
constexpr UINT32 CSR_FUNCTION_COLUMNS = 8;
// Far enough above 7 that adding a functional block or 4 to it in 32-bit arithmetic still fails
// the range check in GetCsrFunction.
constexpr UINT8 NO_FUNCTION = 0xFF;
// The row index is the box type code itself, so the rows must stay in the numeric order of those
// codes.
static const UINT8 CsrFunctionTable[1][BOX_TYPE_COUNT][CSR_FUNCTION_COLUMNS] = {{
    {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // BOX_CHA_A
    {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // BOX_CHA_B
    {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // BOX_CHA_C
    {0, 1, 2, 3, 0xFF, 0xFF, 0xFF, 0xFF},           // BOX_CHABC
    {0, 1, 2, 3, 4, 5, 6, 7},                       // BOX_PCU
    {0, 1, 2, 3, 4, 5, 6, 7},                       // BOX_VCU
    {0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},     // BOX_M2MEM
    {0, 4, 0, 0, 4, 0, 0xFF, 0xFF},                 // BOX_MEM_A
    {0, 2, 4, 0, 2, 4, 0xFF, 0xFF},                 // BOX_MEM_B
    {0, 1, 2, 3, 0xFF, 0xFF, 0xFF, 0xFF},           // BOX_KTI
    {0, 1, 2, 3, 0xFF, 0xFF, 0xFF, 0xFF},           // BOX_KTI_B
    {2, 6, 2, 2, 6, 2, 0xFF, 0xFF},                 // BOX_MEM_C
    {0, 1, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},        // BOX_KTI_C
    {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // BOX_IIO_PCIE_DMI
    {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // BOX_IIO_PCIE
    {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // BOX_IIO_PCIE_NTB
    {0, 1, 2, 3, 4, 5, 6, 7},                       // BOX_IIO_CB
    {0, 1, 2, 4, 5, 6, 0xFF, 0xFF},                 // BOX_IIO_VTD
    {0, 0, 7, 7, 4, 4, 0xFF, 0xFF},                 // BOX_IIO_DFX
    {0, 1, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},        // BOX_UBOX
    {0, 0, 0, 0, 0, 0, 0, 0},                       // BOX_FPGA
}};

// The device number of each KTI_C instance.
static const UINT8 KtiCDeviceTable[5] = {22, 21, 22, 23, 21};

// Each IIO stack's bus serves four PCI Express ports; instance 0 is the DMI port on the first.
constexpr UINT32 IIO_PORTS_PER_STACK = 4;
// Instance 0 plus five stacks of four ports: the last one lands in slot (20 - 1) / 4 + 1 = 5.
constexpr UINT32 LAST_IIO_INSTANCE = 20;
constexpr UINT32 CSR_CACHE_PAGE_MASK = 0xFFFFF000;

// FatalHalt expands only %d and fetches one 32-bit value for each, so a message needs as many
// arguments as it has %d.
static const CHAR8 MSG_INVALID_SOCKET[] = "\nInvalid Socket Id %d. \n";
static const CHAR8 MSG_INVALID_IIO_PCIE_SLOT[] = "\nInvalid IIO_PCIE BoxInstance %d. \n";
static const CHAR8 MSG_INVALID_NTB_SLOT[] = "\nInvalid BOX_IIO_PCIE_NTB BoxInstance %d. \n";
static const CHAR8 MSG_INVALID_VTD_SLOT[] = "\nInvalid BOX_IIO_VTD BoxInstance %d. \n";
static const CHAR8 MSG_INVALID_DFX_BLOCK[] = "\nInvalid BoxType %d, Functional block %d. \n";
static const CHAR8 MSG_INVALID_BOX_TYPE[] = "\nInvalid BoxType %d. \n";
static const CHAR8 MSG_INVALID_CHA[] = "\nInvalid CHA Box Instance Number %d. \n";
static const CHAR8 MSG_INVALID_CHABC[] = "\nInvalid CHABC Box Instance Number %d. \n";
static const CHAR8 MSG_INVALID_PCU[] = "\nInvalid PCU Box Instance Number %d. \n";
static const CHAR8 MSG_INVALID_VCU[] = "\nInvalid VCU Box Instance Number %d. \n";
static const CHAR8 MSG_INVALID_M2MEM[] = "\nInvalid M2MEM Box Instance Number %d. \n";
static const CHAR8 MSG_INVALID_CPU_TYPE[] = "\nInvalid Cpu type.\n";
static const CHAR8 MSG_INVALID_KTI[] = "\nInvalid KTI Box Instance Number %d. \n";
static const CHAR8 MSG_INVALID_BOX_INSTANCE[] = "\nInvalid Box instance.\n";
static const CHAR8 MSG_INVALID_DMI[] = "\nInvalid IIO PCIE DMI Box Instance Number %d. \n";
static const CHAR8 MSG_INVALID_IIO_PCIE[] = "\nInvalid IIO PCIE Box Instance Number %d. \n";
static const CHAR8 MSG_INVALID_IIO_CB[] = "\nInvalid IIO CB Box Instance Number %d. \n";
static const CHAR8 MSG_INVALID_IIO_VTD[] = "\nInvalid IIO VTD Box Instance Number %d. \n";
static const CHAR8 MSG_INVALID_IIO_DFX[] = "\nInvalid IIO DFX Box Instance Number %d. \n";
static const CHAR8 MSG_INVALID_UBOX[] = "\nInvalid Ubox Instance Number %d. \n";
static const CHAR8 MSG_INVALID_FPGA[] = "\nInvalid FPGA Instance number %d. \n";
static const CHAR8 MSG_INVALID_DEVICE[] = "\nInvalid Device %d accessed for Box Type %d and Box Instance %d. \n";
static const CHAR8 MSG_INVALID_FUNCTIONAL_BLOCK[] =
    "\nInvalid Functional Block %d accessed for CPUType %d CPUIndex %d Box Type %d and Box Instance %d. \n";
// The memory boxes share their devices and functions among groups of instances; a record that
// gives no group size leaves nothing to divide by.
static const CHAR8 MSG_NO_INSTANCES_PER_GROUP[] = "\nInvalid Instances Per Group %d for Box Type %d. \n";
// The host data record holds the topology and the page cache: without it the translation would
// read them from, and write the cache key to, low physical memory.
static const CHAR8 MSG_NO_HOST_DATA[] = "\nInvalid Host data record %d for CSR access. \n";

static UINT8 TopologyByte(UINT32 Topology, UINT32 Field) { return MmioRead8(Topology + Field); }

static UINT8 CpuType(UINT32 Topology) { return TopologyByte(Topology, TOPOLOGY_CPU_TYPE); }

// InstancesPerGroup, which must not be 0 where it divides.
static UINT32 InstancesPerGroup(UINT32 Host, UINT32 Topology, UINT8 BoxType) {
  const UINT32 Count = TopologyByte(Topology, TOPOLOGY_INSTANCES_PER_GROUP);
  if (Count == 0) {
    FatalHalt(Host, MSG_NO_INSTANCES_PER_GROUP, 0, BoxType);
  }
  return Count;
}

// A column beyond the table's row has no function, like a dash.
static UINT32 FunctionTableEntry(UINT8 BoxType, UINT32 Column) {
  // The row is not checked here: GetCsrBus has already halted on a box type that has none.
  return Column < CSR_FUNCTION_COLUMNS ? CsrFunctionTable[0][BoxType][Column] : NO_FUNCTION;
}

// The bus slot of an IIO PCI Express port: stack 0 for instance 0, then four ports per stack.
static UINT32 IioPcieBusSlot(UINT32 Host, UINT8 Instance) {
  // Taken out first, because for instance 0 the unsigned subtraction below would wrap to
  // 0xFFFFFFFF.
  if (Instance == 0) {
    return 0;
  }
  // Instance 6 gives (6 - 1) / 4 + 1 = slot 2; GetCsrDevice uses the remainder, 5 % 4 = 1, as the
  // port's device number.
  const UINT32 Slot = (Instance - 1u) / IIO_PORTS_PER_STACK + 1;
  if (Slot >= HOST_DATA_BUS_SLOTS) {
    FatalHalt(Host, MSG_INVALID_IIO_PCIE_SLOT, Instance);
  }
  return Slot;
}

// Picks a slot from the box type, then reads the bus number stored for that socket and slot. The
// code after each halt would go on with the refused value, so it relies on FatalHalt not
// returning.
UINT32 GetCsrBus(UINT32 Host, UINT8 Socket, UINT8 BoxType, UINT8 Instance, UINT8 FunctionalBlock, UINT32 Topology) {
  // The record's arrays have four sockets; a mask bit beyond them names a socket it cannot describe.
  if (Socket >= HOST_DATA_SOCKETS) {
    FatalHalt(Host, MSG_INVALID_SOCKET, Socket);
  }
  // BOX_FPGA has a presence mask of its own, so a socket can be present for the other boxes and
  // absent for this one, or the reverse.
  const UINT32 PresentMask =
      MmioRead32(Topology + (BoxType == BOX_FPGA ? TOPOLOGY_FPGA_PRESENT_MASK : TOPOLOGY_SOCKET_PRESENT_MASK));
  if (((PresentMask >> Socket) & 1) == 0) {
    FatalHalt(Host, MSG_INVALID_SOCKET, Socket);
  }
  UINT32 Slot = 0;
  switch (BoxType) {
    case BOX_CHA_A:
    case BOX_CHA_B:
    case BOX_CHA_C:
    case BOX_CHABC:
    case BOX_PCU:
    case BOX_VCU:
      Slot = 1;
      break;
    case BOX_M2MEM:
    case BOX_MEM_A:
    case BOX_MEM_B:
    case BOX_MEM_C:
      Slot = 2;
      break;
    case BOX_KTI:
    case BOX_KTI_B:
    case BOX_KTI_C:
      Slot = 3;
      break;
    case BOX_IIO_PCIE_DMI:
    case BOX_IIO_CB:
    case BOX_UBOX:
    case BOX_FPGA:
      Slot = 0;
      break;
    case BOX_IIO_PCIE:
      Slot = IioPcieBusSlot(Host, Instance);
      break;
    case BOX_IIO_PCIE_NTB:
      // Instance 0 names no NTB port; it gets an out-of-range slot so that the check below halts
      // on it.
      Slot = Instance == 0 ? HOST_DATA_BUS_SLOTS : (Instance - 1u) / IIO_PORTS_PER_STACK + 1;
      if (Slot >= HOST_DATA_BUS_SLOTS) {
        FatalHalt(Host, MSG_INVALID_NTB_SLOT, Instance);
      }
      break;
    case BOX_IIO_VTD:
      // The instance is a stack number here, not a port number, so it serves directly as the slot.
      if (Instance >= HOST_DATA_BUS_SLOTS) {
        FatalHalt(Host, MSG_INVALID_VTD_SLOT, Instance);
      }
      Slot = Instance;
      break;
    case BOX_IIO_DFX:
      // The functional block decides what the instance means for the bus: block 0 counts ports,
      // blocks 2 and 4 count stacks, and blocks 1, 3 and 5 ignore it.
      switch (FunctionalBlock) {
        case 0:
          Slot = IioPcieBusSlot(Host, Instance);
          break;
        case 1:
        case 3:
        case 5:
          Slot = 0;
          break;
        case 2:
        case 4:
          // Past the sixth stack these blocks sit on bus 0 itself.
          if (Instance >= HOST_DATA_BUS_SLOTS) {
            // This is the literal bus number 0, not the bus stored in the socket's slot 0.
            return 0;
          }
          Slot = Instance;
          break;
        default:
          FatalHalt(Host, MSG_INVALID_DFX_BLOCK, BOX_IIO_DFX, FunctionalBlock);
      }
      break;
    default:
      FatalHalt(Host, MSG_INVALID_BOX_TYPE, BoxType);
  }
  // The bus numbers lie socket after socket. With six slots per socket, socket 1 and slot 2 read
  // byte 6 * 1 + 2 = 8.
  return TopologyByte(Topology, TOPOLOGY_BUS_NUMBER + HOST_DATA_BUS_SLOTS * Socket + Slot);
}

// Halts with Message (whose one value is the instance) unless the CPU type is 0 and the instance
// is at most Last.
static VOID CheckCpuAndInstance(UINT32 Host, UINT32 Topology, UINT8 Instance, UINT32 Last, const CHAR8 *Message) {
  // A wrong CPU type prints the instance message too, so the text alone does not tell which test
  // failed.
  if (CpuType(Topology) != 0 || Instance > Last) {
    FatalHalt(Host, Message, Instance);
  }
}

static VOID CheckCpuType(UINT32 Host, UINT32 Topology) {
  if (CpuType(Topology) != 0) {
    FatalHalt(Host, MSG_INVALID_CPU_TYPE);
  }
}

// Derives the device number from box type and instance once the CPU type is known to be 0. Call it
// after GetCsrBus, since the default case treats whatever is left as BOX_FPGA.
UINT32 GetCsrDevice(UINT32 Host, UINT8 BoxType, UINT8 Instance, UINT8 FunctionalBlock, UINT32 Topology) {
  (VOID) FunctionalBlock;
  // Instance is 8 bits wide, so this limit leaves just the CPU type to be tested. For NTB and VTD
  // the bus step has already bounded the instance.
  constexpr UINT32 ANY_INSTANCE = 0xFF;
  UINT32 Device = 0;
  switch (BoxType) {
    case BOX_CHA_A:
    case BOX_CHA_B:
    case BOX_CHA_C: {
      // Indexed by the box type code, which works as long as the three CHA codes stay 0, 1 and 2.
      static const UINT8 FirstDevice[3] = {8, 14, 20};
      CheckCpuAndInstance(Host, Topology, Instance, 27, MSG_INVALID_CHA);
      // Eight instances share a device, one per function: instance 19 of BOX_CHA_B is device 14 +
      // 19 / 8 = 16, function 19 % 8 = 3.
      Device = FirstDevice[BoxType] + Instance / 8u;
      break;
    }
    case BOX_CHABC:
      CheckCpuAndInstance(Host, Topology, Instance, 0, MSG_INVALID_CHABC);
      Device = 29;
      break;
    case BOX_PCU:
      CheckCpuAndInstance(Host, Topology, Instance, 0, MSG_INVALID_PCU);
      Device = 30;
      break;
    case BOX_VCU:
      CheckCpuAndInstance(Host, Topology, Instance, 0, MSG_INVALID_VCU);
      Device = 31;
      break;
    case BOX_M2MEM:
      CheckCpuAndInstance(Host, Topology, Instance, 1, MSG_INVALID_M2MEM);
      Device = 8u + Instance;
      break;
    case BOX_MEM_A:
    case BOX_MEM_C:
      CheckCpuType(Host, Topology);
      // Instances 0 and 1 share device 10, and 3 and 4 share device 12. The function table keeps
      // each pair apart by placing the second one four functions higher.
      Device = Instance <= 1 ? 10 : Instance == 2 ? 11 : Instance <= 4 ? 12 : Instance == 5 ? 13 : 0;
      break;
    case BOX_MEM_B:
      CheckCpuType(Host, Topology);
      // Each group has its own device. With three instances per group, instance 5 is in group 5 /
      // 3 = 1, so device 23, and 5 % 3 = 2 is its function column.
      Device = 22u + Instance / InstancesPerGroup(Host, Topology, BoxType);
      break;
    case BOX_KTI:
      CheckCpuType(Host, Topology);
      if (Instance > 2) {
        FatalHalt(Host, MSG_INVALID_KTI, Instance);
      }
      Device = 14u + Instance;
      break;
    case BOX_KTI_B:
      CheckCpuType(Host, Topology);
      if (Instance > 1) {
        FatalHalt(Host, MSG_INVALID_BOX_INSTANCE);
      }
      // Both instances share this device; GetCsrFunction separates them by adding 4 for instance
      // 1.
      Device = 18;
      break;
    case BOX_KTI_C:
      CheckCpuType(Host, Topology);
      if (Instance > 4) {
        FatalHalt(Host, MSG_INVALID_KTI, Instance);
      }
      // The limit of 4 above is the table's last index, so the two must change together.
      Device = KtiCDeviceTable[Instance];
      break;
    case BOX_IIO_PCIE_DMI:
      CheckCpuAndInstance(Host, Topology, Instance, 3, MSG_INVALID_DMI);
      Device = 0;
      break;
    case BOX_IIO_PCIE:
      CheckCpuAndInstance(Host, Topology, Instance, LAST_IIO_INSTANCE, MSG_INVALID_IIO_PCIE);
      Device = Instance == 0 ? 0 : (Instance - 1u) % IIO_PORTS_PER_STACK;
      break;
    case BOX_IIO_PCIE_NTB:
      CheckCpuAndInstance(Host, Topology, Instance, ANY_INSTANCE, MSG_INVALID_IIO_PCIE);
      Device = 0;
      break;
    case BOX_IIO_CB:
      CheckCpuAndInstance(Host, Topology, Instance, ANY_INSTANCE, MSG_INVALID_IIO_CB);
      Device = 4;
      break;
    case BOX_IIO_VTD:
      CheckCpuAndInstance(Host, Topology, Instance, ANY_INSTANCE, MSG_INVALID_IIO_VTD);
      Device = 5;
      break;
    case BOX_IIO_DFX:
      CheckCpuAndInstance(Host, Topology, Instance, LAST_IIO_INSTANCE, MSG_INVALID_IIO_DFX);
      Device = 7;
      break;
    case BOX_UBOX:
      CheckCpuAndInstance(Host, Topology, Instance, 0, MSG_INVALID_UBOX);
      Device = 8;
      break;
    default:  // BOX_FPGA; the bus step has refused every other code
      CheckCpuAndInstance(Host, Topology, Instance, 0, MSG_INVALID_FPGA);
      Device = 16;
      break;
  }
  const BOOLEAN Bounded = BoxType == BOX_M2MEM || BoxType == BOX_MEM_B || BoxType == BOX_KTI || BoxType == BOX_KTI_C ||
                          BoxType == BOX_IIO_PCIE;
  // With the limits above, BOX_MEM_B is the one box that can get here: with one instance per
  // group, instance 10 would give device 32, past the 5-bit device number.
  if (Bounded && Device > 31) {
    FatalHalt(Host, MSG_INVALID_DEVICE, Device, BoxType, Instance);
  }
  return Device;
}

// Takes the function from the table, adding an offset where instances or blocks share a device.
// The check at the end covers every case, so a missing table entry halts instead of reaching some
// other function.
UINT32 GetCsrFunction(UINT32 Host, UINT8 BoxType, UINT8 Instance, UINT8 FunctionalBlock, UINT32 Topology) {
  UINT32 Function = NO_FUNCTION;
  switch (BoxType) {
    case BOX_CHA_A:
    case BOX_CHA_B:
    case BOX_CHA_C:
      Function = Instance % 8u;
      break;
    case BOX_MEM_A:
      // Blocks 0 and 1 count up from the instance's base function; higher blocks use function 4
      // whatever the instance. With three instances per group, instance 4 has column 1 and base 4,
      // so block 1 is function 5.
      Function = FunctionalBlock <= 1
                     ? FunctionTableEntry(BoxType, Instance % InstancesPerGroup(Host, Topology, BoxType)) + FunctionalBlock
                     : 4;
      break;
    case BOX_MEM_B:
      // Block 2 sits three functions above the base, not two: in column 2, whose base is 4, it is
      // function 7.
      Function = FunctionTableEntry(BoxType, Instance % InstancesPerGroup(Host, Topology, BoxType)) +
                 (FunctionalBlock == 2 ? 3u : FunctionalBlock);
      break;
    case BOX_KTI_B:
      // Instance 1 uses the upper half of the shared device: its block 2 is function 2 + 4 = 6.
      Function = FunctionTableEntry(BoxType, FunctionalBlock) + (Instance == 1 ? 4 : 0);
      break;
    case BOX_MEM_C:
      // From base 6, blocks 0 and 1 give functions 6 and 7, while block 2 gives 8 and halts below.
      Function = FunctionTableEntry(BoxType, Instance % InstancesPerGroup(Host, Topology, BoxType)) + FunctionalBlock;
      break;
    case BOX_KTI_C:
      // Instances 2 and 4 are the second users of devices 22 and 21, so they move up by 4: block 2
      // of instance 2 is 3 + 4 = 7.
      Function = FunctionTableEntry(BoxType, FunctionalBlock) + (Instance == 2 || Instance == 4 ? 4 : 0);
      break;
    case BOX_IIO_DFX:
      // Block 0 belongs to a port, so the port's place in its stack is the function: instance 6
      // gives 5 % 4 = 1.
      Function = FunctionalBlock != 0 ? FunctionTableEntry(BoxType, FunctionalBlock)
                 : Instance == 0      ? 0
                                      : (Instance - 1u) % IIO_PORTS_PER_STACK;
      break;
    case BOX_FPGA:
      Function = 0;
      break;
    default:  // the boxes whose function is the table's entry for the functional block
      Function = FunctionTableEntry(BoxType, FunctionalBlock);
      break;
  }
  if (Function > 7) {
    FatalHalt(Host, MSG_INVALID_FUNCTIONAL_BLOCK, FunctionalBlock, CpuType(Topology), 0, BoxType, Instance);
  }
  return Function;
}

// Fills View with the PCI Express form of a CSR address. The register offset is passed as 0, and
// the caller ORs the real one in afterwards.
VOID TranslateCsrLocation(const REGISTER_ADDRESS *Address, UINT32 Topology, REGISTER_ADDRESS *View) {
  const UINT32 Host = Address->Host;
  const UINT8 Socket = CsrSocket(Address->Selector);
  const UINT8 Instance = CsrInstance(Address->Selector);
  const UINT8 FunctionalBlock = CsrFunctionalBlock(Address->Location);
  const UINT8 BoxType = CsrBoxType(Address->Location);
  const UINT32 Bus = GetCsrBus(Host, Socket, BoxType, Instance, FunctionalBlock, Topology);
  const UINT32 Device = GetCsrDevice(Host, BoxType, Instance, FunctionalBlock, Topology);
  const UINT32 Function = GetCsrFunction(Host, BoxType, Instance, FunctionalBlock, Topology);
  // Bits 12 to 27 are cleared to make room for 8 bits of bus, 5 of device and 3 of function.
  View->Location = (View->Location & ~0x0FFFF000u) | PcieRegisterLocation(Bus, Device, Function, 0);
  // GetPcieBase derives the segment from this word, which is how the socket gets a say in the
  // window base.
  View->Selector = (View->Selector & 0xFFFF0000u) | Socket;
}

// Consecutive accesses to one 4 KiB page of one box instance reuse the page found last: the key is
// the CSR offset above its low 12 bits and the whole location word.
EFI_STATUS CsrGetAddress(REGISTER_ADDRESS *Address, UINT32 *MemoryAddress) {
  // Done before the cache lookup so that a hit sets the width too. Callers must read the width
  // from Attributes after this call, not before.
  Address->Attributes = (Address->Attributes & ~0xF00u) | (static_cast<UINT32>(CsrSizeCode(Address->Location)) << 8);
  const UINT32 Host = Address->Host;
  // GetPcieBase can do without a host record by using its tables; the cache and the topology have
  // no such substitute.
  if (Host == 0) {
    FatalHalt(Host, MSG_NO_HOST_DATA, Host);
  }
  const UINT32 OffsetPage = Address->Location & CSR_CACHE_PAGE_MASK;
  // Selector is compared whole because it carries the socket and the instance. A hit skips the
  // translation along with its halts.
  if (MmioRead8(Host + HOST_DATA_CSR_CACHE_ENABLE) != 0 && MmioRead32(Host + HOST_DATA_CSR_CACHE_OFFSET_PAGE) == OffsetPage &&
      MmioRead32(Host + HOST_DATA_CSR_CACHE_LOCATION) == Address->Selector) {
    *MemoryAddress = MmioRead32(Host + HOST_DATA_CSR_CACHE_PAGE_ADDRESS) | CsrRegisterOffset(Address->Location);
    return EFI_SUCCESS;
  }
  REGISTER_ADDRESS View = {0, 0, 0, 0};
  TranslateCsrLocation(Address, Host + HOST_DATA_TOPOLOGY, &View);
  View.Location |= CsrRegisterOffset(Address->Location);
  // With the host record set, GetPcieBase reads the base from it instead of from the segment
  // tables.
  View.Host = Host;
  const UINT32 Resolved = GetPcieBase(&View) + PcieLocationWindowOffset(View.Location);
  *MemoryAddress = Resolved;
  // Stored even when the enable byte is 0, which matters at lookup alone. Both key words and the
  // page address must change together, or a later hit would return another box's page.
  MmioWrite32(Host + HOST_DATA_CSR_CACHE_OFFSET_PAGE, OffsetPage);
  MmioWrite32(Host + HOST_DATA_CSR_CACHE_LOCATION, Address->Selector);
  MmioWrite32(Host + HOST_DATA_CSR_CACHE_PAGE_ADDRESS, Resolved & CSR_CACHE_PAGE_MASK);
  return EFI_SUCCESS;
}
