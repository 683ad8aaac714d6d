// The FADT edit over BIOS-area bytes and ACPI tables it does not control, run from the boot-start
// callback of a driver whose entry read a "Setup" variable of any size. Whatever the bytes: when
// Setup byte 301 reads nonzero (a variable of 302 to 341 bytes with that byte set) the boot start
// touches nothing; otherwise the edit runs, ends (libFuzzer's timeout) and writes nothing but byte 9
// (the checksum) and bytes 112 to 115 (the flags) of tables that begin with "FACP".
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "active_machine.h"
#include "board_guids.h"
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
constexpr size_t kSetupDataSize = 341;
constexpr size_t kButtonByte = 301;
constexpr size_t kSetupFieldsSize = 4;
// Every case leaves a record of its variable read in the core; a fresh machine now and then keeps a
// long run's memory bounded.
constexpr unsigned kCasesPerMachine = 16384;

// The boot services the driver's entry sees: the core's, except that events and installations are
// refused (the entry goes on without them). A case then leaves no notification behind, and its
// boot-start callback is called as the core would call it, without arming and disarming seven
// events each time.
EFI_STATUS EFIAPI RefuseEvent(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, VOID*, EFI_EVENT*) { return EFI_OUT_OF_RESOURCES; }
EFI_STATUS EFIAPI RefuseEventEx(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, const VOID*, const EFI_GUID*, EFI_EVENT*) {
  return EFI_OUT_OF_RESOURCES;
}
EFI_STATUS EFIAPI RefuseInstallation(EFI_HANDLE*, const EFI_GUID*, EFI_INTERFACE_TYPE, VOID*) { return EFI_OUT_OF_RESOURCES; }
EFI_STATUS EFIAPI RefuseNotification(const EFI_GUID*, EFI_EVENT, VOID**) { return EFI_INVALID_PARAMETER; }

struct FadtMachine {
  FadtMachine() {
    machine.Memory().AddRam(kBiosArea, kBiosAreaSize, "system BIOS area");
    machine.Memory().AddRam(kTables, kTablesSize, "ACPI tables");
    system_table = *machine.Uefi().SystemTable();
    boot_services = *system_table.BootServices;
    boot_services.CreateEvent = RefuseEvent;
    boot_services.CreateEventEx = RefuseEventEx;
    boot_services.InstallProtocolInterface = RefuseInstallation;
    boot_services.RegisterProtocolNotify = RefuseNotification;
    system_table.BootServices = &boot_services;
  }
  sim::Machine machine;
  EFI_SYSTEM_TABLE system_table{};
  EFI_BOOT_SERVICES boot_services{};
};

FadtMachine& FuzzMachine() {
  static std::unique_ptr<FadtMachine> fadt;
  static unsigned cases_on_machine = 0;
  if (fadt == nullptr || ++cases_on_machine == kCasesPerMachine) {
    fadt = std::make_unique<FadtMachine>();
    cases_on_machine = 0;
  }
  return *fadt;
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
  // The "Setup" variable the driver reads at its start, from the input's last four bytes: its size
  // (mostly around SetupData's 341 bytes and byte 301) and byte 301. Its other bytes are set, so
  // that a test of the wrong byte shows.
  const size_t body = size < kSetupFieldsSize ? 0 : size - kSetupFieldsSize;
  fuzz::InputReader setup_fields(data + body, size - body);
  const uint8_t setup_shape = setup_fields.Take<uint8_t>();
  const uint8_t button_byte = setup_fields.Take<uint8_t>();
  static constexpr size_t kSizes[] = {0, 341, 302, 301, 342, 400};
  const size_t setup_size = setup_shape % 8 < 6 ? kSizes[setup_shape % 8] : setup_fields.Take<uint16_t>() % 1025;
  std::vector<uint8_t> setup(setup_size, 0xA5);
  if (setup_size > kButtonByte) setup[kButtonByte] = button_byte;
  const bool edits = setup_size > kSetupDataSize || setup_size <= kButtonByte || button_byte == 0;

  fuzz::InputReader input(data, body);
  FadtMachine& fadt = FuzzMachine();
  sim::Machine& machine = fadt.machine;
  const sim::ActiveMachine running(machine);
  sim::PhysicalAddressSpace& memory = machine.Memory();
  sim::UefiCore& uefi = machine.Uefi();
  uefi.SetVariable(u"Setup", gSetupVariableGuid, 0x7, std::move(setup));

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

  // The driver starts, reading the variable, then a boot starts.
  BoardHooksDxeResetState();
  BoardHooksDxeEntry(nullptr, &fadt.system_table);
  const sim::OperationCounts work_before = machine.Costs().Now().work;
  machine.Trace().BeginCapture(/*writes_only=*/true);
  OnBootStarting(nullptr, nullptr);
  const std::vector<sim::Access> accesses = machine.Trace().EndCapture();
  const sim::OperationCounts work_after = machine.Costs().Now().work;
  const uint64_t touched = work_after.memory - work_before.memory + work_after.mmio - work_before.mmio +
                           work_after.configuration - work_before.configuration + work_after.port - work_before.port;
  if (!edits && touched != 0) {
    fuzz::PropertyBroken(kTarget, "Setup byte 301 is set, yet the boot start made " + std::to_string(touched) + " accesses");
  }
  if (edits && touched == 0) fuzz::PropertyBroken(kTarget, "Setup byte 301 reads 0, yet the boot start did not edit");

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
