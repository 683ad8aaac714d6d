// CSR translation and the block checks over records the silicon code fills in. Whatever the host
// data record and the register address say: a translation gives an address or halts with one of
// the module's messages; a block transfer that its check accepts stays inside the run the check
// accepted (only the first register, for a FIFO), and one it refuses touches no register at all.
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "active_machine.h"
#include "board_hooks_pei.h"
#include "csr_box_types.h"
#include "fuzz_support.h"
#include "host_data.h"
#include "machine.h"
#include "register_address.h"
#include "util/hex.h"

namespace {

constexpr const char* kTarget = "CSR translation";
constexpr uint64_t kHost = 0x10000000;
constexpr uint64_t kTopology = kHost + HOST_DATA_TOPOLOGY;
constexpr uint64_t kHostSize = 0x100000;

// The halts a translation may end in, "%d" standing for any decimal number.
constexpr const char* kHaltFormats[] = {
    "\nInvalid Socket Id %d. \n",
    "\nInvalid IIO_PCIE BoxInstance %d. \n",
    "\nInvalid BOX_IIO_PCIE_NTB BoxInstance %d. \n",
    "\nInvalid BOX_IIO_VTD BoxInstance %d. \n",
    "\nInvalid BoxType %d, Functional block %d. \n",
    "\nInvalid BoxType %d. \n",
    "\nInvalid CHA Box Instance Number %d. \n",
    "\nInvalid CHABC Box Instance Number %d. \n",
    "\nInvalid PCU Box Instance Number %d. \n",
    "\nInvalid VCU Box Instance Number %d. \n",
    "\nInvalid M2MEM Box Instance Number %d. \n",
    "\nInvalid Cpu type.\n",
    "\nInvalid KTI Box Instance Number %d. \n",
    "\nInvalid Box instance.\n",
    "\nInvalid IIO PCIE DMI Box Instance Number %d. \n",
    "\nInvalid IIO PCIE Box Instance Number %d. \n",
    "\nInvalid IIO CB Box Instance Number %d. \n",
    "\nInvalid IIO VTD Box Instance Number %d. \n",
    "\nInvalid IIO DFX Box Instance Number %d. \n",
    "\nInvalid Ubox Instance Number %d. \n",
    "\nInvalid FPGA Instance number %d. \n",
    "\nInvalid Device %d accessed for Box Type %d and Box Instance %d. \n",
    "\nInvalid Functional Block %d accessed for CPUType %d CPUIndex %d Box Type %d and Box Instance %d. \n",
    "\nInvalid Instances Per Group %d for Box Type %d. \n",
};

// Whether the message is the format with each "%d" replaced by a decimal number.
bool MatchesFormat(const char* message, const char* format) {
  while (*format != '\0') {
    if (format[0] == '%' && format[1] == 'd') {
      if (*message == '-') ++message;
      if (*message < '0' || *message > '9') return false;
      while (*message >= '0' && *message <= '9') ++message;
      format += 2;
    } else if (*message++ != *format++) {
      return false;
    }
  }
  return *message == '\0';
}

bool IsKnownHalt(const std::string& message) {
  for (const char* format : kHaltFormats) {
    if (MatchesFormat(message.c_str(), format)) return true;
  }
  return false;
}

// The debug console keeps every halt's message, so a machine is built afresh after a few thousand
// cases: a long run's memory stays bounded.
sim::Machine& FuzzMachine() {
  constexpr unsigned kCasesPerMachine = 4096;
  static std::unique_ptr<sim::Machine> machine;
  static unsigned cases = 0;
  if (machine == nullptr || ++cases == kCasesPerMachine) {
    machine.reset();
    machine = std::make_unique<sim::Machine>();
    machine->Memory().AddRam(kHost, kHostSize, "host data");
    cases = 0;
  }
  return *machine;
}

// The caller's buffer for block transfers: room for the longest run that is carried out.
alignas(8) uint8_t block_buffer[256 * 8];

bool InHostData(const sim::Access& access) { return access.address >= kHost && access.address < kHost + HOST_DATA_SIZE; }

void CheckTranslation(sim::Machine& machine, fuzz::InputReader& input) {
  REGISTER_ADDRESS record{input.Take<uint32_t>(), input.Take<uint32_t>(), RegisterAttributes(REG_ADDR_CSR, input.Take<uint8_t>()),
                          static_cast<UINT32>(kHost)};
  UINT32 address = 0;
  machine.Debug().TakeUnread();
  try {
    CsrGetAddress(&record, &address);
  } catch (const sim::ProcessorHalted& halted) {
    if (!IsKnownHalt(halted.what())) fuzz::PropertyBroken(kTarget, std::string("halted with an unknown message: ") + halted.what());
  }
}

void CheckBlockTransfer(sim::Machine& machine, fuzz::InputReader& input) {
  const bool write = input.TakeBool();
  const uint8_t width_code = input.Take<uint8_t>() % 16;
  REGISTER_ADDRESS record{input.Take<uint32_t>(), input.Take<uint32_t>(), RegisterAttributes(REG_ADDR_PCIE, width_code),
                          static_cast<UINT32>(kHost)};
  // The register run, found as the transfer finds it.
  REGISTER_ADDRESS copy = record;
  UINT32 first = 0;
  PcieGetAddress(&copy, &first);
  const uint32_t count = RegisterElementCount(record.Selector);
  const EFI_STATUS accepted = width_code < WIDTH_CODE_COUNT ? CheckBlockAccess(count, width_code, first, block_buffer)
                                                            : EFI_INVALID_PARAMETER;
  const bool fifo = width_code >= WIDTH_FIFO_8 && width_code <= WIDTH_FIFO_64;
  const uint64_t run_bytes = width_code >= WIDTH_CODE_COUNT ? 0
                             : fifo                         ? AddressStride[width_code & 3]
                                                            : uint64_t{count} * AddressStride[width_code];
  // A run the check accepts is aligned and ends at or below the top of the 32-bit register space.
  if (!EFI_ERROR(accepted) && (uint64_t{first} + run_bytes > 0x100000000ULL || first % AddressStride[width_code & 3] != 0)) {
    fuzz::PropertyBroken(kTarget, "accepted a run of " + std::to_string(run_bytes) + " bytes at " + sim::Hex(first));
  }
  // Long runs are judged by the check alone: moving 65,535 elements per case would starve the fuzzer.
  if (count > 256) return;

  machine.Trace().BeginCapture();
  const EFI_STATUS status = write ? PcieBlockWrite(&record, block_buffer) : PcieBlockRead(&record, block_buffer);
  const std::vector<sim::Access> accesses = machine.Trace().EndCapture();
  if (status != accepted) fuzz::PropertyBroken(kTarget, "the transfer's status is not its check's");

  for (const sim::Access& access : accesses) {
    if (access.kind == sim::AccessKind::MemoryRead && InHostData(access)) continue;  // the window's base
    const uint64_t end = access.address + access.width_bits / 8;
    if (EFI_ERROR(accepted) || access.address < first || end > uint64_t{first} + run_bytes || end > 0x100000000ULL) {
      fuzz::PropertyBroken(kTarget, std::to_string(access.width_bits) + "-bit access at " + sim::Hex(access.address) +
                                        " outside the accepted run of " + std::to_string(run_bytes) + " bytes at " +
                                        sim::Hex(first) + " (status " + sim::Hex(accepted) + ")");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader input(data, size);
  sim::Machine& machine = FuzzMachine();
  const sim::ActiveMachine running(machine);
  BoardHooksPeiResetState();

  // The host data record's fields that translations read, all from the input.
  sim::PhysicalAddressSpace& memory = machine.Memory();
  for (uint32_t index = 0; index < HOST_DATA_SOCKETS * HOST_DATA_BUS_SLOTS; ++index) {
    memory.Write(kTopology + TOPOLOGY_BUS_NUMBER + index, 1, input.Take<uint8_t>());
  }
  memory.Write(kTopology + TOPOLOGY_CPU_TYPE, 1, input.Take<uint8_t>() % 4 == 0 ? 0 : input.Take<uint8_t>());
  memory.Write(kTopology + TOPOLOGY_SOCKET_PRESENT_MASK, 4, input.Take<uint32_t>());
  memory.Write(kTopology + TOPOLOGY_FPGA_PRESENT_MASK, 4, input.Take<uint32_t>());
  memory.Write(kTopology + TOPOLOGY_INSTANCES_PER_GROUP, 1, input.Take<uint8_t>());
  for (uint32_t socket = 0; socket < HOST_DATA_SOCKETS; ++socket) {
    memory.Write(kHost + HOST_DATA_PCIE_BASE_LOW + 4 * socket, 4, input.Take<uint32_t>());
  }
  memory.Write(kHost + HOST_DATA_CSR_CACHE_OFFSET_PAGE, 4, input.Take<uint32_t>());
  memory.Write(kHost + HOST_DATA_CSR_CACHE_LOCATION, 4, input.Take<uint32_t>());
  memory.Write(kHost + HOST_DATA_CSR_CACHE_PAGE_ADDRESS, 4, input.Take<uint32_t>());
  memory.Write(kHost + HOST_DATA_CSR_CACHE_ENABLE, 1, input.Take<uint8_t>());

  // Up to eight translations and block transfers in turn, so the cache carries from one to the
  // next; more per case would only make each case slower.
  constexpr unsigned kMostSteps = 8;
  unsigned steps = 0;
  do {
    if (input.TakeBool()) {
      CheckBlockTransfer(machine, input);
    } else {
      CheckTranslation(machine, input);
    }
  } while (input.Remaining() > 0 && ++steps < kMostSteps);
  // Registers may run across a region's edge: logged, and judged above by the trace alone.
  machine.Errors().Clear();
  return 0;
}
