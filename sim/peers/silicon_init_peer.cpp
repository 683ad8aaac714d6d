/*
 * Plays the silicon code's side of the PEI board hooks: it prepares the data the hooks work on,
 * calls them and records their answers in run_. Run places the host data record, fills the IIO
 * configuration record, calls the fixed hooks and then the IIO hook, and last reads the board
 * flags. While a hook runs, the riser PPI's functions can call back into this object and change
 * the same configuration record. Buffers are compared with known contents after the calls, and
 * deviations are logged without stopping the run.
 */
#include "peers/silicon_init_peer.h"

#include <algorithm>
#include <cstring>

#include "active_machine.h"
#include "board_guids.h"
#include "machine.h"
#include "util/hex.h"

namespace sim {
namespace {

constexpr UINTN kPageSize = 4096;
// Guard bytes after each answer buffer the silicon code hands a fixed hook, to see it write past.
constexpr size_t kGuard = 8;
constexpr uint8_t kGuardByte = 0xA5;
// What the silicon code keeps in the configuration record's bytes that are not split codes.
constexpr uint8_t kRecordFill = 0x5A;
constexpr UINTN kRiserSlotCount = 2;

// The PPI's functions receive no pointer to the peer, so they reach it through the active machine.
// They answer EFI_SUCCESS whatever the peer finds; complaints go only to the error log.
EFI_STATUS EFIAPI RiserPrepare(const EFI_PEI_SERVICES** services, UINTN zero1, UINTN zero2, UINTN zero3,
                               RISER_SLOT_RECORD* slots, UINTN count) {
  ActiveMachine::Current().Silicon().RecordSlots("prepare", services, zero1, zero2, zero3, slots, count);
  return EFI_SUCCESS;
}

// Unlike the two slot operations this one may write to the record it is given.
EFI_STATUS EFIAPI RiserAdjust(UINT8* record, UINT8* group0, UINT8* group1, UINT8* group2) {
  ActiveMachine::Current().Silicon().Adjust(record, group0, group1, group2);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RiserFinish(const EFI_PEI_SERVICES** services, UINTN zero1, UINTN zero2, UINTN zero3,
                              RISER_SLOT_RECORD* slots, UINTN count) {
  ActiveMachine::Current().Silicon().RecordSlots("finish", services, zero1, zero2, zero3, slots, count);
  return EFI_SUCCESS;
}

// Tells the bytes the IIO hook may change from the rest of the record. The codes are taken as one
// block, group after group with a byte per socket, so the remainder is the socket number:
// IIO_CONFIG_SOCKETS + 1 bytes into the block is group 1, socket 1.
bool IsSplitCodeByte(size_t offset) {
  if (offset < IioSplitCodeOffset(0, 0) || offset >= IioSplitCodeOffset(IIO_CONFIG_PORT_GROUPS, 0)) return false;
  return (offset - IioSplitCodeOffset(0, 0)) % IIO_CONFIG_SOCKETS < 2;  // sockets 0 and 1
}

}  // namespace

SiliconInitPeer::SiliconInitPeer(PeiCore& pei, PhysicalAddressSpace& memory, CostLedger& costs, SimulatorErrorLog& errors)
    : pei_(pei), memory_(memory), costs_(costs), errors_(errors) {
  riser_ppi_ = {RiserPrepare, RiserAdjust, RiserFinish};
}

// Run does not do this itself, so the PPI must be installed beforehand if hooks called from Run
// are to find it. False means that the configuration has no riser.
bool SiliconInitPeer::InstallRiserPpi() {
  if (!config_.riser.present) return false;
  pei_.InstallPlatformPpi(gRiserBifurcationPpiGuid, &riser_ppi_);
  return true;
}

// The record must be complete before the hooks are called, and the flags are read last so that
// HOBs created during the hooks are seen too.
void SiliconInitPeer::Run() {
  PlaceHostData();
  record_.fill(kRecordFill);
  for (size_t socket = 0; socket < IIO_CONFIG_SOCKETS; ++socket) {
    for (size_t group = 0; group < IIO_CONFIG_PORT_GROUPS; ++group) {
      // Only sockets 0 and 1 have configured codes. The others are marked unset, and a hook that
      // changes them is reported by CallIioConfigHook.
      record_[IioSplitCodeOffset(group, socket)] = socket < 2 ? config_.split_codes[socket][group] : IIO_SPLIT_UNSET;
    }
  }
  EFI_PEI_PPI_DESCRIPTOR* descriptor = nullptr;
  void* interface = nullptr;
  if (pei_.LocatePpi(&gPeiBoardHookTablePpiGuid, 0, &descriptor, &interface) != EFI_SUCCESS || interface == nullptr) {
    // Without a table no hook can have changed the codes, so both snapshots are the configured
    // ones. This is not logged; hook_table_found tells the two cases apart.
    run_.before = run_.after = ReadSplitCodes();
    return;
  }
  run_.hook_table_found = true;
  const auto& table = *static_cast<const PEI_BOARD_HOOK_TABLE*>(interface);
  CallFixedHooks(table);
  CallIioConfigHook(table);
  ReadBoardFlags();
}

// The silicon code takes the record from permanent memory; the register-access service reads it there.
void SiliconInitPeer::PlaceHostData() {
  if (!config_.host_data) return;
  EFI_PHYSICAL_ADDRESS address = 0;
  // Rounds up to whole pages: 4096 bytes would take one page, 4097 would take two.
  const UINTN pages = (HOST_DATA_SIZE + kPageSize - 1) / kPageSize;
  // The whole record must end at or below 4 GiB, because its address is handed on as a 32-bit
  // value.
  if (pei_.AllocatePages(EfiBootServicesData, pages, &address) != EFI_SUCCESS || address + HOST_DATA_SIZE > 0x100000000ULL) {
    errors_.Report("silicon", "no permanent memory below 4 GiB for the host data record of " + Hex(HOST_DATA_SIZE) + " bytes");
    return;
  }
  const HostDataConfig& host = *config_.host_data;
  for (uint32_t socket = 0; socket < HOST_DATA_SOCKETS; ++socket) {
    // Each 64-bit base is stored as two 32-bit halves in separate arrays indexed by socket:
    // 0x180000000 becomes 1 in the high array and 0x80000000 in the low one.
    memory_.Write(address + HOST_DATA_PCIE_BASE_HIGH + 4 * socket, 4, host.pcie_base[socket] >> 32);
    memory_.Write(address + HOST_DATA_PCIE_BASE_LOW + 4 * socket, 4, host.pcie_base[socket] & 0xFFFFFFFF);
    for (uint32_t slot = 0; slot < HOST_DATA_BUS_SLOTS; ++slot) {
      // The bus numbers form a byte table with HOST_DATA_BUS_SLOTS entries per socket, so socket
      // 1's row starts right after socket 0's last slot.
      memory_.Write(address + HOST_DATA_TOPOLOGY + TOPOLOGY_BUS_NUMBER + HOST_DATA_BUS_SLOTS * socket + slot, 1,
                    host.bus_numbers[socket][slot]);
    }
  }
  const uint64_t topology = address + HOST_DATA_TOPOLOGY;
  memory_.Write(topology + TOPOLOGY_CPU_TYPE, 1, host.cpu_type);
  memory_.Write(topology + TOPOLOGY_SOCKET_PRESENT_MASK, 4, host.socket_present);
  memory_.Write(topology + TOPOLOGY_FPGA_PRESENT_MASK, 4, host.fpga_present);
  memory_.Write(topology + TOPOLOGY_INSTANCES_PER_GROUP, 1, host.instances_per_group);
  // The translation cache starts empty: its key is one no register has (box type 255 on socket 255),
  // where zeros would be the key of socket 0's first CHA page.
  memory_.Write(address + HOST_DATA_CSR_CACHE_OFFSET_PAGE, 4, 0xFFFFF000);
  memory_.Write(address + HOST_DATA_CSR_CACHE_LOCATION, 4, 0xFFFFFFFF);
  memory_.Write(address + HOST_DATA_CSR_CACHE_PAGE_ADDRESS, 4, 0);
  memory_.Write(address + HOST_DATA_CSR_CACHE_ENABLE, 1, host.cache_enable);
  // Set only after the record is written; on the early returns above the field keeps its former
  // value.
  run_.host_data_address = static_cast<uint32_t>(address);
}

// Calls slots 0, 3, 4, 5 and 6 in that order, skipping null ones. The IIO configuration hook in
// slot 7 is left to CallIioConfigHook because it needs the record compared before and after.
void SiliconInitPeer::CallFixedHooks(const PEI_BOARD_HOOK_TABLE& table) {
  HookAnswers& answers = run_.hooks;
  // The order is that of the slot numbers, since the index is used both in null_slots and in the
  // ledger's names. All eleven slots are listed, so a null one is noted even if it is never called
  // here.
  const void* const slots[] = {reinterpret_cast<const void*>(table.Slot0), table.Slot1, table.Slot2,
                               reinterpret_cast<const void*>(table.Slot3), reinterpret_cast<const void*>(table.Slot4),
                               reinterpret_cast<const void*>(table.SocketLinks), reinterpret_cast<const void*>(table.Slot6),
                               reinterpret_cast<const void*>(table.IioConfig), table.Slot8, table.Slot9, table.Slot10};
  for (unsigned slot = 0; slot < std::size(slots); ++slot) {
    if (slots[slot] == nullptr) answers.null_slots.push_back(slot);
  }
  // The result must be kept in a named variable, as the blocks below do: a discarded temporary
  // would be destroyed before the hook ran.
  const auto enter = [this](const void* function, unsigned slot) {
    return CostLedger::FirmwareCall(costs_, function, "PeiBoardHookTable slot " + std::to_string(slot));
  };
  // Slots 1, 2, 8, 9 and 10 are not ours to call; the silicon code asks the others for their answers.
  if (table.Slot0 != nullptr) {
    const auto call = enter(slots[0], 0);
    answers.slot0 = table.Slot0();
  }
  if (table.Slot3 != nullptr) {
    const auto call = enter(slots[3], 3);
    // The hook gets only the start of each buffer and no length, so the eight bytes behind it show
    // an overrun. A stray write of 0xA5 itself would go unnoticed.
    std::array<uint8_t, 4 + kGuard> settings;
    std::array<uint8_t, 1 + kGuard> enable;
    settings.fill(kGuardByte);
    enable.fill(kGuardByte);
    answers.slot3_result = table.Slot3(nullptr, nullptr, settings.data(), enable.data());
    std::memcpy(answers.slot3_settings.data(), settings.data(), 4);
    answers.slot3_enable = enable[0];
    for (size_t index = 0; index < kGuard; ++index) {
      if (settings[4 + index] != kGuardByte || enable[1 + index] != kGuardByte) {
        errors_.Report("silicon", "hook slot 3 wrote past the four setting bytes or the one enable byte it was given");
        break;
      }
    }
  }
  if (table.Slot4 != nullptr) {
    const auto call = enter(slots[4], 4);
    answers.slot4 = table.Slot4();
  }
  if (table.SocketLinks != nullptr) {
    const auto call = enter(slots[5], 5);
    void* links = nullptr;
    // The count is kept as the hook gave it, even when it is wrong; only the copy of the entries
    // below is limited.
    answers.socket_links_result = table.SocketLinks(nullptr, nullptr, &answers.socket_link_count, &links);
    // The board has six socket links; the silicon code reads no more than that.
    if (links == nullptr || answers.socket_link_count != SOCKET_LINK_ENTRIES) {
      errors_.Report("silicon", "hook slot 5 answered " + std::string(links == nullptr ? "no table" : "a count of " +
                                    std::to_string(answers.socket_link_count)) + "; expected the six socket links");
    }
    if (links != nullptr) {
      const auto* bytes = static_cast<const uint8_t*>(links);
      // Copied, so the answer does not depend on the hook's memory afterwards. The count is capped
      // at the six entries the board has: an answer of 8 copies six, an answer of 3 copies three.
      answers.socket_links.assign(bytes, bytes + std::min(answers.socket_link_count, SOCKET_LINK_ENTRIES) * SOCKET_LINK_ENTRY_SIZE);
    }
  }
  if (table.Slot6 != nullptr) {
    const auto call = enter(slots[6], 6);
    std::array<uint8_t, 5 + kGuard> settings;
    settings.fill(kGuardByte);
    answers.slot6_result = table.Slot6(nullptr, nullptr, settings.data());
    std::memcpy(answers.slot6_settings.data(), settings.data(), 5);
    for (size_t index = 0; index < kGuard; ++index) {
      if (settings[5 + index] != kGuardByte) {
        errors_.Report("silicon", "hook slot 6 wrote past the five setting bytes it was given");
        break;
      }
    }
  }
}

// Takes the split codes before and after the hook, then checks that nothing else in the record has
// moved. Changes the riser PPI makes during the call land in the same record and so show up in the
// second snapshot.
void SiliconInitPeer::CallIioConfigHook(const PEI_BOARD_HOOK_TABLE& table) {
  run_.before = ReadSplitCodes();
  if (table.IioConfig == nullptr) {
    run_.after = run_.before;
    return;
  }
  const std::array<uint8_t, kIioConfigRecordSize> original = record_;
  // Repeated calls work on the same record without a reset, so each sees what the one before left.
  // The status kept is that of the last call, while the comparison below covers all of them
  // together.
  for (unsigned call_number = 0; call_number < config_.iio_hook_calls; ++call_number) {
    const CostLedger::FirmwareCall call(costs_, reinterpret_cast<const void*>(table.IioConfig), "PeiBoardHookTable slot 7");
    run_.hooks.iio_config_status = table.IioConfig(pei_.Services(), record_.data());
    ++run_.hooks.iio_config_calls;
  }
  run_.after = ReadSplitCodes();
  for (size_t offset = 0; offset < record_.size(); ++offset) {
    if (record_[offset] != original[offset] && !IsSplitCodeByte(offset)) {
      errors_.Report("silicon", "the IIO configuration hook changed byte " + Hex(offset, 3) + " of the record (" +
                                    Hex(original[offset], 2) + " to " + Hex(record_[offset], 2) +
                                    "), which is not a split code of socket 0 or 1");
    }
  }
}

SplitCodes SiliconInitPeer::ReadSplitCodes() const {
  SplitCodes codes;
  for (size_t socket = 0; socket < 2; ++socket) {
    for (size_t group = 0; group < IIO_CONFIG_PORT_GROUPS; ++group) codes[socket][group] = record_[IioSplitCodeOffset(group, socket)];
  }
  return codes;
}

// The length is tested before the GUID and the flag byte are read, so a shorter HOB is passed
// over. The search does not stop at a match: with several such HOBs the last one counts.
void SiliconInitPeer::ReadBoardFlags() {
  for (const EFI_HOB_GENERIC_HEADER* hob : pei_.CreatedHobs()) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(hob);
    if (hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION && hob->HobLength >= BOARD_FLAGS_HOB_LENGTH &&
        std::memcmp(bytes + sizeof(EFI_HOB_GENERIC_HEADER), &gBoardFlagsHobGuid, sizeof(EFI_GUID)) == 0) {
      run_.board_flags = bytes[BOARD_FLAGS_HOB_DATA_OFFSET];
    }
  }
}

// Serves both the prepare and the finish operation. A call with bad arguments is reported and
// still recorded, so riser_calls keeps the order in which the operations came.
void SiliconInitPeer::RecordSlots(const char* operation, const EFI_PEI_SERVICES** services, UINTN zero1, UINTN zero2,
                                  UINTN zero3, const RISER_SLOT_RECORD* slots, UINTN count) {
  RiserCall call;
  call.operation = operation;
  // Combined with OR, so the result is zero only if all three arguments were: 0, 4 and 1 give 5.
  call.zeros = uint64_t{zero1} | zero2 | zero3;
  if (services != pei_.Services()) {
    errors_.Report("silicon", std::string("the riser PPI's ") + operation + " operation was given a PEI services pointer that is not the core's");
  }
  if (slots == nullptr || count != kRiserSlotCount) {
    errors_.Report("silicon", std::string("the riser PPI's ") + operation + " operation was given " +
                                  (slots == nullptr ? "no slot records" : std::to_string(count) + " slot records") +
                                  "; it takes the board's two riser slots");
  }
  // The records are copied as they stand at this call, which lets prepare and finish be compared.
  // At most two are read, even when the count claims more.
  if (slots != nullptr) call.slots.assign(slots, slots + std::min<UINTN>(count, kRiserSlotCount));
  run_.riser_calls.push_back(std::move(call));
}

// Records the codes the board passed, then overwrites those in the record for which the riser
// configuration has a value. Bad copies do not prevent the overwriting, but a wrong record does.
void SiliconInitPeer::Adjust(UINT8* record, const UINT8* group0, const UINT8* group1, const UINT8* group2) {
  RiserCall call;
  call.operation = "adjust";
  const UINT8* const groups[] = {group0, group1, group2};
  bool copies = true;
  for (size_t group = 0; group < std::size(groups); ++group) {
    // Each copy is two bytes, one per socket, so the test asks whether that pair overlaps the
    // record; a pointer one byte before the record's start already does.
    const UINT8* codes = groups[group];
    // Copies live apart from the record; a pointer into it would let the PPI change the codes behind
    // the board's back.
    const bool in_record = codes != nullptr && codes + 2 > record_.data() && codes < record_.data() + record_.size();
    if (codes == nullptr || in_record) {
      errors_.Report("silicon", "the riser PPI's adjust operation was given " +
                                    std::string(codes == nullptr ? "no copy" : "a pointer into the record instead of a copy") +
                                    " of port group " + std::to_string(group) + "'s split codes");
      copies = false;
    }
  }
  // All three pointers are read here, so one bad group leaves the copies of the whole call unset.
  if (copies) call.copies = {group0[0], group0[1], group1[0], group1[1], group2[0], group2[1]};
  // Added before the record is checked, so that a call with a wrong record is listed too.
  run_.riser_calls.push_back(call);
  if (record != record_.data()) {
    errors_.Report("silicon", "the riser PPI's adjust operation was given a record that is not the IIO configuration record");
    return;
  }
  for (size_t socket = 0; socket < 2; ++socket) {
    for (size_t group = 0; group < IIO_CONFIG_PORT_GROUPS; ++group) {
      // The test is for the presence of a value, not for the value itself: a configured code of 0
      // is written, and a missing one leaves the board's code in place.
      if (const auto code = config_.riser.set_split[socket][group]) record[IioSplitCodeOffset(group, socket)] = *code;
    }
  }
}

}  // namespace sim
