// The SMBIOS slot pruning over record sets it does not control, with token 126 holding anything and
// the PCD protocol sometimes missing (a token then reads 0). Whatever the records: it ends, deletes
// exactly what the rule names when token 126 reads 0 (the fifth system slot and the additional-
// information records whose first entry refers to it, nothing when more than 128 refer) and nothing
// for any other value, and frees every copy it read.
#include <memory>
#include <string>
#include <vector>

#include "active_machine.h"
#include "board/board_parser.h"
#include "board/machine_builder.h"
#include "board_guids.h"
#include "board_policy/board_hooks_dxe.h"
#include "boot/boot_session.h"
#include "boot/dxe_driver.h"
#include "firmware/guid.h"
#include "fuzz_support.h"
#include "machine.h"
#include "smbios_edit_protocol.h"
#include "util/hex.h"

namespace {

constexpr const char* kTarget = "SMBIOS pruning";

// The variant without the I/O module's second port (token 126 reads 0), with the driver started.
struct PruningMachine {
  PruningMachine() : board(sim::ParseBoardText(R"({"name": "prune-fuzz", "tokens": {"126": "0x0"}})", "prune-fuzz.json")) {
    sim::ConfigureMachine(machine, board);
    const sim::ActiveMachine running(machine);
    sim::InstallDxePlatformProtocols(machine, board);
    if (sim::DxeDriverImage::LoadAndStart(machine) != EFI_SUCCESS) fuzz::PropertyBroken(kTarget, "the driver did not start");
    for (const sim::ProtocolInstallation& installation : machine.Uefi().Installations()) {
      if (installation.protocol == gPcdProtocolGuid) pcd_handle = installation.handle;
    }
  }
  // Installs or removes the PCD protocol.
  void ProvidePcd(bool present) {
    if (present == (pcd_handle != nullptr)) return;
    if (present) {
      pcd_handle = machine.Uefi().InstallProtocol(gPcdProtocolGuid, machine.Pcd().Protocol());
    } else {
      machine.Uefi().UninstallProtocolInterface(pcd_handle, &gPcdProtocolGuid, machine.Pcd().Protocol());
      pcd_handle = nullptr;
    }
  }
  sim::BoardDescription board;
  sim::Machine machine;
  EFI_HANDLE pcd_handle = nullptr;
};

// A well-formed structure: its length byte is its formatted area's size, as in any real table.
sim::SmbiosStructure TakeRecord(fuzz::InputReader& input, uint16_t slot_like_handle) {
  const uint8_t kind = input.Take<uint8_t>();
  const uint8_t type = kind % 3 == 0 ? SMBIOS_TYPE_SYSTEM_SLOTS : kind % 3 == 1 ? SMBIOS_TYPE_ADDITIONAL_INFORMATION : kind;
  const size_t length = 4 + input.Take<uint8_t>() % 20;
  sim::SmbiosStructure record;
  record.formatted.resize(length);
  record.formatted[0] = type;
  record.formatted[1] = static_cast<uint8_t>(length);
  // Handles from 0xFF00 up are reserved: no table holds one.
  const uint16_t handle = input.TakeBool() ? slot_like_handle : static_cast<uint16_t>(input.Take<uint16_t>() % 0xFF00);
  record.formatted[2] = static_cast<uint8_t>(handle);
  record.formatted[3] = static_cast<uint8_t>(handle >> 8);
  for (size_t index = 4; index < length; ++index) record.formatted[index] = input.Take<uint8_t>();
  // Many first entries refer to the same few handles, so the fuzzer meets the rule often.
  if (type == SMBIOS_TYPE_ADDITIONAL_INFORMATION && length >= 8 && input.TakeBool()) {
    record.formatted[SMBIOS_ADDITIONAL_INFO_FIRST_REFERENCE_OFFSET] = static_cast<uint8_t>(slot_like_handle);
    record.formatted[SMBIOS_ADDITIONAL_INFO_FIRST_REFERENCE_OFFSET + 1] = static_cast<uint8_t>(slot_like_handle >> 8);
  }
  const unsigned strings = input.Take<uint8_t>() % 3;
  record.strings.reserve(strings);
  for (unsigned index = 0; index < strings; ++index) record.strings.emplace_back(1 + input.Take<uint8_t>() % 8, 'S');
  return record;
}

// What the rule deletes, in the order the pruning deletes it.
std::vector<uint16_t> RuleDeletes(const std::vector<sim::SmbiosStructure>& records) {
  const sim::SmbiosStructure* fifth_slot = nullptr;
  unsigned slots = 0;
  for (const sim::SmbiosStructure& record : records) {
    if (record.Type() == SMBIOS_TYPE_SYSTEM_SLOTS && ++slots == 5) {
      fifth_slot = &record;
      break;
    }
  }
  if (fifth_slot == nullptr) return {};
  std::vector<uint16_t> deleted;
  unsigned instance = 0;
  for (const sim::SmbiosStructure& record : records) {
    if (record.Type() != SMBIOS_TYPE_ADDITIONAL_INFORMATION) continue;
    if (++instance > 255) break;  // instance numbers are 8 bits wide
    const size_t at = SMBIOS_ADDITIONAL_INFO_FIRST_REFERENCE_OFFSET;
    if (record.formatted.size() >= at + 2 &&
        static_cast<uint16_t>(record.formatted[at] | record.formatted[at + 1] << 8) == fifth_slot->Handle()) {
      deleted.push_back(record.Handle());
    }
  }
  if (deleted.size() > 128) return {};
  deleted.push_back(fifth_slot->Handle());
  return deleted;
}

std::string Handles(const std::vector<uint16_t>& handles) {
  std::string text;
  for (uint16_t handle : handles) text += (text.empty() ? "" : " ") + sim::Hex(handle, 4);
  return "[" + text + "]";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every case leaves a closed event and its deletions in the machine's records; a fresh machine
  // now and then keeps a long run's memory bounded.
  static std::unique_ptr<PruningMachine> pruning;
  static unsigned cases_on_machine = 0;
  if (pruning == nullptr || ++cases_on_machine == 65536) {
    pruning.reset();
    pruning = std::make_unique<PruningMachine>();
    cases_on_machine = 0;
  }
  sim::Machine& machine = pruning->machine;
  const sim::ActiveMachine running(machine);
  fuzz::InputReader input(data, size);

  // Token 126: 0, the split variant's location, the no-device value or anything; no PCD protocol
  // when the top bit is set. Each case is a driver that has not found the PCD protocol yet.
  const uint8_t token_shape = input.Take<uint8_t>();
  static constexpr uint32_t kToken126[] = {0, 0x220010, 0x88888888};
  const uint32_t token126 = token_shape % 4 < 3 ? kToken126[token_shape % 4] : input.Take<uint32_t>();
  const bool pcd_present = (token_shape & 0x80) == 0;
  machine.Pcd().SetNumber(126, token126);
  pruning->ProvidePcd(pcd_present);
  gBoardHooksDxe.Pcd = nullptr;
  const bool prunes = !pcd_present || token126 == 0;

  const uint16_t slot_like_handle = static_cast<uint16_t>(input.Take<uint16_t>() % 0xFF00);
  // Sets are small (up to 23 records: room for five slots and the records around them), so a case
  // costs little: every case reads each type-40 instance once, and each read searches the set. One
  // in 32 also carries a crowd of records that refer to the same handle, around the 128 the
  // pruning's handle list holds.
  const size_t count = input.Take<uint8_t>() % 24;
  const uint8_t crowd = input.Take<uint8_t>();
  const size_t referring = crowd % 32 == 0 ? 120 + crowd / 32 % 8 * 2 : 0;  // 120 to 134
  std::vector<sim::SmbiosStructure> records;
  records.reserve(count + referring);
  for (size_t index = 0; index < count && input.Remaining() > 0; ++index) records.push_back(TakeRecord(input, slot_like_handle));
  if (referring != 0) {
    // Built in place: the crowd is most of such a case's records.
    for (size_t index = 0; index < referring; ++index) {
      const auto handle = static_cast<uint16_t>(0x4000 + index);
      sim::SmbiosStructure& record = records.emplace_back();
      record.formatted = {SMBIOS_TYPE_ADDITIONAL_INFORMATION, 11, static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8),
                          1, 6, static_cast<uint8_t>(slot_like_handle), static_cast<uint8_t>(slot_like_handle >> 8), 4, 1, 0};
      record.strings.emplace_back("x");
    }
  }
  const std::vector<uint16_t> expected = prunes ? RuleDeletes(records) : std::vector<uint16_t>{};
  machine.Smbios().SetRecords(std::move(records));
  const size_t deleted_before = machine.Smbios().Deleted().size();
  const size_t pool_before = machine.Uefi().OutstandingPoolAllocations();

  EFI_EVENT event = nullptr;
  EFI_BOOT_SERVICES* boot_services = machine.Uefi().SystemTable()->BootServices;
  boot_services->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PruneSlotRecords, nullptr, &event);
  PruneSlotRecords(event, nullptr);

  const std::vector<uint16_t> deleted(machine.Smbios().Deleted().begin() + static_cast<std::ptrdiff_t>(deleted_before),
                                      machine.Smbios().Deleted().end());
  if (deleted != expected) {
    fuzz::PropertyBroken(kTarget, "deleted " + Handles(deleted) + " where the rule names " + Handles(expected) + " (token 126 reads " +
                                      sim::Hex(pcd_present ? token126 : 0) + ")");
  }
  if (machine.Uefi().OutstandingPoolAllocations() != pool_before) fuzz::PropertyBroken(kTarget, "a record copy was not freed");
  if (!machine.Errors().Entries().empty()) fuzz::PropertyBroken(kTarget, "simulator error: " + machine.Errors().Entries().front().message);
  return 0;
}
