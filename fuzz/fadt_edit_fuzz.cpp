// The FADT edit over BIOS-area bytes and ACPI tables it does not control. Whatever the bytes: the
// edit ends (libFuzzer's timeout) and writes nothing but byte 9 (the checksum) and bytes 112 to 115
// (the flags) of tables that begin with "FACP".
#include <cstring>
#include <string>
#include <vector>

#include "active_machine.h"
#include "board_policy/board_hooks_dxe.h"
#include "fuzz_support.h"
#include "machine.h"
#include "util/hex.h"

namespace {

constexpr const char* kTarget = "FADT edit";
constexpr uint64_t kBiosArea = 0xE0000;
constexpr uint64_t kBiosAreaSize = 0x20000;
constexpr uint64_t kTables = 0x100000;
constexpr uint64_t kTablesSize = 0x4000;
// The part of the BIOS area an input fills; the root pointer lies in it (or nowhere), so that most
// runs end their search early.
constexpr uint64_t kFilledBiosArea = 0x200;
constexpr uint32_t kFadtSignature = 0x50434146;  // "FACP"

sim::Machine& FuzzMachine() {
  static sim::Machine* machine = [] {
    auto* made = new sim::Machine();
    made->Memory().AddRam(kBiosArea, kBiosAreaSize, "system BIOS area");
    made->Memory().AddRam(kTables, kTablesSize, "ACPI tables");
    return made;
  }();
  return *machine;
}

// The input's bytes at base, then zeros to base + size.
void Fill(sim::PhysicalAddressSpace& memory, uint64_t base, uint64_t size, std::span<const uint8_t> bytes) {
  const std::span<const uint8_t> used = bytes.first(bytes.size() < size ? bytes.size() : size);
  memory.WriteBytes(base, used);
  static const std::vector<uint8_t> zeros(kTablesSize, 0);
  memory.WriteBytes(base + used.size(), std::span<const uint8_t>(zeros).first(size - used.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader input(data, size);
  sim::Machine& machine = FuzzMachine();
  const sim::ActiveMachine running(machine);
  sim::PhysicalAddressSpace& memory = machine.Memory();

  // Where the root pointer lies and where its table pointers lead are taken first, so that the
  // fuzzer can move them without disturbing the bytes.
  // Without a root pointer the search reads the whole BIOS area; that path is short to judge and
  // long to run, so it comes up once in 256 inputs.
  const bool plant_root_pointer = input.Take<uint8_t>() != 0;
  const uint64_t root_pointer = kBiosArea + input.Take<uint16_t>() % (kFilledBiosArea - 32);
  const bool steer_rsdt = input.TakeBool();
  const uint32_t rsdt = static_cast<uint32_t>(kTables + input.Take<uint16_t>() % kTablesSize);
  const bool steer_xsdt = input.TakeBool();
  const uint64_t xsdt = kTables + input.Take<uint16_t>() % kTablesSize;
  const size_t bios_bytes = input.Take<uint16_t>() % (kFilledBiosArea + 1);
  Fill(memory, kBiosArea, kFilledBiosArea, input.TakeBytes(bios_bytes));
  Fill(memory, kTables, kTablesSize, input.Rest());
  if (plant_root_pointer) {
    memory.WriteBytes(root_pointer, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("RSD PTR "), 8));
    if (steer_rsdt) memory.Write(root_pointer + 16, 4, rsdt);
    if (steer_xsdt) memory.Write(root_pointer + 24, 8, xsdt);
  }

  machine.Trace().BeginCapture(/*writes_only=*/true);
  SetFadtButtonFlags();
  const std::vector<sim::Access> accesses = machine.Trace().EndCapture();

  for (const sim::Access& access : accesses) {
    if (access.kind != sim::AccessKind::MemoryWrite) continue;
    const bool checksum = access.width_bits == 8 && memory.Read(access.address - 9, 4) == kFadtSignature;
    const bool flags = access.width_bits == 32 && memory.Read(access.address - 112, 4) == kFadtSignature;
    if (!checksum && !flags) {
      fuzz::PropertyBroken(kTarget, std::to_string(access.width_bits) + "-bit write at " + sim::Hex(access.address) +
                                        " is neither a FADT's checksum nor its flags");
    }
  }
  // Reads that run across a region's edge are logged, and are no fault of the edit's: tables may
  // point anywhere.
  machine.Errors().Clear();
  return 0;
}
