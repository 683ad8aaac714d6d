// What BoardHooksDxe takes from the rest of the platform besides the BMC's answers and the PCIe
// hierarchies: the "Setup" variable (missing, unreadable, 0 to 1024 bytes of anything), the board
// configuration tokens (any value, or no PCD protocol at all) and the configuration space below the
// LAN root port the tokens name. Each case starts the driver, installs the form customization
// protocol, asks the hook table for the LAN MAC addresses and starts a boot. Whatever the inputs:
// - SetupData holds the variable's bytes when it fits 341 bytes (zeros after a shorter one) and is all
//   zero when it is larger, missing or unreadable; the variable service is never offered room beyond
//   SetupData, and the module state after it keeps its load-time values;
// - the two Setup callbacks make exactly the hides and labels the token values call for, in order,
//   and reach the menus through the protocol's two calls alone;
// - the LAN hook answers success, fills the records from the MAC registers of the controller below
//   the port token 7 names (bytes 0 to 2 of the first record and everything around both untouched),
//   reads no other function's configuration space and writes only the command registers that
//   had neither decode bit;
// - the boot start sets the FADT's button flags, with a checksum that sums the table to zero, exactly
//   when Setup byte 301 as read is zero, and touches nothing otherwise;
// - nothing is accessed outside the ECAM window, the controller's MAC registers and the ACPI tables.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "active_machine.h"
#include "board_guids.h"
#include "board_policy/board_hooks_dxe.h"
#include "dxe_board_hook_table.h"
#include "firmware/guid.h"
#include "fuzz_support.h"
#include "machine.h"
#include "util/hex.h"

namespace {

constexpr const char* kTarget = "DXE board inputs";
constexpr uint64_t kEcam = 0xE0000000;
constexpr uint64_t kEcamSize = 0x10000000;  // 256 buses
// Where most inputs' controllers have their registers: eight BAR slots 32 MiB apart.
constexpr uint64_t kLanWindow = 0xC0000000;
constexpr uint64_t kLanWindowSize = 0x10000000;
constexpr uint64_t kLanBarStride = 0x2000000;
constexpr uint64_t kMacLowOffset = 0x1E4440;   // 32 bits: bytes 0 to 3
constexpr uint64_t kMacHighOffset = 0x1E44C0;  // 16 bits: bytes 4 and 5
constexpr uint16_t kOnboardLanDevice = 0x1521;
// The ACPI tables of the boot start: a root pointer where the search begins, an RSDT with one entry
// and the FADT it names.
constexpr uint64_t kBiosArea = 0xE0000;
constexpr uint64_t kBiosAreaSize = 0x20000;
constexpr uint64_t kRsdpSize = 36;
constexpr uint64_t kTables = 0x100000;
constexpr uint64_t kTablesSize = 0x1000;
constexpr uint64_t kRsdt = kTables;
constexpr uint32_t kRsdtLength = 40;
constexpr uint64_t kFadt = kTables + 0x100;
constexpr uint32_t kFadtLength = 244;
constexpr uint32_t kButtonFlags = 0x30;
constexpr size_t kSetupDataSize = 341;
constexpr size_t kButtonByte = 301;
constexpr size_t kMostVariableSize = 1024;
constexpr uint32_t kNoDeviceLocation = 0x88888888;
// The DeviceLocation tokens of the Setup form besides token 7.
constexpr unsigned kLocationTokens[] = {122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 233, 234, 235,
                                        242, 243, 244, 245, 246, 247, 248, 249, 250, 251, 252, 253, 254};
// Every case leaves closed events and installation records in the core; a fresh machine now and
// then keeps a long run's memory bounded.
constexpr unsigned kCasesPerMachine = 4096;

// Configuration spaces of a few functions, by routing ID; every other function reads all ones.
// Registers take what is written to them.
class FuzzedConfigSpace : public sim::MmioDevice {
 public:
  using Space = std::array<uint8_t, 4096>;
  uint64_t Read(uint64_t offset, unsigned width) override { return Peek(static_cast<uint32_t>(offset >> 12), offset & 0xFFF, width); }
  void Write(uint64_t offset, unsigned width, uint64_t value) override {
    auto function = functions_.find(static_cast<uint32_t>(offset >> 12));
    if (function == functions_.end()) return;
    for (unsigned index = 0; index < width; ++index) {
      function->second[(offset & 0xFFF) + index] = static_cast<uint8_t>(value >> (8 * index));
    }
  }
  bool AlwaysDecodes() const override { return true; }
  // What a read of the register would return, without the read.
  uint64_t Peek(uint32_t routing_id, uint64_t offset, unsigned width) const {
    auto function = functions_.find(routing_id & 0xFFFF);
    if (function == functions_.end()) return sim::AllOnes(width);
    uint64_t value = 0;
    for (unsigned index = 0; index < width; ++index) value |= uint64_t{function->second[offset + index]} << (8 * index);
    return value;
  }
  void Poke(uint32_t routing_id, uint64_t offset, unsigned width, uint64_t value) {
    Space& bytes = functions_[routing_id];
    for (unsigned index = 0; index < width; ++index) bytes[offset + index] = static_cast<uint8_t>(value >> (8 * index));
  }
  Space& Function(uint32_t routing_id) { return functions_[routing_id]; }
  std::map<uint32_t, Space>& Functions() { return functions_; }
  void Clear() { functions_.clear(); }

 private:
  std::map<uint32_t, Space> functions_;
};

// Device registers that read a fixed pattern of their address: a MAC read from the wrong place or
// put in the wrong byte shows.
uint8_t PatternByte(uint64_t address) { return static_cast<uint8_t>((address * 0x9E3779B97F4A7C15ULL) >> 56); }

class LanRegisters : public sim::MmioDevice {
 public:
  uint64_t Read(uint64_t offset, unsigned width) override {
    uint64_t value = 0;
    for (unsigned index = 0; index < width; ++index) value |= uint64_t{PatternByte(kLanWindow + offset + index)} << (8 * index);
    return value;
  }
  void Write(uint64_t, unsigned, uint64_t) override {}
  bool AlwaysDecodes() const override { return true; }
};

// The service's record is the one PCI Express register view of the register address record: type 0,
// 32-bit width, segment 0, no element count, no host data.
bool malformed_record = false;

UINT64 EFIAPI EcamAddress(REGISTER_ADDRESS* address) {
  if (address->Selector != 0 || address->Attributes != 0x200 || address->Host != 0 || (address->Location >> 28) != 0) {
    malformed_record = true;
  }
  return kEcam + (address->Location & 0x0FFFFFFF);
}

// The "Setup" variable as this case's variable store holds it, served by the UEFI GetVariable contract.
struct SetupVariable {
  enum class Kind { Present, Missing, Unreadable } kind = Kind::Missing;
  std::vector<uint8_t> bytes;
  unsigned reads = 0;
} setup_variable;

EFI_STATUS EFIAPI FuzzedGetVariable(const CHAR16* name, const EFI_GUID* vendor, UINT32* attributes, UINTN* data_size, VOID* data) {
  ++setup_variable.reads;
  if (name == nullptr || vendor == nullptr || data_size == nullptr) {
    fuzz::PropertyBroken(kTarget, "GetVariable without a name, vendor or size");
  }
  // The service may fill *data_size bytes at data: all of them must be SetupData's.
  const auto buffer = reinterpret_cast<uintptr_t>(data);
  const auto setup = reinterpret_cast<uintptr_t>(gBoardHooksDxe.SetupData);
  if (*data_size != 0 && (buffer < setup || buffer - setup > kSetupDataSize || *data_size > kSetupDataSize - (buffer - setup))) {
    fuzz::PropertyBroken(kTarget, "GetVariable offered " + std::to_string(*data_size) + " bytes at " + sim::Hex(buffer) +
                                      ", beyond the 341 bytes of SetupData at " + sim::Hex(setup));
  }
  const bool setup_name = std::u16string_view(name) == u"Setup";
  if (!setup_name || !(*vendor == gSetupVariableGuid) || setup_variable.kind == SetupVariable::Kind::Missing) return EFI_NOT_FOUND;
  if (setup_variable.kind == SetupVariable::Kind::Unreadable) return EFI_DEVICE_ERROR;
  const std::vector<uint8_t>& bytes = setup_variable.bytes;
  if (*data_size < bytes.size()) {
    *data_size = bytes.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (data == nullptr) return EFI_INVALID_PARAMETER;
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  *data_size = bytes.size();
  if (attributes != nullptr) *attributes = 0x7;
  return EFI_SUCCESS;
}

// The menus' side of the form customization protocol: every call, in order.
enum class FormSet { Setup, PlatformConfiguration, Other };
struct FormCall {
  bool hide;
  FormSet form_set;
  uint16_t question;
  std::string label;
  bool operator==(const FormCall&) const = default;
};
std::vector<FormCall> form_calls;

FormSet FormSetNamed(const CHAR8* name) {
  if (name == nullptr) return FormSet::Other;
  if (std::strcmp(name, "Setup") == 0) return FormSet::Setup;
  if (std::strcmp(name, "Platform Configuration") == 0) return FormSet::PlatformConfiguration;
  return FormSet::Other;
}

EFI_STATUS EFIAPI RecordHide(const CHAR8* form_set, UINT16 question) {
  form_calls.push_back({true, FormSetNamed(form_set), question, {}});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RecordLabel(const CHAR8* form_set, UINT16 question, const CHAR8* label) {
  form_calls.push_back({false, FormSetNamed(form_set), question, label == nullptr ? "(null)" : label});
  return EFI_SUCCESS;
}

std::string Describe(const FormCall& call) {
  const char* form_set = call.form_set == FormSet::Setup                   ? "\"Setup\""
                         : call.form_set == FormSet::PlatformConfiguration ? "\"Platform Configuration\""
                                                                           : "another form set";
  const std::string label = call.hide ? "" : " \"" + call.label + "\"";
  return std::string(call.hide ? "hide " : "label ") + std::to_string(call.question) + label + " in " + form_set;
}

struct BoardMachine {
  BoardMachine() {
    ecam = &static_cast<FuzzedConfigSpace&>(
        machine.Memory().AddMmio(kEcam, kEcamSize, "ECAM", std::make_unique<FuzzedConfigSpace>(), sim::BusOperation::ConfigurationAccess));
    machine.Memory().AddMmio(kLanWindow, kLanWindowSize, "LAN registers", std::make_unique<LanRegisters>());
    machine.Memory().AddRam(kBiosArea, kBiosAreaSize, "system BIOS area");
    machine.Memory().AddRam(kTables, kTablesSize, "ACPI tables");
    const sim::ActiveMachine running(machine);
    sim::PhysicalAddressSpace& memory = machine.Memory();
    memory.WriteBytes(kBiosArea, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("RSD PTR "), 8));
    memory.Write(kBiosArea + 16, 4, kRsdt);
    memory.Write(kRsdt, 4, 0x54445352);  // "RSDT"
    memory.Write(kRsdt + 4, 4, kRsdtLength);
    memory.Write(kRsdt + 36, 4, kFadt);
    memory.Write(kFadt, 4, 0x50434146);  // "FACP"
    memory.Write(kFadt + 4, 4, kFadtLength);

    register_access.GetRegisterAddress = EcamAddress;
    form_customization.HideQuestion = RecordHide;
    form_customization.SetQuestionLabel = RecordLabel;
    image = machine.Uefi().InstallProtocol(sim::kLoadedImageProtocolGuid, &image_marker);
    machine.Uefi().InstallProtocol(gRegisterAccessProtocolGuid, &register_access);
    // The driver's own view of the system table: the machine's, with this case's variable store.
    system_table = *machine.Uefi().SystemTable();
    runtime_services = *system_table.RuntimeServices;
    runtime_services.GetVariable = FuzzedGetVariable;
    system_table.RuntimeServices = &runtime_services;
  }
  sim::Machine machine;
  FuzzedConfigSpace* ecam;
  REGISTER_ACCESS_PROTOCOL register_access{};
  FORM_CUSTOMIZATION_PROTOCOL form_customization{};
  uint64_t image_marker = 1, before_boot_marker = 1, legacy_boot_marker = 1;
  EFI_HANDLE image = nullptr;
  EFI_SYSTEM_TABLE system_table{};
  EFI_RUNTIME_SERVICES runtime_services{};
};

// A DeviceLocation: the no-device values, values next to them, stack-relative locations on the
// four sockets and stacks 0 to 7, absolute routing IDs, what the PEI module writes, or anything.
uint32_t TakeLocation(fuzz::InputReader& input) {
  static constexpr uint32_t kNearNoDevice[] = {0x88888889, 0x88888880, 0x08888888, 0x88888800,
                                              0x00008888, 0x00000001, 0xFFFFFFFF, 0x80000000};
  static constexpr uint32_t kWrittenByPei[] = {0x110000, 0x210000, 0x220000, 0x220010};
  const uint8_t shape = input.Take<uint8_t>();
  const uint32_t socket_field = 1 + (shape >> 3) % 4;
  switch (shape % 8) {
    case 0: return 0;
    case 1: return kNoDeviceLocation;
    case 2: return kNearNoDevice[(shape >> 3) % 8];
    case 3: return socket_field << 20 | static_cast<uint32_t>(shape >> 5) << 16 | input.Take<uint8_t>();  // bus offset 0
    case 4: return (input.Take<uint32_t>() & ~0xF00000U) | socket_field << 20;
    case 5: return input.Take<uint16_t>();
    case 6: return kWrittenByPei[(shape >> 3) % 4];
    default: return input.Take<uint32_t>();
  }
}

// A SocketBusToken: eight bytes, with the remap flag and a swap selector below 4 often.
uint64_t TakeSocketBuses(fuzz::InputReader& input) {
  uint64_t value = input.Take<uint64_t>();
  const uint8_t shape = input.Take<uint8_t>();
  value = (shape & 1) ? value | 1ULL << 56 : value & ~(1ULL << 56);
  if (shape & 2) value = (value & ~(0xFFULL << 48)) | ((value >> 48) % 4) << 48;
  return value;
}

// The tokens the driver reads, as the PCD holds them.
struct Tokens {
  bool pcd_present = true;
  std::array<uint64_t, 256> value{};
  uint64_t Read(unsigned token) const { return pcd_present ? value[token] : 0; }
};

bool AbsentLocation(uint64_t location) { return location == 0 || location == kNoDeviceLocation; }

// DeviceLocation to routing ID: stack-relative locations (socket field 1 to 4, stack 0 to 5) add the
// socket token's base bus of the stack; stack 1 of a remapped socket takes byte 3, and swaps devices
// 0 with 2 and 1 with 3 at function 0 when byte 6 is below 4. Everything else is absolute.
uint16_t ResolveLocation(uint32_t location, const Tokens& tokens) {
  const uint32_t socket = location >> 20 & 0xF, stack = location >> 16 & 0xF;
  uint16_t low = static_cast<uint16_t>(location);
  if (socket < 1 || socket > 4 || stack > 5) return low;
  const uint64_t buses = tokens.Read(8 + socket);
  uint8_t base = static_cast<uint8_t>(buses >> (8 * stack));
  if ((buses >> 56 & 1) != 0 && stack == 1) {
    base = static_cast<uint8_t>(buses >> 24);
    if ((buses >> 48 & 0xFF) < 4 && (low == 0x0000 || low == 0x0008 || low == 0x0010 || low == 0x0018)) low ^= 0x0010;
  }
  return static_cast<uint16_t>(base * 256 + low);
}

// One function below the port: where, what it is, its command register and BAR 0 (and BAR 1), and a
// few more header bytes.
void TakeFunction(fuzz::InputReader& input, FuzzedConfigSpace& config, uint8_t secondary, uint8_t subordinate) {
  const uint8_t where = input.Take<uint8_t>();
  uint32_t bus = 0;
  switch (where & 3) {
    case 0: bus = subordinate; break;
    case 1: bus = secondary; break;
    case 2: bus = static_cast<uint8_t>(secondary + 1 + (where >> 2) % 4); break;
    default: bus = input.Take<uint8_t>(); break;
  }
  const uint32_t device = (where & 0x80) ? input.Take<uint8_t>() % 32 : 0;
  const uint32_t function = input.Take<uint8_t>() % 8;
  const uint32_t id = bus << 8 | device << 3 | function;
  config.Function(id).fill(0);
  const uint8_t kind = input.Take<uint8_t>();
  config.Poke(id, 0x00, 4, (kind & 1) ? 0x8086U | uint32_t{kOnboardLanDevice} << 16 : input.Take<uint32_t>());
  config.Poke(id, 0x04, 2, (kind & 2) ? input.Take<uint16_t>() : 0);
  const unsigned pokes = input.Take<uint8_t>() % 4;
  for (unsigned index = 0; index < pokes; ++index) {
    const uint16_t offset = input.Take<uint8_t>() % 0x40;
    config.Poke(id, offset, 1, input.Take<uint8_t>());
  }
  uint32_t bar0 = 0, bar1 = 0;
  const uint32_t slot = static_cast<uint32_t>(kLanWindow + (kind >> 5) % 8 * kLanBarStride);
  switch (kind >> 2 & 7) {
    case 0: bar0 = 0; break;
    case 1: bar0 = 0x4; break;  // 64-bit, unassigned
    case 2: bar0 = 0x3001 | uint32_t{input.Take<uint8_t>()} << 8; break;  // I/O
    case 3: bar0 = slot | 0x8; break;  // prefetchable
    case 4: bar0 = slot | 0x4; break;
    case 5: bar0 = (input.Take<uint32_t>() & ~0xFU) | 0x4, bar1 = input.Take<uint32_t>(); break;
    case 6: bar0 = input.Take<uint32_t>(), bar1 = input.Take<uint32_t>(); break;
    default: bar0 = slot; break;
  }
  config.Poke(id, 0x10, 4, bar0);
  config.Poke(id, 0x14, 4, bar1);
}

// Where BAR 0 puts a function's registers; 0 when it places none (unassigned, or an I/O BAR).
uint64_t RegisterBase(const FuzzedConfigSpace& config, uint32_t id) {
  const uint64_t bar0 = config.Peek(id, 0x10, 4);
  if (bar0 & 1) return 0;
  uint64_t base = bar0 & ~0xFULL;
  if ((bar0 & 6) == 4) base |= config.Peek(id, 0x14, 4) << 32;
  return base;
}

bool InEcam(uint64_t address, uint64_t bytes) { return address + bytes > kEcam && address < kEcam + kEcamSize; }

// A BAR that put the MAC registers inside the configuration window would make the registers'
// values depend on the hook's own command writes; such a BAR is moved 1 GiB down.
void KeepMacRegistersOutOfEcam(FuzzedConfigSpace& config) {
  for (auto& [id, bytes] : config.Functions()) {
    const uint64_t base = RegisterBase(config, id);
    if (base != 0 && (InEcam(base + kMacLowOffset, 4) || InEcam(base + kMacHighOffset, 2))) {
      config.Poke(id, 0x10, 4, config.Peek(id, 0x10, 4) ^ 0x40000000);
    }
  }
}

struct EcamRegister {
  uint32_t id;
  uint32_t offset;
};
EcamRegister Decode(uint64_t address) {
  const uint64_t offset = address - kEcam;
  return {static_cast<uint32_t>(offset >> 12), static_cast<uint32_t>(offset & 0xFFF)};
}

std::string Describe(const sim::Access& access) {
  const bool write = access.kind == sim::AccessKind::MemoryWrite;
  std::string text = std::to_string(access.width_bits) + "-bit " + (write ? "write" : "read") + " at " + sim::Hex(access.address);
  if (InEcam(access.address, 1)) {
    const EcamRegister reg = Decode(access.address);
    text += " (" + sim::Hex(reg.id >> 8, 2) + ":" + sim::Hex(reg.id >> 3 & 0x1F, 2) + "." + std::to_string(reg.id & 7) + " register " +
            sim::Hex(reg.offset, 3) + ")";
  }
  return text;
}

void CheckEntry(const BoardMachine& board, const std::vector<sim::Access>& accesses) {
  if (setup_variable.reads != 1) {
    fuzz::PropertyBroken(kTarget, "the entry read the Setup variable " + std::to_string(setup_variable.reads) + " times");
  }
  std::array<uint8_t, kSetupDataSize> expected{};
  const std::vector<uint8_t>& bytes = setup_variable.bytes;
  if (setup_variable.kind == SetupVariable::Kind::Present && bytes.size() <= kSetupDataSize) {
    std::copy(bytes.begin(), bytes.end(), expected.begin());
  }
  for (size_t index = 0; index < kSetupDataSize; ++index) {
    if (gBoardHooksDxe.SetupData[index] != expected[index]) {
      fuzz::PropertyBroken(kTarget, "SetupData byte " + std::to_string(index) + " is " + sim::Hex(gBoardHooksDxe.SetupData[index], 2) +
                                        " where a variable of " + std::to_string(bytes.size()) + " bytes gives " + sim::Hex(expected[index], 2));
    }
  }
  for (uint8_t byte : gBoardHooksDxe.QuiesceVisitedBuses) {
    if (byte != 0) fuzz::PropertyBroken(kTarget, "the walk's bus map after SetupData was written by the entry");
  }
  if (gBoardHooksDxe.SwitchPortTableOffset != EBDA_OFFSET_UNSET || gBoardHooksDxe.TranslationBlockOffset != EBDA_OFFSET_UNSET ||
      gBoardHooksDxe.SetupFormCustomization != nullptr || gBoardHooksDxe.PlatformFormCustomization != nullptr) {
    fuzz::PropertyBroken(kTarget, "module state after SetupData changed in the entry");
  }
  if (gBoardHooksDxe.RegisterAccess != &board.register_access || gBoardHooksDxe.SystemTable != &board.system_table) {
    fuzz::PropertyBroken(kTarget, "module state before SetupData changed in the entry");
  }
  if (!accesses.empty()) fuzz::PropertyBroken(kTarget, "the entry made a hardware access: " + Describe(accesses.front()));
}

// The Setup callbacks' calls as the token values and the LAN port call for them, and their two
// configuration reads.
void CheckSetupForms(const FuzzedConfigSpace& config, const Tokens& tokens, const std::vector<sim::Access>& accesses) {
  std::vector<FormCall> expected;
  auto hide = [&expected](uint16_t question) { expected.push_back({true, FormSet::Setup, question, {}}); };
  std::vector<std::pair<uint64_t, unsigned>> reads;  // (address, width)
  const uint16_t port = ResolveLocation(static_cast<uint32_t>(tokens.Read(7)), tokens);
  if (port == 0 || port == 0x8888) {
    hide(1370);
  } else {
    const auto bus = static_cast<uint32_t>(config.Peek(port, 0x1A, 1));
    reads = {{kEcam + (uint64_t{port} << 12) + 0x1A, 8}, {kEcam + (uint64_t{bus} << 20) + 0x02, 16}};
    hide(config.Peek(bus << 8, 0x02, 2) == kOnboardLanDevice ? 1370 : 1369);
  }
  static const std::pair<uint16_t, const char*> kLabels[] = {{1339, "CHIPSET M.2 SLOT OPROM"},
                                                             {1341, "TLV-Q-38-B SLOT1 OPROM"},
                                                             {1343, "TLV-Q-38-B SLOT2 OPROM"},
                                                             {1345, "VARDO: CPU2 PCI-E 3.0 OPROM"}};
  for (const auto& [question, label] : kLabels) expected.push_back({false, FormSet::Setup, question, label});
  if (tokens.Read(126) == 0x220010) expected.push_back({false, FormSet::Setup, 1347, "VARDO: CPU2 PCI-E 3.0 #2 OPROM"});
  // Lists A (the slots), B and C, then token 242.
  std::vector<std::pair<unsigned, uint16_t>> pairs;
  for (unsigned n = 0; n < 11; ++n) pairs.emplace_back(122 + n, 1339 + 2 * n);
  for (const auto& pair : {std::pair<unsigned, uint16_t>{7, 1369}, {233, 1372}, {234, 1374}, {235, 1376}}) pairs.push_back(pair);
  for (unsigned n = 0; n < 12; ++n) pairs.emplace_back(243 + n, 1391 + 2 * n);
  pairs.emplace_back(242, 1389);
  for (const auto& [token, question] : pairs) {
    if (AbsentLocation(tokens.Read(token))) hide(question);
  }
  hide(1297);
  hide(1238);
  for (uint16_t question : {706, 748, 755, 767, 707, 749, 756, 768, 708, 750, 757, 769, 709, 751, 758, 770}) {
    expected.push_back({true, FormSet::PlatformConfiguration, question, {}});
  }
  for (size_t index = 0; index < std::max(form_calls.size(), expected.size()); ++index) {
    if (index >= form_calls.size() || index >= expected.size() || !(form_calls[index] == expected[index])) {
      fuzz::PropertyBroken(kTarget, "call " + std::to_string(index + 1) + " of the Setup callbacks is " +
                                        (index < form_calls.size() ? Describe(form_calls[index]) : "missing") + "; the tokens call for " +
                                        (index < expected.size() ? Describe(expected[index]) : "none"));
    }
  }
  std::vector<std::pair<uint64_t, unsigned>> made;
  for (const sim::Access& access : accesses) {
    if (access.kind != sim::AccessKind::MemoryRead) fuzz::PropertyBroken(kTarget, "the Setup callbacks made a " + Describe(access));
    made.emplace_back(access.address, access.width_bits);
  }
  for (size_t index = 0; index < std::max(made.size(), reads.size()); ++index) {
    if (index >= made.size() || index >= reads.size() || made[index] != reads[index]) {
      const std::string wanted =
          index < reads.size() ? Describe({0, sim::AccessKind::MemoryRead, reads[index].first, reads[index].second, 0}) : "none";
      fuzz::PropertyBroken(kTarget, "the Setup callbacks' configuration read " + std::to_string(index + 1) + " is " +
                                        (index < made.size() ? Describe(accesses[index]) : "missing") + "; the LAN question calls for " + wanted);
    }
  }
}

// What the hook does below the port, from the port's bus numbers and the functions found there.
void CheckLanHook(const FuzzedConfigSpace& before, const Tokens& tokens, EFI_STATUS status, const std::array<uint8_t, 32>& primary,
                  const std::array<uint8_t, 48>& secondary, const std::vector<sim::Access>& accesses) {
  constexpr size_t kAt = 8;  // where each record starts in its buffer
  if (status != EFI_SUCCESS) fuzz::PropertyBroken(kTarget, "the LAN hook answered " + sim::Hex(status));
  const uint16_t port = ResolveLocation(static_cast<uint32_t>(tokens.Read(7)), tokens);
  const auto subordinate = static_cast<uint32_t>(before.Peek(port, 0x1A, 1));
  const auto secondary_bus = static_cast<uint32_t>(before.Peek(port, 0x19, 1));
  uint32_t bus = subordinate;
  while (bus > secondary_bus && before.Peek(bus << 8, 0, 1) == 0xFF) --bus;

  struct Function {
    uint64_t base = 0;  // 0: gives no MAC
    bool enables = false;
    uint16_t command = 0;
    bool written = false;
    std::array<uint8_t, 6> mac{};
    bool low_read = false, high_read = false;
  };
  std::array<Function, 4> functions;
  for (uint32_t index = 0; index < 4; ++index) {
    Function& function = functions[index];
    const uint32_t id = bus << 8 | index;
    if (before.Peek(id, 0, 4) == 0xFFFFFFFF) continue;
    function.base = RegisterBase(before, id);
    function.command = static_cast<uint16_t>(before.Peek(id, 0x04, 2));
    function.enables = function.base != 0 && (function.command & 0x6) == 0;
  }

  for (const sim::Access& access : accesses) {
    const unsigned bytes = access.width_bits / 8;
    if (access.kind != sim::AccessKind::MemoryRead && access.kind != sim::AccessKind::MemoryWrite) {
      fuzz::PropertyBroken(kTarget, "the LAN hook made an I/O port access");
    }
    const bool write = access.kind == sim::AccessKind::MemoryWrite;
    if (!InEcam(access.address, bytes)) {
      // The MAC registers of a function that has them, and nothing else outside configuration space.
      bool named = false;
      for (Function& function : functions) {
        if (function.base == 0 || write) continue;
        if (access.address == function.base + kMacLowOffset && bytes == 4) {
          for (unsigned byte = 0; byte < 4; ++byte) function.mac[byte] = static_cast<uint8_t>(access.value >> (8 * byte));
          named = function.low_read = true;
        } else if (access.address == function.base + kMacHighOffset && bytes == 2) {
          function.mac[4] = static_cast<uint8_t>(access.value), function.mac[5] = static_cast<uint8_t>(access.value >> 8);
          named = function.high_read = true;
        }
      }
      if (!named) fuzz::PropertyBroken(kTarget, "the LAN hook made a " + Describe(access) + ", which is no MAC register of the controller");
      continue;
    }
    const EcamRegister reg = Decode(access.address);
    const uint32_t on_bus = reg.id >> 8;
    const bool port_bus_number = reg.id == port && (reg.offset == 0x19 || reg.offset == 0x1A) && bytes == 1;
    const bool scan = (reg.id & 0xFF) == 0 && on_bus > secondary_bus && on_bus <= subordinate && reg.offset == 0 && bytes == 1;
    const bool controller = on_bus == bus && (reg.id & 0xFF) < 4 &&
                            ((reg.offset == 0x00 && bytes == 4) || (reg.offset == 0x04 && bytes == 2) ||
                             (reg.offset == 0x10 && bytes == 4) || (reg.offset == 0x14 && bytes == 4));
    if (!write && (port_bus_number || scan || controller)) continue;
    Function* function = on_bus == bus && (reg.id & 0xFF) < 4 ? &functions[reg.id & 3] : nullptr;
    if (write && function != nullptr && reg.offset == 0x04 && bytes == 2 && function->enables &&
        access.value == (function->command | 0x6U)) {
      function->written = true;
      continue;
    }
    fuzz::PropertyBroken(kTarget, "the LAN hook made a " + Describe(access) + " with the port at " + sim::Hex(port, 4) +
                                      " and the controller on bus " + sim::Hex(bus, 2));
  }

  for (size_t byte = 0; byte < kAt + 3; ++byte) {
    if (primary[byte] != 0xA5) {
      fuzz::PropertyBroken(kTarget, "the LAN hook wrote byte " + std::to_string(byte - kAt) + " of the first record");
    }
  }
  for (size_t byte = kAt + 10; byte < primary.size(); ++byte) {
    if (primary[byte] != 0xA5) fuzz::PropertyBroken(kTarget, "the LAN hook wrote past the first record");
  }
  for (size_t byte = 0; byte < secondary.size(); ++byte) {
    if ((byte < kAt || byte >= kAt + 19) && secondary[byte] != 0xA5) {
      fuzz::PropertyBroken(kTarget, "the LAN hook wrote outside the second record");
    }
  }
  std::array<uint8_t, 7> first{};
  std::array<uint8_t, 19> second{3};
  for (unsigned index = 0; index < 4; ++index) {
    const Function& function = functions[index];
    if (function.enables != function.written) {
      fuzz::PropertyBroken(kTarget, "the command register of function " + std::to_string(index) + " (" + sim::Hex(function.command, 4) +
                                        (function.enables ? ") was not given decode" : ") was written"));
    }
    if (function.base == 0) continue;
    if (!function.low_read || !function.high_read) {
      fuzz::PropertyBroken(kTarget, "function " + std::to_string(index) + "'s MAC registers were not read");
    }
    if (index == 0) {
      first[0] = 1;
      std::copy(function.mac.begin(), function.mac.end(), first.begin() + 1);
    } else {
      std::copy(function.mac.begin(), function.mac.end(), second.begin() + 1 + 6 * (index - 1));
    }
  }
  if (!std::equal(first.begin(), first.end(), primary.begin() + kAt + 3) || !std::equal(second.begin(), second.end(), secondary.begin() + kAt)) {
    fuzz::PropertyBroken(kTarget, "the LAN records are not what the controller's registers on bus " + sim::Hex(bus, 2) + " hold");
  }
}

void CheckBootStart(sim::Machine& machine, uint32_t flags, uint8_t checksum, bool edits, const std::vector<sim::Access>& accesses) {
  sim::PhysicalAddressSpace& memory = machine.Memory();
  const auto now_flags = static_cast<uint32_t>(memory.Read(kFadt + 112, 4));
  const uint32_t expected_flags = edits ? flags | kButtonFlags : flags;
  if (now_flags != expected_flags) {
    fuzz::PropertyBroken(kTarget, "FADT flags " + sim::Hex(now_flags, 8) + " after the boot start, expected " + sim::Hex(expected_flags, 8) +
                                      (edits ? " (Setup byte 301 reads 0)" : " (Setup byte 301 is set)"));
  }
  uint8_t sum = 0;
  for (uint32_t index = 0; index < kFadtLength; ++index) sum = static_cast<uint8_t>(sum + memory.Read(kFadt + index, 1));
  if (edits ? sum != 0 : memory.Read(kFadt + 9, 1) != checksum) {
    fuzz::PropertyBroken(kTarget, "the FADT checksum is wrong after the boot start");
  }
  if (!edits && !accesses.empty()) {
    fuzz::PropertyBroken(kTarget, "with Setup byte 301 set, the boot start made a " + Describe(accesses.front()));
  }
  for (const sim::Access& access : accesses) {
    const uint64_t end = access.address + access.width_bits / 8;
    const bool read_of_tables = access.kind == sim::AccessKind::MemoryRead &&
                                ((access.address >= kBiosArea && end <= kBiosArea + kRsdpSize) ||
                                 (access.address >= kRsdt && end <= kRsdt + kRsdtLength) || (access.address >= kFadt && end <= kFadt + kFadtLength));
    const bool write_of_fadt = access.kind == sim::AccessKind::MemoryWrite &&
                               ((access.address == kFadt + 9 && access.width_bits == 8) || (access.address == kFadt + 112 && access.width_bits == 32));
    if (!read_of_tables && !write_of_fadt) fuzz::PropertyBroken(kTarget, "the boot start made a " + Describe(access));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::unique_ptr<BoardMachine> board;
  static unsigned cases_on_machine = 0;
  if (board == nullptr || ++cases_on_machine == kCasesPerMachine) {
    board.reset();
    board = std::make_unique<BoardMachine>();
    cases_on_machine = 0;
  }
  sim::Machine& machine = board->machine;
  const sim::ActiveMachine running(machine);
  sim::UefiCore& uefi = machine.Uefi();
  fuzz::InputReader input(data, size);

  // The tokens, then the port and the functions below it, the FADT's flags and the Setup variable.
  const uint8_t shape = input.Take<uint8_t>();
  Tokens tokens;
  tokens.pcd_present = shape % 8 != 7;
  tokens.value[7] = TakeLocation(input);
  for (unsigned token = 9; token <= 12; ++token) tokens.value[token] = TakeSocketBuses(input);
  for (unsigned token : kLocationTokens) tokens.value[token] = TakeLocation(input);
  machine.Pcd().SetNumber(7, tokens.value[7]);
  for (unsigned token = 9; token <= 12; ++token) machine.Pcd().SetNumber(token, tokens.value[token]);
  for (unsigned token : kLocationTokens) machine.Pcd().SetNumber(token, tokens.value[token]);

  FuzzedConfigSpace& config = *board->ecam;
  config.Clear();
  // The LAN root port: where token 7 leads, mostly, so that both the form and the hook look below it.
  const uint8_t port_shape = input.Take<uint8_t>();
  const uint16_t port = port_shape % 8 != 0 ? ResolveLocation(static_cast<uint32_t>(tokens.Read(7)), tokens) : input.Take<uint16_t>();
  const uint8_t secondary_bus = input.Take<uint8_t>();
  const uint8_t span = input.Take<uint8_t>();
  const uint8_t subordinate = span < 0xC0 ? static_cast<uint8_t>(secondary_bus + span % 4) : input.Take<uint8_t>();
  config.Poke(port, 0x00, 4, 0xA1908086);
  config.Poke(port, 0x0A, 2, 0x0604);
  config.Poke(port, 0x0E, 1, 0x01);
  config.Poke(port, 0x19, 1, secondary_bus);
  config.Poke(port, 0x1A, 1, subordinate);
  const unsigned functions = input.Take<uint8_t>() % 8;
  for (unsigned index = 0; index < functions; ++index) TakeFunction(input, config, secondary_bus, subordinate);
  KeepMacRegistersOutOfEcam(config);
  const FuzzedConfigSpace before = config;

  const auto fadt_flags = input.Take<uint32_t>();
  const auto fadt_checksum = input.Take<uint8_t>();
  machine.Memory().Write(kFadt + 112, 4, fadt_flags);
  machine.Memory().Write(kFadt + 9, 1, fadt_checksum);

  // The Setup variable: around the 341 bytes of SetupData and byte 301 often, and a short input's
  // bytes first, then a fill byte; byte 301 set or clear about half the time.
  const uint8_t variable_shape = input.Take<uint8_t>();
  setup_variable.kind = variable_shape % 8 == 6 ? SetupVariable::Kind::Missing
                        : variable_shape % 8 == 7 ? SetupVariable::Kind::Unreadable
                                                  : SetupVariable::Kind::Present;
  static constexpr size_t kSizes[] = {341, 342, 302, 301, 0, 400};
  const size_t variable_size = (variable_shape >> 3) % 8 < 6 ? kSizes[(variable_shape >> 3) % 8] : input.Take<uint16_t>() % (kMostVariableSize + 1);
  const uint8_t fill = input.Take<uint8_t>();
  const uint8_t button_byte = input.Take<uint8_t>();
  setup_variable.bytes.assign(variable_size, fill);
  if (variable_size > kButtonByte) setup_variable.bytes[kButtonByte] = button_byte < 0x80 ? 0 : button_byte;
  const std::span<const uint8_t> leading = input.TakeBytes(variable_size);
  std::copy(leading.begin(), leading.end(), setup_variable.bytes.begin());
  setup_variable.reads = 0;
  const bool variable_read = setup_variable.kind == SetupVariable::Kind::Present && variable_size <= kSetupDataSize;
  const bool edits = !variable_read || variable_size <= kButtonByte || setup_variable.bytes[kButtonByte] == 0;

  // What this case installs and creates is taken away at its end: the next case starts the driver
  // afresh, and stale notifications must not run for it.
  const size_t installations_before = uefi.Installations().size();
  const uint64_t last_event_before = uefi.Events().empty() ? 0 : uefi.Events().rbegin()->first;
  if (tokens.pcd_present) uefi.InstallProtocol(gPcdProtocolGuid, machine.Pcd().Protocol());
  malformed_record = false;
  form_calls.clear();

  BoardHooksDxeResetState();
  machine.Trace().BeginCapture();
  BoardHooksDxeEntry(board->image, &board->system_table);
  CheckEntry(*board, machine.Trace().EndCapture());

  machine.Trace().BeginCapture();
  uefi.InstallProtocol(gFormCustomizationProtocolGuid, &board->form_customization);
  CheckSetupForms(before, tokens, machine.Trace().EndCapture());

  void* interface = nullptr;
  if (EFI_ERROR(uefi.LocateProtocol(&gDxeBoardHookTableProtocolGuid, nullptr, &interface)) || interface == nullptr) {
    fuzz::PropertyBroken(kTarget, "no hook table after the entry");
  }
  std::array<uint8_t, 32> primary;
  std::array<uint8_t, 48> secondary;
  primary.fill(0xA5);
  secondary.fill(0xA5);
  machine.Trace().BeginCapture();
  const EFI_STATUS status = static_cast<DXE_BOARD_HOOK_TABLE*>(interface)->GetOnboardLanMacAddresses(primary.data() + 8, secondary.data() + 8);
  CheckLanHook(before, tokens, status, primary, secondary, machine.Trace().EndCapture());

  machine.Trace().BeginCapture();
  if (shape & 0x8) uefi.InstallProtocol(gBeforeBootProtocolGuid, &board->before_boot_marker);
  if (!(shape & 0x8) || (shape & 0x10)) uefi.InstallProtocol(gLegacyBootProtocolGuid, &board->legacy_boot_marker);
  CheckBootStart(machine, fadt_flags, fadt_checksum, edits, machine.Trace().EndCapture());

  if (malformed_record) fuzz::PropertyBroken(kTarget, "a register address record is not the PCI Express view of one 32-bit register");
  // MAC reads through a BAR that points anywhere may run across a region's edge; that is logged, and
  // is the input's doing. Anything else the simulator logged is the driver's.
  for (const sim::SimulatorError& error : machine.Errors().Entries()) {
    if (error.component != "memory") fuzz::PropertyBroken(kTarget, "simulator error: " + error.component + ": " + error.message);
  }
  machine.Errors().Clear();

  const std::vector<sim::ProtocolInstallation> installed(uefi.Installations().begin() + static_cast<std::ptrdiff_t>(installations_before),
                                                         uefi.Installations().end());
  for (const sim::ProtocolInstallation& installation : installed) {
    uefi.UninstallProtocolInterface(installation.handle, &installation.protocol, installation.interface);
  }
  std::vector<EFI_EVENT> events;
  for (auto event = uefi.Events().upper_bound(last_event_before); event != uefi.Events().end(); ++event) {
    if (!event->second.closed) events.push_back(event->second.handle);
  }
  for (EFI_EVENT event : events) uefi.CloseEvent(event);
  return 0;
}
