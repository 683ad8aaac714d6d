// CSR translation: the bus, device and function steps, the halts, and the page cache in the host
// data record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "board_hooks_pei.h"
#include "csr_box_types.h"
#include "debug_port.h"
#include "support/simulator_hygiene.h"

namespace sim::testing {
namespace {

constexpr uint64_t kHost = 0x10000000;
constexpr uint64_t kTopology = kHost + HOST_DATA_TOPOLOGY;
// The two windows lie 0x10000000 apart, which is room for 256 buses of 1 MB each, so no bus number
// of socket 0 can reach into socket 1's window.
constexpr uint32_t kSocket0Base = 0x80000000;
constexpr uint32_t kSocket1Base = 0x90000000;
// Indexed by socket, then by bus slot. The twelve numbers differ across the sockets too, so
// reading the other socket's row also shows.
constexpr uint8_t kBuses[2][6] = {{0x00, 0x17, 0x3A, 0x5D, 0x74, 0x8B}, {0x80, 0x85, 0xAE, 0xC5, 0xD7, 0xE9}};

// The coordinates of one register as a test states them; Record() packs them into the form the
// module takes. Cases that leave out offset and size get the first register of the page at 32
// bits.
struct Csr {
  uint8_t socket;
  uint8_t box;
  uint8_t instance;
  uint8_t block;
  uint32_t offset = 0;
  uint8_t size = WIDTH_32;
};

// Builds a two-socket host data record in simulated RAM and offers helpers to change its topology,
// reset its page cache and count reads of it. The defaults are CPU type 0, three instances per
// group, an FPGA on socket 1 and the cache off; tests change just what they need.
class CsrAddressTest : public ::testing::Test {
 protected:
  CsrAddressTest() {
    BoardHooksPeiResetState();
    memory().AddRam(kHost, 0x100000, "host data");
    for (uint32_t socket = 0; socket < 2; ++socket) {
      // Six one-byte slots per socket, stored back to back: socket 1 slot 2 is byte 6 * 1 + 2 = 8
      // of the table.
      for (uint32_t slot = 0; slot < 6; ++slot) memory().Write(kTopology + TOPOLOGY_BUS_NUMBER + 6 * socket + slot, 1, kBuses[socket][slot]);
    }
    memory().Write(kHost + HOST_DATA_PCIE_BASE_LOW, 4, kSocket0Base);
    memory().Write(kHost + HOST_DATA_PCIE_BASE_LOW + 4, 4, kSocket1Base);
    // Both masks hold one bit per socket: 0x3 is sockets 0 and 1, and 0x2 puts an FPGA on socket 1
    // alone.
    SetSockets(0x3, 0x2);
    SetInstancesPerGroup(3);
    // Unrelated bytes beside the fields, so a read of the wrong width or place shows.
    memory().Write(kTopology + TOPOLOGY_CPU_TYPE - 1, 1, 0xA5);
    memory().Write(kTopology + TOPOLOGY_CPU_TYPE + 1, 1, 0x5A);
    memory().Write(kTopology + TOPOLOGY_INSTANCES_PER_GROUP + 1, 1, 0xC3);
    // With the cache off, every lookup goes through the full translation unless a test turns it
    // on.
    EmptyCache(0);
  }

  PhysicalAddressSpace& memory() { return checked_.machine().Memory(); }
  AccessTrace& trace() { return checked_.machine().Trace(); }
  void SetSockets(uint32_t present, uint32_t fpga) {
    memory().Write(kTopology + TOPOLOGY_SOCKET_PRESENT_MASK, 4, present);
    memory().Write(kTopology + TOPOLOGY_FPGA_PRESENT_MASK, 4, fpga);
  }
  void SetCpuType(uint8_t type) { memory().Write(kTopology + TOPOLOGY_CPU_TYPE, 1, type); }
  void SetInstancesPerGroup(uint8_t count) { memory().Write(kTopology + TOPOLOGY_INSTANCES_PER_GROUP, 1, count); }
  // Writes a page and location that no record in these tests produces, so the next lookup misses
  // even when the cache is enabled. The location 0xFFFFFFFF also serves as the mark that nothing
  // has been stored since.
  void EmptyCache(uint8_t enable) {
    memory().Write(kHost + HOST_DATA_CSR_CACHE_OFFSET_PAGE, 4, 0xFFFFF000);
    memory().Write(kHost + HOST_DATA_CSR_CACHE_LOCATION, 4, 0xFFFFFFFF);
    memory().Write(kHost + HOST_DATA_CSR_CACHE_PAGE_ADDRESS, 4, 0);
    memory().Write(kHost + HOST_DATA_CSR_CACHE_ENABLE, 1, enable);
  }
  // Box, block, size code and offset go into Location; socket and instance go into Selector. The
  // width is a separate argument because the access width in the attributes can disagree with the
  // register's own size code, which the read test relies on.
  static REGISTER_ADDRESS Record(const Csr& csr, uint8_t width = WIDTH_32) {
    return {CsrOffset(csr.box, csr.block, csr.size, csr.offset), CsrLocation(csr.socket, csr.instance),
            RegisterAttributes(REG_ADDR_CSR, width), static_cast<UINT32>(kHost)};
  }
  // The halt's message, or "" when the translation ended.
  std::string HaltOf(const Csr& csr) {
    REGISTER_ADDRESS record = Record(csr);
    UINT32 address = 0;
    // The simulated processor reports a halt by throwing, which is what lets a test continue after
    // code that would never return on hardware. The text of the halt is carried by the exception.
    try {
      CsrGetAddress(&record, &address);
    } catch (const ProcessorHalted& halted) {
      return halted.what();
    }
    return "";
  }
  size_t HostReadsIn(uint64_t first, uint64_t end) {
    size_t count = 0;
    for (const Access& access : checked_.machine().Trace().Entries()) {
      // The range is half open and counts accesses, not bytes: a 4-byte read adds one. Writes are
      // left out, so filling the cache does not disturb a count.
      count += access.kind == AccessKind::MemoryRead && access.address >= first && access.address < end ? 1 : 0;
    }
    return count;
  }

  // Owns the machine that memory() and trace() refer to. GoogleTest builds a new fixture for each
  // test, so changes to the record do not pass from one test to the next, though they do between
  // cases of one loop.
  CheckedMachine checked_;
};

// The worked translations, each through the three steps and the socket's window.
TEST_F(CsrAddressTest, TranslatesBusDeviceAndFunction) {
  // The expectation holds the bus number itself, not the slot, so it already includes the socket's
  // row of kBuses.
  struct Case {
    const char* what;
    Csr csr;
    unsigned bus;
    unsigned device;
    unsigned function;
  };
  // For PCIe, instances 1 to 20 are four ports on each of slots 1 to 5. Instance 5 gives slot (5 -
  // 1) / 4 + 1 = 2, which is bus 0xAE on socket 1, and device (5 - 1) % 4 = 0. Instance 20 gives
  // slot 5 and device 3. DFX block 0 uses the same split but puts the port number in the function:
  // instance 6 is slot 2, function 1.
  const Case cases[] = {
      {"socket 1 IIO PCIe instance 5: slot 2", {1, BOX_IIO_PCIE, 5, 0, 0x100}, 0xAE, 0, 0},
      {"IIO PCIe instance 0: stack 0", {0, BOX_IIO_PCIE, 0, 0}, 0x00, 0, 0},
      {"IIO PCIe instance 20: slot 5, device 3", {0, BOX_IIO_PCIE, 20, 0}, 0x8B, 3, 0},
      {"IIO DFX block 2 instance 7: bus 0 itself", {0, BOX_IIO_DFX, 7, 2}, 0x00, 7, 7},
      {"IIO DFX block 0 instance 6: like a PCIe port", {1, BOX_IIO_DFX, 6, 0}, 0xAE, 7, 1},
      {"IIO DFX block 4 instance 3: slot 3", {0, BOX_IIO_DFX, 3, 4}, 0x5D, 7, 4},
      {"MEM_A block 3: function 4 whatever the instance", {0, BOX_MEM_A, 4, 3}, 0x3A, 12, 4},
      {"MEM_A instance 4 block 1: T[4 mod 3] + 1", {0, BOX_MEM_A, 4, 1}, 0x3A, 12, 5},
      {"MEM_A instance 6: device 0", {0, BOX_MEM_A, 6, 0}, 0x3A, 0, 0},
      {"MEM_B instance 5 block 2: device 23, T[2] + 3", {0, BOX_MEM_B, 5, 2}, 0x3A, 23, 7},
      {"MEM_C instance 4 block 1 with 3 per group: 6 + 1", {0, BOX_MEM_C, 4, 1}, 0x3A, 12, 7},
      {"KTI_C instance 2 block 2: 3 + 4", {0, BOX_KTI_C, 2, 2}, 0x5D, 22, 7},
      {"KTI_C instance 1 block 0", {1, BOX_KTI_C, 1, 0}, 0xC5, 21, 0},
      {"KTI_C instance 4 block 1: 1 + 4", {0, BOX_KTI_C, 4, 1}, 0x5D, 21, 5},
      {"KTI_B instance 1 block 2: 2 + 4", {0, BOX_KTI_B, 1, 2}, 0x5D, 18, 6},
      {"KTI instance 2 block 3", {0, BOX_KTI, 2, 3}, 0x5D, 16, 3},
      {"CHA_C instance 27", {0, BOX_CHA_C, 27, 0}, 0x17, 23, 3},
      {"CHABC block 3", {0, BOX_CHABC, 0, 3}, 0x17, 29, 3},
      {"PCU block 7", {1, BOX_PCU, 0, 7}, 0x85, 30, 7},
      {"VCU block 6", {1, BOX_VCU, 0, 6}, 0x85, 31, 6},
      {"M2MEM instance 1 block 1", {0, BOX_M2MEM, 1, 1}, 0x3A, 9, 1},
      {"NTB instance 1: slot 1", {0, BOX_IIO_PCIE_NTB, 1, 0}, 0x17, 0, 0},
      {"VTD instance 3 block 3: slot 3, function 4", {0, BOX_IIO_VTD, 3, 3}, 0x5D, 5, 4},
      {"CB block 6 on stack 0", {1, BOX_IIO_CB, 9, 6}, 0x80, 4, 6},
      {"DMI instance 3", {0, BOX_IIO_PCIE_DMI, 3, 0}, 0x00, 0, 0},
      {"Ubox block 2", {0, BOX_UBOX, 0, 2}, 0x00, 8, 2},
      {"FPGA on socket 1, whose FPGA bit is set", {1, BOX_FPGA, 0, 5}, 0x80, 16, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const REGISTER_ADDRESS record = Record(test.csr);
    REGISTER_ADDRESS view = {0xF0000ABC, 0xABCD0000, 0x1234, 0x55};  // bits the steps must leave alone
    // Runs the three steps alone on a prefilled view, so the raw fields can be checked before the
    // socket's base address is added.
    TranslateCsrLocation(&record, static_cast<UINT32>(kTopology), &view);
    // The bus sits at bit 20, the device at bit 15 and the function at bit 12. In the first case
    // 0xF0000ABC becomes 0xFAE00ABC: the top nibble and the low 12 bits survive.
    EXPECT_EQ(view.Location, 0xF0000ABCu | test.bus << 20 | test.device << 15 | test.function << 12);
    // The socket lands in the low half of the selector; the instance does not appear there.
    EXPECT_EQ(view.Selector, 0xABCD0000u | test.csr.socket);
    EXPECT_EQ(view.Attributes, 0x1234u);
    REGISTER_ADDRESS address_record = record;
    UINT32 address = 0;
    // Takes the same register through the whole path. The cache is off, so no case can be answered
    // from the one before it. The first case gives 0x90000000 + 0x0AE00000 + 0x100 = 0x9AE00100.
    EXPECT_EQ(CsrGetAddress(&address_record, &address), EFI_SUCCESS);
    const uint32_t base = test.csr.socket == 0 ? kSocket0Base : kSocket1Base;
    EXPECT_EQ(address, base + (test.bus << 20 | test.device << 15 | test.function << 12 | test.csr.offset));
  }
}

// The bus step for every box type and every instance it takes, on both sockets: each box's bus slot
// from its own rule (the six bus numbers differ, so a wrong slot shows), and for the DFX blocks past
// the sixth stack bus 0 itself, without a bus number read at all.
TEST_F(CsrAddressTest, TheBusOfEveryBoxTypeAndInstance) {
  // An empty result means bus 0 without a table read. That differs from slot 0, which is read from
  // the table and gives 0x80 on socket 1.
  auto expected_slot = [](uint8_t box, unsigned instance, uint8_t block) -> std::optional<unsigned> {
    switch (box) {
      case BOX_CHA_A: case BOX_CHA_B: case BOX_CHA_C: case BOX_CHABC: case BOX_PCU: case BOX_VCU: return 1;
      case BOX_M2MEM: case BOX_MEM_A: case BOX_MEM_B: case BOX_MEM_C: return 2;
      case BOX_KTI: case BOX_KTI_B: case BOX_KTI_C: return 3;
      case BOX_IIO_PCIE_DMI: case BOX_IIO_CB: case BOX_UBOX: case BOX_FPGA: return 0;
      case BOX_IIO_PCIE: return instance == 0 ? 0 : (instance - 1) / 4 + 1;
      case BOX_IIO_PCIE_NTB: return (instance - 1) / 4 + 1;
      case BOX_IIO_VTD: return instance;
      default:  // BOX_IIO_DFX
        // Instance 0 has slot 0 to itself; after it, 1 to 4 share slot 1, 5 to 8 slot 2, and so on
        // up to 17 to 20 on slot 5.
        if (block == 0) return instance == 0 ? 0 : (instance - 1) / 4 + 1;
        if (block % 2 == 1) return 0;
        // For blocks 2 and 4 the instance is the slot. Instance 5 is the last with a bus number;
        // instance 6 and above get bus 0.
        return instance < 6 ? std::optional<unsigned>(instance) : std::nullopt;
    }
  };
  for (uint8_t box = 0; box < BOX_TYPE_COUNT; ++box) {
    // DFX is the one box whose expected slot depends on the block; block 6 would halt, so the list
    // stops at 5.
    const std::vector<uint8_t> blocks = box == BOX_IIO_DFX ? std::vector<uint8_t>{0, 1, 2, 3, 4, 5} : std::vector<uint8_t>{0};
    // The bus step halts on NTB instance 0 and on VTD instances above 5, so the ranges leave them
    // out.
    const unsigned first = box == BOX_IIO_PCIE_NTB ? 1 : 0;
    const unsigned last = box == BOX_IIO_VTD ? 5 : 20;
    // The FPGA box is tried on socket 1 alone because socket 0 has no FPGA bit and would halt.
    for (uint8_t socket : box == BOX_FPGA ? std::vector<uint8_t>{1} : std::vector<uint8_t>{0, 1}) {
      for (uint8_t block : blocks) {
        for (unsigned instance = first; instance <= last; ++instance) {
          SCOPED_TRACE("box " + std::to_string(box) + " socket " + std::to_string(socket) + " instance " +
                       std::to_string(instance) + " block " + std::to_string(block));
          trace().Clear();
          trace().Enable(true);
          // Calls the bus step directly, so instances that a later step refuses are still accepted
          // here. PCU instance 20 gets its bus, although a full translation halts on PCU instance
          // 1.
          const UINT32 bus = GetCsrBus(static_cast<UINT32>(kHost), socket, box, static_cast<uint8_t>(instance), block,
                                       static_cast<UINT32>(kTopology));
          trace().Enable(false);
          const std::optional<unsigned> slot = expected_slot(box, instance, block);
          EXPECT_EQ(bus, slot ? kBuses[socket][*slot] : 0u);
          // The 24 bytes are six slots for each of the record's four sockets. On socket 0, slot 0
          // holds 0x00, the same value as bus 0 without a read, so there the count is what tells
          // the two apart.
          EXPECT_EQ(HostReadsIn(kTopology + TOPOLOGY_BUS_NUMBER, kTopology + TOPOLOGY_BUS_NUMBER + 24), slot ? 1u : 0u);
        }
      }
    }
  }
}

// Every halt message, byte for byte, with its values; the step that finds a fault first names it.
TEST_F(CsrAddressTest, FaultsHaltWithTheirMessage) {
  // The trailing defaults repeat the fixture's setup, so a case names a topology value just where
  // the fault depends on it.
  struct Case {
    const char* what;
    Csr csr;
    const char* message;
    uint8_t cpu_type = 0;
    uint8_t per_group = 3;
    uint32_t present = 0x3;
    uint32_t fpga = 0x2;
  };
  // The socket test consults a different mask by box: an FPGA box needs the FPGA bit, other boxes
  // the present bit. That is why socket 0 fails for the FPGA box though it is present, and socket
  // 1 fails for PCU when just its FPGA bit is set. Cases with two faults fix the order: socket
  // before box type, the bus step's instance check before the CPU type, and the CPU type before
  // the KTI instance.
  const Case cases[] = {
      {"socket not present", {2, BOX_PCU, 0, 0}, "\nInvalid Socket Id 2. \n"},
      {"socket beyond the record's four, its bit set", {4, BOX_PCU, 0, 0}, "\nInvalid Socket Id 4. \n", 0, 3, 0x1F},
      {"FPGA box on a socket without an FPGA", {0, BOX_FPGA, 0, 0}, "\nInvalid Socket Id 0. \n"},
      {"other box on a socket with only its FPGA", {1, BOX_PCU, 0, 0}, "\nInvalid Socket Id 1. \n", 0, 3, 0x1, 0x2},
      {"the socket test comes first", {2, 25, 0, 0}, "\nInvalid Socket Id 2. \n"},
      {"unknown box type", {0, 25, 0, 0}, "\nInvalid BoxType 25. \n"},
      {"IIO PCIe instance 21", {0, BOX_IIO_PCIE, 21, 0}, "\nInvalid IIO_PCIE BoxInstance 21. \n"},
      {"the bus step's message before the CPU type", {0, BOX_IIO_PCIE, 21, 0}, "\nInvalid IIO_PCIE BoxInstance 21. \n", 1},
      {"NTB instance 0", {0, BOX_IIO_PCIE_NTB, 0, 0}, "\nInvalid BOX_IIO_PCIE_NTB BoxInstance 0. \n"},
      {"NTB instance 21", {0, BOX_IIO_PCIE_NTB, 21, 0}, "\nInvalid BOX_IIO_PCIE_NTB BoxInstance 21. \n"},
      {"VTD instance 6", {0, BOX_IIO_VTD, 6, 0}, "\nInvalid BOX_IIO_VTD BoxInstance 6. \n"},
      {"DFX block 6", {0, BOX_IIO_DFX, 0, 6}, "\nInvalid BoxType 18, Functional block 6. \n"},
      {"DFX block 0 instance 21", {0, BOX_IIO_DFX, 21, 0}, "\nInvalid IIO_PCIE BoxInstance 21. \n"},
      {"DFX block 1 instance 21", {0, BOX_IIO_DFX, 21, 1}, "\nInvalid IIO DFX Box Instance Number 21. \n"},
      {"CHA instance 28", {0, BOX_CHA_B, 28, 0}, "\nInvalid CHA Box Instance Number 28. \n"},
      {"CHABC instance 1", {0, BOX_CHABC, 1, 0}, "\nInvalid CHABC Box Instance Number 1. \n"},
      {"PCU instance 1", {0, BOX_PCU, 1, 0}, "\nInvalid PCU Box Instance Number 1. \n"},
      {"VCU instance 2", {0, BOX_VCU, 2, 0}, "\nInvalid VCU Box Instance Number 2. \n"},
      {"M2MEM instance 2", {0, BOX_M2MEM, 2, 0}, "\nInvalid M2MEM Box Instance Number 2. \n"},
      {"CPU type 1, memory box", {0, BOX_MEM_A, 0, 0}, "\nInvalid Cpu type.\n", 1},
      {"CPU type 1, CB box", {0, BOX_IIO_CB, 3, 0}, "\nInvalid IIO CB Box Instance Number 3. \n", 1},
      {"CPU type 1 before the KTI instance", {0, BOX_KTI, 7, 0}, "\nInvalid Cpu type.\n", 1},
      {"KTI instance 3", {0, BOX_KTI, 3, 0}, "\nInvalid KTI Box Instance Number 3. \n"},
      {"KTI_B instance 2", {0, BOX_KTI_B, 2, 0}, "\nInvalid Box instance.\n"},
      {"KTI_C instance 5", {0, BOX_KTI_C, 5, 0}, "\nInvalid KTI Box Instance Number 5. \n"},
      {"DMI instance 4", {0, BOX_IIO_PCIE_DMI, 4, 0}, "\nInvalid IIO PCIE DMI Box Instance Number 4. \n"},
      {"CPU type 1, IIO PCIe", {0, BOX_IIO_PCIE, 1, 0}, "\nInvalid IIO PCIE Box Instance Number 1. \n", 1},
      {"CPU type 1, NTB", {0, BOX_IIO_PCIE_NTB, 1, 0}, "\nInvalid IIO PCIE Box Instance Number 1. \n", 1},
      {"CPU type 2, VTD", {0, BOX_IIO_VTD, 1, 0}, "\nInvalid IIO VTD Box Instance Number 1. \n", 2},
      {"Ubox instance 1", {0, BOX_UBOX, 1, 0}, "\nInvalid Ubox Instance Number 1. \n"},
      {"FPGA instance 1", {1, BOX_FPGA, 1, 0}, "\nInvalid FPGA Instance number 1. \n"},
      {"MEM_B device past 31", {0, BOX_MEM_B, 10, 0}, "\nInvalid Device 32 accessed for Box Type 8 and Box Instance 10. \n", 0, 1},
      {"KTI_C block 3 of instance 2", {0, BOX_KTI_C, 2, 3},
       "\nInvalid Functional Block 3 accessed for CPUType 0 CPUIndex 0 Box Type 12 and Box Instance 2. \n"},
      {"MEM_C block 2 of instance 4", {0, BOX_MEM_C, 4, 2},
       "\nInvalid Functional Block 2 accessed for CPUType 0 CPUIndex 0 Box Type 11 and Box Instance 4. \n"},
      {"a dash: M2MEM block 2", {0, BOX_M2MEM, 0, 2},
       "\nInvalid Functional Block 2 accessed for CPUType 0 CPUIndex 0 Box Type 6 and Box Instance 0. \n"},
      {"a block beyond the table's row", {0, BOX_PCU, 0, 8},
       "\nInvalid Functional Block 8 accessed for CPUType 0 CPUIndex 0 Box Type 4 and Box Instance 0. \n"},
      {"an instance index beyond the row", {0, BOX_MEM_A, 8, 0},
       "\nInvalid Functional Block 0 accessed for CPUType 0 CPUIndex 0 Box Type 7 and Box Instance 8. \n", 0, 9},
      {"no instances per group: MEM_B", {0, BOX_MEM_B, 1, 0}, "\nInvalid Instances Per Group 0 for Box Type 8. \n", 0, 0},
      {"no instances per group: MEM_A", {0, BOX_MEM_A, 1, 1}, "\nInvalid Instances Per Group 0 for Box Type 7. \n", 0, 0},
      {"no instances per group: MEM_C", {0, BOX_MEM_C, 1, 0}, "\nInvalid Instances Per Group 0 for Box Type 11. \n", 0, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // The cases share one host record, so the CPU type, group size and masks are written again
    // each time; otherwise a CPU type of 1 would carry over into the next case.
    SetCpuType(test.cpu_type);
    SetInstancesPerGroup(test.per_group);
    SetSockets(test.present, test.fpga);
    // Must come before each case: it restores the 0xFFFFFFFF mark that the check after the halt
    // looks for.
    EmptyCache(1);
    // The returned text is dropped, so debug output from an earlier case does not stay unread
    // while this one runs.
    checked_.machine().Debug().TakeUnread();
    EXPECT_EQ(HaltOf(test.csr), test.message);
    // Nothing of the module ran after the halt: the cache was not refilled.
    EXPECT_EQ(memory().Read(kHost + HOST_DATA_CSR_CACHE_LOCATION, 4), 0xFFFFFFFFu);
  }
  // MEM_A with a block of 2 or more needs no group size: function 4.
  SetInstancesPerGroup(0);
  // This relies on the last case having left CPU type 0 and the default socket masks in place.
  // With the same group size of 0, block 1 halts in the table above.
  EXPECT_EQ(HaltOf({0, BOX_MEM_A, 1, 2}), "");
}

TEST_F(CsrAddressTest, AHaltStopsTheProcessorAfterTheMessage) {
  trace().Enable(true);
  EXPECT_EQ(HaltOf({0, BOX_KTI, 3, 0}), "\nInvalid KTI Box Instance Number 3. \n");
  // The message went to the debug output one character at a time, and nothing followed it.
  std::string written;
  // Reads of the record are expected before the message. Once the first character is out, an
  // access that is not a port write fails the test.
  for (const Access& access : trace().Entries()) {
    if (access.kind == AccessKind::IoWrite) {
      EXPECT_EQ(access.address, DEBUG_OUTPUT_PORT);
      EXPECT_EQ(access.width_bits, 8u);
      written += static_cast<char>(access.value);
    } else {
      EXPECT_TRUE(written.empty()) << "an access after the message began";
    }
  }
  // The characters on the port are compared with the same text the exception carried, so both ways
  // of reporting the halt agree.
  EXPECT_EQ(written, "\nInvalid KTI Box Instance Number 3. \n");
}

// Without a host data record there is no topology to translate with and no cache to keep: the
// record is refused before anything in memory is read or written.
TEST_F(CsrAddressTest, ARecordWithoutHostDataHaltsBeforeAnyMemoryAccess) {
  // RAM at address 0 makes a read through a zero host address succeed and appear in the trace. The
  // enable byte is set as well, so a cache lookup made there would find the cache switched on.
  memory().AddRam(0, 0x100000, "low memory");
  memory().Write(HOST_DATA_CSR_CACHE_ENABLE, 1, 1);
  // Enabled after the setup writes above, which would otherwise count as memory accesses of the
  // module.
  trace().Enable(true);
  REGISTER_ADDRESS record = Record({0, BOX_PCU, 0, 0});
  // Record() fills in the real host address, so it is cleared afterwards.
  record.Host = 0;
  UINT32 address = 0;
  std::string halt;
  try {
    CsrGetAddress(&record, &address);
  } catch (const ProcessorHalted& halted) {
    halt = halted.what();
  }
  EXPECT_EQ(halt, "\nInvalid Host data record 0 for CSR access. \n");
  // Port writes are the message itself; a memory read or write of either kind fails here.
  for (const Access& access : trace().Entries()) {
    EXPECT_EQ(access.kind, AccessKind::IoWrite) << "memory reached at 0x" << std::hex << access.address;
  }
}

// A hit costs four reads of the cache and nothing else; a changed size code misses; with the cache
// off every access translates, and the cache still holds the last translation.
TEST_F(CsrAddressTest, ThePageCache) {
  const Csr first = {1, BOX_IIO_PCIE, 5, 0, 0x100};
  // Differs from the first register in its offset alone. Both offsets lie below 0x1000, so the two
  // share one page and one cache key.
  Csr second = first;
  second.offset = 0x2FC;
  // Device and function are 0 for this instance, so the page is just the bus: 0x90000000 +
  // 0x0AE00000 = 0x9AE00000.
  const uint32_t page = kSocket1Base + (0xAEu << 20);
  // Makes a new record for each call, so changes the module makes to one record cannot reach the
  // next lookup.
  auto address_of = [&](const Csr& csr) {
    REGISTER_ADDRESS record = Record(csr);
    UINT32 address = 0;
    CsrGetAddress(&record, &address);
    return address;
  };
  EmptyCache(1);
  trace().Enable(true);
  EXPECT_EQ(address_of(first), page + 0x100);
  // Reads of the topology are the sign of a full translation, and so of a miss; the checks below
  // use them the same way.
  EXPECT_GT(HostReadsIn(kTopology, kTopology + 0x40), 0u);
  SetSockets(0, 0);  // a hit does not test the socket again
  trace().Clear();
  EXPECT_EQ(address_of(second), page + 0x2FC);
  // The offset is added to the cached page address, so 0x2FC is reached without a further read.
  EXPECT_EQ(HostReadsIn(kHost, kHost + HOST_DATA_SIZE), 4u) << "enable, page, location and page address";
  EXPECT_EQ(HostReadsIn(kTopology, kTopology + 0x40), 0u);
  // Covers the high and low base addresses of the sockets: the cached page address already
  // includes the base.
  EXPECT_EQ(HostReadsIn(kHost + HOST_DATA_PCIE_BASE_HIGH, kHost + HOST_DATA_PCIE_BASE_LOW + 16), 0u);

  // The next lookup misses and translates again, which would halt with the masks still at zero.
  SetSockets(0x3, 0x2);
  Csr resized = second;
  // The size code is stored in Location above the 12 offset bits, so it survives the page mask and
  // changes the key.
  resized.size = WIDTH_16;
  trace().Clear();
  EXPECT_EQ(address_of(resized), page + 0x2FC);
  EXPECT_GT(HostReadsIn(kTopology, kTopology + 0x40), 0u) << "the size code is part of the key";

  EmptyCache(0);
  // The second register is on the page the first has just stored, so it would hit if the enable
  // byte were ignored.
  for (const Csr& csr : {first, second}) {
    trace().Clear();
    EXPECT_EQ(address_of(csr), page + csr.offset);
    EXPECT_GT(HostReadsIn(kTopology, kTopology + 0x40), 0u);
  }
  // EmptyCache(0) wiped these fields before the loop, so the values can come just from
  // translations made with the cache off. The key is Location without its low 12 bits, together
  // with the whole Selector.
  EXPECT_EQ(memory().Read(kHost + HOST_DATA_CSR_CACHE_OFFSET_PAGE, 4), Record(second).Location & 0xFFFFF000);
  EXPECT_EQ(memory().Read(kHost + HOST_DATA_CSR_CACHE_LOCATION, 4), Record(second).Selector);
  EXPECT_EQ(memory().Read(kHost + HOST_DATA_CSR_CACHE_PAGE_ADDRESS, 4), page);
  EXPECT_EQ(memory().Read(kHost + HOST_DATA_CSR_CACHE_ENABLE, 1), 0u) << "only ever read";
}

// The record's width is replaced by the CSR's size code before anything else, and the access is
// made at that width.
TEST_F(CsrAddressTest, ReadsAtTheRegistersSizeCode) {
  // Backs the translated page, 0x9AE00000 to 0x9AE00FFF, with RAM so that the read has data to
  // return.
  memory().AddRam(kSocket1Base + (0xAEu << 20), 0x1000, "stack 2's configuration space stand-in");
  // Eight distinct bytes for a 4-byte register: a read that is too wide or at the wrong offset
  // gives a different result.
  const uint8_t seed[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  memory().WriteBytes(kSocket1Base + (0xAEu << 20) + 0x100, seed);
  trace().Enable(true);
  // The register's size code says 32 bits while the attributes ask for 8, so the two possible
  // widths lead to different results.
  REGISTER_ADDRESS record = Record({1, BOX_IIO_PCIE, 5, 0, 0x100, WIDTH_32}, WIDTH_8);
  record.Attributes |= 0xABC000;  // bits beyond the width stay
  uint8_t buffer[8];
  // Bytes the read does not write keep 0xEE, which shows where it stopped.
  std::memset(buffer, 0xEE, sizeof(buffer));
  EXPECT_EQ(CsrRead(&record, buffer), EFI_SUCCESS);
  EXPECT_EQ(RegisterAccessWidth(record.Attributes), WIDTH_32);
  // The mask removes the width field, bits 8 to 11; what remains must be the address type and the
  // extra bits set above.
  EXPECT_EQ(record.Attributes & ~0xF00u, (RegisterAttributes(REG_ADDR_CSR, 0) | 0xABC000u));
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0xEE, 0xEE, 0xEE, 0xEE}));
  // The translation's reads of the host record come first, so the register access is the last
  // entry.
  const Access& last = trace().Entries().back();
  EXPECT_EQ(last.address, kSocket1Base + (0xAEu << 20) + 0x100);
  EXPECT_EQ(last.width_bits, 32u);
}

}  // namespace
}  // namespace sim::testing
