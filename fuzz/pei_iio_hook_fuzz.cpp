// Slot 7 of the PEI board hook table, BoardIioConfigHook, and the PCI Express base lookup behind it,
// over everything they take from outside the module: the silicon initialisation's IioConfigRecord
// (a heap buffer of exactly kRecordSize bytes, every byte from the input); the RiserBifurcationPpi,
// absent, found with a status that is not exactly success, or found, its three operations
// rewriting the record, their copy arrays and the riser slot records as the input says; the LPC
// bridge's id, the four board strap pads, a failing CreateHob and a missing PCD PPI; and tokens 5
// and 6, the default window base and the configured segment table (null, empty, or any length
// field and contents). The platform is taken to give a readable table of its declared length: the
// harness hands over exactly that many bytes (at most what segments 0 to 9 can reach), with the
// bytes past the last whole entry poisoned, so that ASan stops any read beyond the header and the
// declared entries. The table is read through plain loads, which the access trace does not see.
//
// Whatever the input: the hook returns success; tokens 123 to 126 get 0x00110000, 0x00210000,
// 0x00220000 and 0, in that order, and 126 then 0x00220010 only when the LPC id is not one of the
// six listed and the strap names the split variant; the record is what the riser left with socket
// 0's group 1 at 3, socket 1's group 1 at 3 when the I/O module port is split, the other unset
// split codes of sockets 0 and 1 at 4, and no other byte changed; one BoardFlags HOB of 25 bytes
// with the GUID and the flags of the final record is created unless CreateHob fails; the riser is
// called, Prepare, Adjust, Finish, exactly when its lookup succeeded, with the arguments the board
// owes it. A listed LPC id reads no strap pad; the hook's memory reads are the LPC device id (at
// the address the base lookup gives for 00:1F.0) and the strap pads' registers only. Every
// address resolved for segments 0 to 9, with or without a host record, is the base of the first
// source that holds one (the host record's four segments, the configured table's entries, the
// built-in table's eight, then token 5; a segment beyond its source's entries is unconfigured, as
// this module chooses) plus bits 0 to 27 of word 0; a host record's base is read from its own
// segment's fields only, and keeps tokens 5 and 6 unread when it is configured. A missing PCD PPI
// reads as token 5 = 0 and no table, and drops the writes. Neither segment table is ever written.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "active_machine.h"
#include "board/board_parser.h"
#include "board/machine_builder.h"
#include "board_guids.h"
#include "board_hooks_pei.h"
#include "fuzz_support.h"
#include "machine.h"
#include "pcd_access.h"
#include "pch_gpio.h"
#include "riser_bifurcation_ppi.h"
#include "util/hex.h"

namespace {

constexpr const char* kTarget = "PEI IIO hook";
// A little past the last split code (0x4B7), so that a write beyond the ten bytes is still inside.
constexpr size_t kRecordSize = 0x4C0;
constexpr uint32_t kHostData = 0x10000000;  // DRAM on the default memory map
constexpr uint64_t kSideband = PCH_SIDEBAND_WINDOW_BASE;
constexpr uint64_t kStrapOwnership = kSideband + 0x11 * PCH_SIDEBAND_PORT_SIZE + 0x20;
constexpr uint64_t kStrapConfiguration = kSideband + 0x11 * PCH_SIDEBAND_PORT_SIZE + 0x400;
constexpr uint32_t kListedLpcIds[] = {0xA1C48086, 0xA1C58086, 0xA1C68086, 0xA1C78086, 0xA2458086, 0xA2468086};
constexpr unsigned kSegments = 10;
// Segments 0 to 9 reach no further than entry 9.
constexpr size_t kLargestTable = SEGMENT_TABLE_HEADER_SIZE + SEGMENT_TABLE_ENTRY_SIZE * kSegments;
// Any GUID but the PCD PPI's: the PPI is hidden by reinstalling its descriptor under this one.
constexpr EFI_GUID kHiddenPcdGuid = {0x5A1E0D2F, 0x0C41, 0x4C0B, {0x9E, 0x52, 0x3B, 0x6D, 0x70, 0x11, 0x28, 0x94}};

enum class RiserCall : uint8_t { Prepare, Adjust, Finish };

struct Poke {
  size_t offset;
  uint8_t value;
};

// What the input makes of the platform for one case, and what the fakes saw.
struct Case {
  bool pcd_present = true;
  uint64_t token5 = 0;
  uint8_t* table = nullptr;  // token 6
  uint32_t table_length = 0;
  unsigned pcd_reads = 0;
  std::vector<std::pair<UINTN, UINT32>> token_writes;

  EFI_STATUS riser_status = EFI_NOT_FOUND;
  bool riser_handed_out = false;  // the lookup stores the interface whatever its status
  unsigned riser_lookups = 0;
  std::vector<Poke> prepare_pokes, adjust_pokes, finish_pokes;
  std::array<uint8_t, 6> copy_scribble{};
  bool scribble_copies = false;

  const EFI_PEI_SERVICES** hook_services = nullptr;
  uint8_t* record = nullptr;
  std::array<uint8_t, kRecordSize> initial{};
  std::array<uint8_t, kRecordSize> riser_left{};
  std::vector<RiserCall> calls;
  std::string riser_fault;  // the first argument a riser operation found wrong
  RISER_SLOT_RECORD* prepare_slots = nullptr;
} now;

void RiserFault(const std::string& what) {
  if (now.riser_fault.empty()) now.riser_fault = what;
}

// The PCD PPI over the case's tokens 5 and 6; it records the 32-bit writes.
UINT64 EFIAPI PcdGet64(UINTN token) {
  if (token != TOKEN_PCIE_WINDOW_BASE) fuzz::PropertyBroken(kTarget, "64-bit read of token " + std::to_string(token));
  ++now.pcd_reads;
  return now.token5;
}
VOID* EFIAPI PcdGetPtr(UINTN token) {
  if (token != TOKEN_PCIE_SEGMENT_TABLE) fuzz::PropertyBroken(kTarget, "pointer read of token " + std::to_string(token));
  ++now.pcd_reads;
  return now.table;
}
EFI_STATUS EFIAPI PcdSet32(UINTN token, UINT32 value) {
  now.token_writes.emplace_back(token, value);
  return EFI_SUCCESS;
}
PCD_PPI pcd_ppi = [] {
  PCD_PPI made{};
  made.Get64 = PcdGet64;
  made.GetPtr = PcdGetPtr;
  made.Set32 = PcdSet32;
  return made;
}();

void CheckSlots(const char* operation, const EFI_PEI_SERVICES** services, UINTN a, UINTN b, UINTN c,
                RISER_SLOT_RECORD* slots, UINTN count) {
  const std::string name = operation;
  if (services != now.hook_services) RiserFault(name + " was not handed the hook's PEI services table");
  if (a != 0 || b != 0 || c != 0) RiserFault(name + " was handed nonzero arguments 2 to 4");
  if (count != 2) RiserFault(name + " was handed a count of " + std::to_string(count));
  if (slots == nullptr) RiserFault(name + " was handed no riser slot records");
}

void Scribble(uint8_t* bytes, const std::vector<Poke>& pokes) {
  for (const Poke& poke : pokes) bytes[poke.offset] = poke.value;
}

EFI_STATUS EFIAPI RiserPrepare(const EFI_PEI_SERVICES** services, UINTN a, UINTN b, UINTN c, RISER_SLOT_RECORD* slots,
                               UINTN count) {
  now.calls.push_back(RiserCall::Prepare);
  CheckSlots("Prepare", services, a, b, c, slots, count);
  if (slots == nullptr) return EFI_SUCCESS;
  now.prepare_slots = slots;
  const UINT32 locations[2] = {0x00110000, 0x00210000};
  for (unsigned index = 0; index < 2; ++index) {
    const RISER_SLOT_RECORD& slot = slots[index];
    if (slot.Tag != 0xE2 || slot.Number != index + 1 || slot.Location != locations[index] || slot.Value != 0x10) {
      RiserFault("riser slot record " + std::to_string(index + 1) + " reads tag " + sim::Hex(slot.Tag) + ", number " +
                 std::to_string(slot.Number) + ", location " + sim::Hex(slot.Location) + ", value " + sim::Hex(slot.Value));
    }
  }
  Scribble(reinterpret_cast<uint8_t*>(slots), now.prepare_pokes);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RiserAdjust(UINT8* record, UINT8* group0, UINT8* group1, UINT8* group2) {
  now.calls.push_back(RiserCall::Adjust);
  if (record != now.record) RiserFault("Adjust was not handed the caller's record");
  UINT8* const copies[3] = {group0, group1, group2};
  for (unsigned group = 0; group < 3; ++group) {
    const UINT8* copy = copies[group];
    if (copy == nullptr) {
      RiserFault("Adjust was handed no copy of group " + std::to_string(group));
      return EFI_SUCCESS;
    }
    if (copy + 2 > now.record && copy < now.record + kRecordSize) RiserFault("a copy array lies inside the record");
    for (unsigned other = 0; other < group; ++other) {
      if (copy + 2 > copies[other] && copy < copies[other] + 2) RiserFault("two copy arrays overlap");
    }
    for (unsigned socket = 0; socket < 2; ++socket) {
      const uint8_t before = now.initial[IioSplitCodeOffset(group, socket)];
      if (copy[socket] != before) {
        RiserFault("the copy of group " + std::to_string(group) + " socket " + std::to_string(socket) + " holds " +
                   sim::Hex(copy[socket]) + ", the record held " + sim::Hex(before));
      }
    }
  }
  if (record != now.record) return EFI_SUCCESS;
  Scribble(record, now.adjust_pokes);
  if (now.scribble_copies) {
    for (unsigned index = 0; index < 6; ++index) copies[index / 2][index % 2] = now.copy_scribble[index];
  }
  std::memcpy(now.riser_left.data(), record, kRecordSize);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RiserFinish(const EFI_PEI_SERVICES** services, UINTN a, UINTN b, UINTN c, RISER_SLOT_RECORD* slots,
                              UINTN count) {
  now.calls.push_back(RiserCall::Finish);
  CheckSlots("Finish", services, a, b, c, slots, count);
  if (slots != now.prepare_slots) RiserFault("Finish was not handed the records Prepare was");
  if (slots != nullptr) Scribble(reinterpret_cast<uint8_t*>(slots), now.finish_pokes);
  return EFI_SUCCESS;
}

RISER_BIFURCATION_PPI riser_ppi = {RiserPrepare, RiserAdjust, RiserFinish};

// The hook is handed a services table of its own whose LocatePpi answers the riser lookup from
// the input; everything else goes on to the core.
EFI_STATUS EFIAPI HookLocatePpi(const EFI_PEI_SERVICES** services, const EFI_GUID* guid, UINTN instance,
                                EFI_PEI_PPI_DESCRIPTOR** descriptor, VOID** ppi) {
  if (guid != nullptr && *guid == gRiserBifurcationPpiGuid) {
    ++now.riser_lookups;
    if (services != now.hook_services) RiserFault("the riser lookup went through another services table");
    if (instance != 0) RiserFault("the riser lookup asked for instance " + std::to_string(instance));
    if (ppi != nullptr && now.riser_handed_out) *ppi = &riser_ppi;
    return now.riser_status;
  }
  const EFI_PEI_SERVICES** core = sim::ActiveMachine::Current().Pei().Services();
  return (*core)->LocatePpi(core, guid, instance, descriptor, ppi);
}

// The core keeps every HOB created and cannot drop one, so the machine is built afresh after a
// thousand cases: the HOB list has room for about two thousand.
struct HookMachine {
  sim::BoardDescription board;
  std::unique_ptr<sim::Machine> machine;
  sim::PciFunction* lpc = nullptr;
  EFI_PEI_SERVICES hook_services{};
  const EFI_PEI_SERVICES* hook_services_pointer = &hook_services;
  EFI_PEI_PPI_DESCRIPTOR pcd_shown{};
  EFI_PEI_PPI_DESCRIPTOR pcd_hidden{};
  const EFI_PEI_PPI_DESCRIPTOR* pcd_installed = nullptr;
  size_t hobs = 0;
  unsigned cases = 0;
};
constexpr unsigned kCasesPerMachine = 1024;

HookMachine& TheMachine() {
  static std::unique_ptr<HookMachine> held;
  if (held && ++held->cases == kCasesPerMachine) held.reset();
  if (!held) {
    held = std::make_unique<HookMachine>();
    HookMachine& made = *held;
    made.board = sim::ParseBoardText(R"({"name": "pei-iio-hook-fuzz"})", "pei-iio-hook-fuzz.json");
    made.machine = std::make_unique<sim::Machine>();
    sim::Machine& machine = *made.machine;
    sim::ConfigureMachine(machine, made.board);
    const sim::ActiveMachine running(machine);
    made.lpc = machine.Pci().Segment(0)->Find(0, 31, 0);
    made.hook_services = **machine.Pei().Services();
    made.hook_services.LocatePpi = HookLocatePpi;
    made.pcd_shown = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gPcdPpiGuid, &pcd_ppi};
    made.pcd_hidden = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kHiddenPcdGuid, &pcd_ppi};
    machine.Pei().InstallPpi(&made.pcd_shown);
    made.pcd_installed = &made.pcd_shown;
  }
  return *held;
}

void ShowPcd(HookMachine& held, bool shown) {
  const EFI_PEI_PPI_DESCRIPTOR* wanted = shown ? &held.pcd_shown : &held.pcd_hidden;
  if (held.pcd_installed == wanted) return;
  held.machine->Pei().ReInstallPpi(held.pcd_installed, wanted);
  held.pcd_installed = wanted;
}

std::vector<Poke> TakePokes(fuzz::InputReader& input, unsigned most, size_t size) {
  std::vector<Poke> pokes(input.Take<uint8_t>() % (most + 1));
  for (Poke& poke : pokes) {
    poke.offset = input.Take<uint8_t>() % size;
    poke.value = input.Take<uint8_t>();
  }
  return pokes;
}

// Mostly the split codes and their neighbours (0x4A0 to 0x4BF), sometimes anywhere.
std::vector<Poke> TakeRecordPokes(fuzz::InputReader& input, unsigned most) {
  std::vector<Poke> pokes(input.Take<uint8_t>() % (most + 1));
  for (Poke& poke : pokes) {
    const uint8_t where = input.Take<uint8_t>();
    poke.offset = where < 0x80 ? 0x4A0 + where % 0x20 : input.Take<uint16_t>() % kRecordSize;
    poke.value = input.Take<uint8_t>();
  }
  return pokes;
}

bool IsServerPchDevice(uint16_t device) { return (device >= 0xA1C0 && device <= 0xA1CF) || (device >= 0xA240 && device <= 0xA24F); }

// The configured table's base for a segment; false when the table does not hold one for it.
bool ConfiguredBase(uint32_t segment, uint32_t& low, uint32_t& high) {
  const uint32_t length = now.table_length;
  if (length < SEGMENT_TABLE_HEADER_SIZE || segment >= (length - SEGMENT_TABLE_HEADER_SIZE) / SEGMENT_TABLE_ENTRY_SIZE) {
    return false;
  }
  const uint8_t* entry = now.table + SEGMENT_TABLE_HEADER_SIZE + SEGMENT_TABLE_ENTRY_SIZE * segment;
  std::memcpy(&low, entry, 4);
  std::memcpy(&high, entry + 4, 4);
  return true;
}

// The window base the first source that holds one gives the segment.
uint32_t ExpectedBase(uint32_t segment, const std::array<uint32_t, 8>* host) {
  uint32_t low = 0, high = 0;
  const uint8_t* table = now.pcd_present ? now.table : nullptr;
  if (host != nullptr) {
    if (segment < HOST_DATA_SOCKETS) high = (*host)[segment], low = (*host)[4 + segment];
  } else if (table != nullptr && now.table_length != 0) {
    ConfiguredBase(segment, low, high);
  } else if (segment == 0) {
    low = 0x80000000;  // entries 1 to 7 of the built-in table have no base, and there is no entry 8
  }
  if (low == 0 && high == 0) low = now.pcd_present ? static_cast<uint32_t>(now.token5) : 0;
  return low;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::unique_ptr<uint8_t[]> record(new uint8_t[kRecordSize]);
  HookMachine& held = TheMachine();
  sim::Machine& machine = *held.machine;
  const sim::ActiveMachine running(machine);
  fuzz::InputReader input(data, size);
  BoardHooksPeiResetState();
  now = Case{};
  now.record = record.get();
  now.hook_services = &held.hook_services_pointer;

  // What the platform is.
  const uint8_t setup = input.Take<uint8_t>();
  const uint8_t riser_mode = setup & 3;
  now.pcd_present = (setup & 0x0C) != 0x0C;
  const bool hob_fails = (setup & 0x10) != 0;
  const uint8_t status_byte = input.Take<uint8_t>();
  now.riser_handed_out = riser_mode != 0;
  now.riser_status = riser_mode == 0   ? EFI_NOT_FOUND
                     : riser_mode != 3 ? EFI_SUCCESS
                     : (status_byte & 0x80) ? EfiErrorCode(status_byte & 0x7F)
                                            : EFI_STATUS{std::max<uint8_t>(status_byte, 1)};  // a warning
  const uint8_t lpc_choice = input.Take<uint8_t>();
  const uint32_t lpc_raw = input.Take<uint32_t>();
  const uint32_t lpc_id = lpc_choice % 3 == 0   ? kListedLpcIds[lpc_choice / 3 % 6]
                          : lpc_choice % 3 == 1 ? 0x8086u | (0xA1C0u + lpc_choice / 3 % 16 + (lpc_raw & 1) * 0x80) << 16
                                                : lpc_raw;
  const uint8_t strap_levels = input.Take<uint8_t>();
  const uint8_t strap_owners = input.Take<uint8_t>();

  // The record as the caller hands it in, and what the riser will do.
  std::memset(record.get(), input.Take<uint8_t>(), kRecordSize);
  const std::span<const uint8_t> around_codes = input.TakeBytes(0x20);
  std::memcpy(record.get() + 0x4A0, around_codes.data(), around_codes.size());
  Scribble(record.get(), TakeRecordPokes(input, 7));
  std::memcpy(now.initial.data(), record.get(), kRecordSize);
  now.riser_left = now.initial;
  now.prepare_pokes = TakePokes(input, 3, 2 * sizeof(RISER_SLOT_RECORD));
  now.adjust_pokes = TakeRecordPokes(input, 7);
  now.scribble_copies = input.TakeBool();
  for (uint8_t& byte : now.copy_scribble) byte = input.Take<uint8_t>();
  now.finish_pokes = TakePokes(input, 3, 2 * sizeof(RISER_SLOT_RECORD));

  // Tokens 5 and 6.
  now.token5 = input.Take<uint64_t>();
  const uint8_t table_mode = input.Take<uint8_t>() % 4;
  const uint32_t length_raw = input.Take<uint32_t>();
  std::unique_ptr<uint8_t[]> table;
  size_t table_size = 0;
  size_t table_poisoned = 0;
  if (table_mode != 0) {
    now.table_length = table_mode == 1 ? 0 : table_mode == 2 ? length_raw & 0xFF : length_raw;
    table_size = std::clamp<size_t>(now.table_length, SEGMENT_TABLE_HEADER_SIZE, kLargestTable);
    table.reset(new uint8_t[table_size]());
    const std::span<const uint8_t> contents = input.TakeBytes(table_size);
    std::memcpy(table.get(), contents.data(), contents.size());
    std::memcpy(table.get() + 4, &now.table_length, 4);
    now.table = table.get();
    if (now.table_length > SEGMENT_TABLE_HEADER_SIZE && now.table_length <= kLargestTable) {
      const size_t whole = SEGMENT_TABLE_HEADER_SIZE + (now.table_length - SEGMENT_TABLE_HEADER_SIZE) / SEGMENT_TABLE_ENTRY_SIZE * SEGMENT_TABLE_ENTRY_SIZE;
      table_poisoned = table_size - whole;
    }
  }
  const std::vector<uint8_t> table_before(now.table, now.table + table_size);
  ASAN_POISON_MEMORY_REGION(now.table + table_size - table_poisoned, table_poisoned);

  // The hardware.
  held.lpc->Set(0, 4, lpc_id);
  for (unsigned pad = 0; pad < BOARD_STRAP_PAD_COUNT; ++pad) {
    machine.Sideband().DescribePad(0x01060004 + pad, strap_owners >> (2 * pad) & 3, (strap_levels >> pad & 1) != 0);
  }
  ShowPcd(held, now.pcd_present);
  if (hob_fails) machine.Pei().FailCall(sim::PeiService::CreateHob, machine.Pei().ServiceCalls(sim::PeiService::CreateHob) + 1, EFI_OUT_OF_RESOURCES);

  machine.Trace().BeginCapture();
  const EFI_STATUS status = BoardIioConfigHook(now.hook_services, record.get());
  const std::vector<sim::Access> hook_accesses = machine.Trace().EndCapture();

  if (status != EFI_SUCCESS) fuzz::PropertyBroken(kTarget, "the hook returned " + sim::Hex(status));

  // The riser: called exactly when its lookup succeeded, in order, with what the board owes it.
  if (!now.riser_fault.empty()) fuzz::PropertyBroken(kTarget, now.riser_fault);
  if (now.riser_lookups != 1) fuzz::PropertyBroken(kTarget, "the riser PPI was looked up " + std::to_string(now.riser_lookups) + " times");
  const std::vector<RiserCall> expected_calls =
      now.riser_status == EFI_SUCCESS ? std::vector<RiserCall>{RiserCall::Prepare, RiserCall::Adjust, RiserCall::Finish}
                                      : std::vector<RiserCall>{};
  if (now.calls != expected_calls) {
    fuzz::PropertyBroken(kTarget, std::to_string(now.calls.size()) + " riser calls, or out of order, after a lookup status of " + sim::Hex(now.riser_status));
  }

  // The LPC id decides; otherwise the strap, read only when the PCH the base lookup shows at
  // 00:1F.0 is the server PCH, and then only from pads the host owns.
  const bool listed = std::find(std::begin(kListedLpcIds), std::end(kListedLpcIds), lpc_id) != std::end(kListedLpcIds);
  const uint32_t lpc_device_address = ExpectedBase(0, nullptr) + 0xF8000 + 2;
  std::optional<uint16_t> device_id;
  bool pads_read = false;
  for (const sim::Access& access : hook_accesses) {
    if (access.kind == sim::AccessKind::IoRead || access.kind == sim::AccessKind::IoWrite) continue;
    const std::string what = std::to_string(access.width_bits) + "-bit memory " +
                             (access.kind == sim::AccessKind::MemoryRead ? "read" : "write") + " at " + sim::Hex(access.address);
    if (access.kind == sim::AccessKind::MemoryWrite) fuzz::PropertyBroken(kTarget, "the hook made a " + what);
    if (access.address == lpc_device_address && access.width_bits == 16) {
      if (!device_id) device_id = static_cast<uint16_t>(access.value);
      continue;
    }
    const bool pad_register = access.width_bits == 32 &&
                              (access.address == kStrapOwnership ||
                               (access.address >= kStrapConfiguration + 4 * PCH_GPIO_CONFIGURATION_STRIDE &&
                                access.address < kStrapConfiguration + 8 * PCH_GPIO_CONFIGURATION_STRIDE &&
                                access.address % PCH_GPIO_CONFIGURATION_STRIDE == 0));
    if (!pad_register) fuzz::PropertyBroken(kTarget, "the hook made a " + what + " with the LPC device id at " + sim::Hex(lpc_device_address));
    pads_read = true;
  }
  if (listed && (pads_read || device_id)) fuzz::PropertyBroken(kTarget, "a listed LPC id " + sim::Hex(lpc_id) + " and the strap was read");
  if (!listed && !device_id) fuzz::PropertyBroken(kTarget, "the strap was judged without the LPC device id at " + sim::Hex(lpc_device_address));
  unsigned strap = 0;
  if (!listed && IsServerPchDevice(*device_id)) {
    for (unsigned pad = 0; pad < BOARD_STRAP_PAD_COUNT; ++pad) {
      if ((strap_owners >> (2 * pad) & 3) == 0) strap |= (strap_levels >> pad & 1) << pad;
    }
  }
  const bool split_variant = strap == 6 || strap == 7 || strap == 9 || strap == 10 || strap == 12;

  // Tokens 123 to 126.
  std::vector<std::pair<UINTN, UINT32>> expected_writes;
  if (now.pcd_present) {
    expected_writes = {{123, 0x00110000}, {124, 0x00210000}, {125, 0x00220000}, {126, 0}};
    if (!listed && split_variant) expected_writes.emplace_back(126, 0x00220010);
  }
  if (now.token_writes != expected_writes) {
    std::string got;
    for (const auto& [token, value] : now.token_writes) got += " " + std::to_string(token) + "<-" + sim::Hex(value);
    fuzz::PropertyBroken(kTarget, "token writes" + got + " with LPC id " + sim::Hex(lpc_id) + " and strap " + std::to_string(strap));
  }

  // The record: what the riser left, with the forced and defaulted split codes.
  std::array<uint8_t, kRecordSize> expected = now.riser_left;
  expected[IioSplitCodeOffset(1, 0)] = IIO_SPLIT_X8X8;
  if (listed || split_variant) expected[IioSplitCodeOffset(1, 1)] = IIO_SPLIT_X8X8;
  for (unsigned group = 0; group < IIO_CONFIG_PORT_GROUPS; ++group) {
    for (unsigned socket = 0; socket < 2; ++socket) {
      uint8_t& code = expected[IioSplitCodeOffset(group, socket)];
      if (code == IIO_SPLIT_UNSET) code = IIO_SPLIT_X16;
    }
  }
  for (size_t offset = 0; offset < kRecordSize; ++offset) {
    if (record[offset] != expected[offset]) {
      fuzz::PropertyBroken(kTarget, "record byte " + sim::Hex(offset) + " is " + sim::Hex(record[offset]) + ", expected " +
                                        sim::Hex(expected[offset]) + " (the riser left " + sim::Hex(now.riser_left[offset]) + ")");
    }
  }

  // The HOB.
  const std::vector<const EFI_HOB_GENERIC_HEADER*> hobs = machine.Pei().CreatedHobs();
  const size_t created = hobs.size() - held.hobs;
  held.hobs = hobs.size();
  if (created != (hob_fails ? 0u : 1u)) fuzz::PropertyBroken(kTarget, std::to_string(created) + " HOBs created");
  if (!hob_fails) {
    const EFI_HOB_GENERIC_HEADER* hob = hobs.back();
    const auto* bytes = reinterpret_cast<const uint8_t*>(hob);
    const uint8_t flags = (record[IioSplitCodeOffset(1, 1)] == 3 ? 1 : 0) | (record[IioSplitCodeOffset(0, 0)] == 3 ? 2 : 0) |
                          (record[IioSplitCodeOffset(0, 1)] == 3 ? 4 : 0);
    if (hob->HobType != EFI_HOB_TYPE_GUID_EXTENSION || hob->HobLength != 32 || hob->Reserved != 0 ||
        machine.Pei().RequestedLength(hob) != BOARD_FLAGS_HOB_LENGTH) {
      fuzz::PropertyBroken(kTarget, "a HOB of type " + std::to_string(hob->HobType) + " asked for with " +
                                        std::to_string(machine.Pei().RequestedLength(hob)) + " bytes");
    }
    if (std::memcmp(bytes + 8, &gBoardFlagsHobGuid, sizeof(EFI_GUID)) != 0) fuzz::PropertyBroken(kTarget, "the HOB's GUID");
    if (bytes[BOARD_FLAGS_HOB_DATA_OFFSET] != flags) {
      fuzz::PropertyBroken(kTarget, "BoardFlags " + sim::Hex(bytes[BOARD_FLAGS_HOB_DATA_OFFSET]) + ", expected " + sim::Hex(flags));
    }
    for (size_t index = BOARD_FLAGS_HOB_LENGTH; index < 32; ++index) {
      if (bytes[index] != 0) fuzz::PropertyBroken(kTarget, "a write past the HOB's 25 bytes");
    }
  }

  // Register addresses for segments 0 to 9, with and without the host record.
  std::array<uint32_t, 8> host{};  // PcieBaseHigh[0..3], PcieBaseLow[0..3]
  for (unsigned index = 0; index < host.size(); ++index) {
    host[index] = input.Take<uint32_t>();
    const uint32_t field = index < 4 ? HOST_DATA_PCIE_BASE_HIGH + 4 * index : HOST_DATA_PCIE_BASE_LOW + 4 * (index - 4);
    machine.Memory().Write(kHostData + field, 4, host[index]);
  }
  const unsigned lookups = input.Take<uint8_t>() % 9;
  for (unsigned index = 0; index < lookups; ++index) {
    const uint8_t selector = input.Take<uint8_t>();
    const uint8_t kind = input.Take<uint8_t>();
    const uint32_t location = input.Take<uint32_t>();
    const uint16_t element_count = input.Take<uint16_t>();
    const uint32_t segment = selector % kSegments;
    const bool with_host = (selector & 0x80) != 0;
    REGISTER_ADDRESS address = {location, static_cast<uint32_t>(element_count) << 16 | segment,
                                static_cast<uint32_t>(kind & 1) | static_cast<uint32_t>(kind & 0xF0) << 4, with_host ? kHostData : 0};
    const unsigned reads_before = now.pcd_reads;
    machine.Trace().BeginCapture();
    UINT32 resolved = 0;
    if (kind & 2) {
      resolved = GetRegisterAddress(&address);
    } else if (PcieGetAddress(&address, &resolved) != EFI_SUCCESS) {
      fuzz::PropertyBroken(kTarget, "PcieGetAddress failed");
    }
    const std::vector<sim::Access> accesses = machine.Trace().EndCapture();
    const uint32_t expected_address = ExpectedBase(segment, with_host ? &host : nullptr) + (location & 0x0FFFFFFF);
    const std::string which = "segment " + std::to_string(segment) + (with_host ? " with" : " without") + " the host record, word 0 " + sim::Hex(location);
    if (resolved != expected_address) {
      fuzz::PropertyBroken(kTarget, which + " resolved to " + sim::Hex(resolved) + ", expected " + sim::Hex(expected_address));
    }
    const bool host_fields = with_host && segment < HOST_DATA_SOCKETS;
    for (const sim::Access& access : accesses) {
      const bool own_field = host_fields && access.kind == sim::AccessKind::MemoryRead && access.width_bits == 32 &&
                             (access.address == kHostData + HOST_DATA_PCIE_BASE_HIGH + 4 * segment ||
                              access.address == kHostData + HOST_DATA_PCIE_BASE_LOW + 4 * segment);
      if (!own_field) fuzz::PropertyBroken(kTarget, which + " made a " + std::to_string(access.width_bits) + "-bit access at " + sim::Hex(access.address));
    }
    if (host_fields && (host[segment] | host[4 + segment]) != 0 && now.pcd_reads != reads_before) {
      fuzz::PropertyBroken(kTarget, which + " read tokens although the host record holds a base");
    }
  }

  ASAN_UNPOISON_MEMORY_REGION(now.table + table_size - table_poisoned, table_poisoned);
  if (table_size != 0 && std::memcmp(table_before.data(), now.table, table_size) != 0) {
    fuzz::PropertyBroken(kTarget, "the configured segment table was written");
  }
  BOARD_HOOKS_PEI_STATE untouched = gBoardHooksPei;
  BoardHooksPeiResetState();
  if (std::memcmp(untouched.SegmentTable, gBoardHooksPei.SegmentTable, sizeof(untouched.SegmentTable)) != 0) {
    fuzz::PropertyBroken(kTarget, "the built-in segment table was changed");
  }
  // Reads of the input's addresses may run across a region's edge or into nothing; the
  // simulator logs those, and they are the input's doing.
  machine.Errors().Clear();
  return 0;
}
