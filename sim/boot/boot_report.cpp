/*
 * Turns a finished boot into a single JSON document. Small helpers in the anonymous namespace read
 * one area of the machine or the boot result and return a JSON value, and BuildBootReport joins
 * those values under fixed top-level keys and then passes the whole to AddHexText. The helpers
 * share no state and run after the boot has ended, so what they read from the machine is its final
 * condition, while the "before" values come from records taken earlier. Many absent things are
 * written as JSON null or an empty list instead of being dropped, but a few members do leave keys
 * out, so a consumer has to know which.
 */
#include "boot/boot_report.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "board_guids.h"
#include "boot/board_names.h"
#include "boot/dxe_driver.h"
#include "boot/smm_driver.h"
#include "boot/ebda_tables_view.h"
#include "boot/pci_tree.h"
#include "boot/pei_report.h"
#include "boot/register_decode.h"
#include "boot/report_hex.h"
#include "peers/bmc_names.h"
#include "peers/fadt_flags.h"
#include "boot/time_budget.h"
#include "util/hex.h"

namespace sim {
namespace {

using nlohmann::json;

// A boot that ran to its end gives null, so the key is present either way. The message keeps its
// line feeds here, unlike the one in the steps.
json HaltMember(const BootResult& result) {
  if (!result.halt) return nullptr;
  return {{"message", result.halt->message}, {"module", result.halt->module}};
}

// The names the modules give the tokens, by number.
json TokenNamesMember() {
  // Starts as an object because a default json value is null, which is what an empty result would
  // otherwise print as.
  json names = json::object();
  for (const BOARD_TOKEN_RANGE& range : gBoardTokenRanges) {
    // Last belongs to the range: First 5 and Last 7 visit 5, 6 and 7.
    for (UINTN token = range.First; token <= range.Last; ++token) {
      // A token without a name gets no entry, so this member can hold fewer keys than the tokens
      // member, which walks the same ranges.
      if (const auto name = BoardTokenName(token)) names[std::to_string(token)] = *name;
    }
  }
  return names;
}

// Reads the values at the end of the boot, so anything the firmware set shows here. The keys are
// decimal text, and nlohmann::json sorts object keys as strings, which puts "10" ahead of "9".
json TokensMember(const PcdDatabase& pcd) {
  json tokens = json::object();
  for (const BOARD_TOKEN_RANGE& range : gBoardTokenRanges) {
    for (UINTN token = range.First; token <= range.Last; ++token) {
      const std::string key = std::to_string(token);
      // The width belongs to the range, not to the token: a pointer range is read as a buffer and
      // written as a byte string, and other widths are read as numbers.
      if (range.Width == BoardTokenWidthPointer) {
        tokens[key] = ByteString(pcd.Buffer(token));
      } else {
        tokens[key] = pcd.Number(token);
      }
    }
  }
  return tokens;
}

// Gives the raw status and its name together. Callers may add further keys to the object, as the
// Setup read in DxeMember does.
json StatusMember(EFI_STATUS status) { return {{"status", status}, {"status_name", StatusName(status)}}; }

// Describes one event as it stands at report time, so the run count and the closed flag cover the
// whole boot and not just the driver's entry.
json EventMember(const EventRecord& event) {
  json member = {{"notify", DxeDriverImage::NotifyFunctionName(event.notify_function)},
                 {"type", event.type},
                 {"tpl", event.notify_tpl},
                 {"group", event.group ? json(GuidName(*event.group)) : json(nullptr)},
                 {"runs", event.notify_runs},
                 {"closed", event.closed}};
  json protocols = json::array();
  for (const EFI_GUID& protocol : event.watched_protocols) {
    protocols.push_back({{"name", GuidName(protocol)}, {"guid", FormatGuid(protocol)}});
  }
  member["protocols"] = protocols;
  return member;
}

// Combines the run's own record with the core's lists of installations, events and variable reads,
// using the index ranges that RunDxe stored to pick out what the entry did.
json DxeMember(const Machine& machine, const DxeDriverRun& run) {
  const UefiCore& uefi = machine.Uefi();
  json dxe = {{"started", run.started}};
  // After a halt in PEI the driver never started, and "started" is then the sole key; a consumer
  // must test it before reading the others.
  if (!run.started) return dxe;
  dxe["entry"] = StatusMember(run.entry_status);
  dxe["register_access_located"] = run.register_access_located;

  bool hook_table_installed = false;
  json installed = json::array();
  for (const ProtocolInstallation& installation : uefi.Installations()) {
    // Has to come before the filter below. It considers every installation the core recorded, so
    // the flag tells whether the hook table was installed at any time in the boot.
    hook_table_installed = hook_table_installed || installation.protocol == gDxeBoardHookTableProtocolGuid;
    if (installation.protocol != gDxeBoardHookTableProtocolGuid && installation.protocol != gTranslationBlockProtocolGuid) continue;
    // Where it went: a handle of its own, the driver's image handle, or a handle something else owns.
    const bool image = uefi.HandleHolds(installation.handle, kLoadedImageProtocolGuid);
    // A handle created by this installation is "new" even if it also holds the loaded image
    // protocol; the image test counts only for handles that existed before.
    installed.push_back({{"name", GuidName(installation.protocol)},
                         {"guid", FormatGuid(installation.protocol)},
                         {"handle", installation.created_handle ? "new" : image ? "image" : "existing"}});
  }
  dxe["hook_table"] = hook_table_installed;
  dxe["installed_protocols"] = installed;

  json events = json::array();
  for (const auto& [id, event] : uefi.Events()) {
    // The range is half open: with first 4 and end 7, events 4, 5 and 6 are listed. If the entry
    // halts, the end stays 0 and the list is empty.
    if (id >= run.first_event_id && id < run.end_event_id) events.push_back(EventMember(event));
  }
  dxe["events"] = events;

  // Stays null when the entry made no matching read. The loop does not stop at a match, so with
  // several reads the last one is reported.
  json setup_read = nullptr;
  for (size_t index = run.first_variable_read; index < run.end_variable_read; ++index) {
    const VariableRead& read = uefi.VariableReads()[index];
    if (read.name == u"Setup" && read.vendor == gSetupVariableGuid) {
      setup_read = StatusMember(read.status);
      setup_read["buffer_size"] = read.size_in;
      // A variable that was not found has no size to report, hence null instead of the recorded
      // number.
      setup_read["variable_size"] = read.status == EFI_NOT_FOUND ? json(nullptr) : json(read.size_out);
    }
  }
  dxe["setup_data_read"] = setup_read;
  return dxe;
}

// Joins three lists by position: the BMC's own message log, the names of the senders and the
// moments in the cost ledger. Entry n in each must belong to the same message, so the log and the
// ledger have to record messages in the same order.
json BmcMember(const Machine& machine, const BoardDescription& board) {
  json messages = json::array();
  const std::vector<std::string> senders = BmcMessageSenders(machine.Costs());
  const std::vector<CostLedger::Moment>& moments = machine.Costs().BmcMessageMoments();
  for (const BmcMessage& message : machine.Bmc().Log()) {
    // Taken before the push, so it equals the position of this message in the log.
    const size_t index = messages.size();
    messages.push_back({{"phase", PhaseName(message.phase)},
                        {"function", index < senders.size() ? senders[index] : ""},
                        {"time_us", message.time_us},
                        {"at_ns", index < moments.size() ? ModelledNanoseconds(moments[index], board.timing) : 0},
                        {"netfn", message.netfn},
                        {"cmd", message.cmd},
                        {"data", ByteString(message.data)},
                        {"name", BmcMessageName(message.netfn, message.cmd, message.data)},
                        {"completion", message.completion},
                        {"completion_name", CompletionCodeName(message.netfn, message.cmd, message.completion)},
                        {"response", ByteString(message.response)},
                        {"response_capacity", message.response_capacity}});
  }
  return {{"present", board.bmc.present}, {"messages", messages}};
}

// Reports the register differences between the two snapshots and the device tree built from both.
json PciMember(const BootResult& result, const PciIdDatabase& ids) {
  std::map<PciAddress, RegisterContext> contexts;
  // Contexts come from the after snapshot. For an address that is missing there, the lookup below
  // inserts a default context.
  for (const PciFunctionState& state : result.pci_after) contexts[state.address] = RegisterContextOf(state.bytes);
  json changes = json::array();
  for (const PciRegisterChange& change : DiffPciSnapshots(result.pci_before, result.pci_after)) {
    // The same context serves both the old and the new value, so the two decoded texts are read
    // under one interpretation of the register.
    const RegisterContext& context = contexts[change.address];
    json entry = {{"bdf", change.address.ToString()},
                  {"offset", change.offset},
                  {"width", change.width_bits},
                  {"before", change.before},
                  {"after", change.after},
                  {"register", change.name}};
    // As lspci -vvv reads the register, where it decodes it bit by bit.
    if (const auto before = DecodeRegister(change.name, change.before, context)) {
      entry["decoded_before"] = *before;
      entry["decoded_after"] = *DecodeRegister(change.name, change.after, context);
    }
    changes.push_back(std::move(entry));
  }
  // Counts functions, not registers: three changes in one function and one in another give four
  // changes but two changed functions.
  std::set<std::string> changed;
  for (const json& change : changes) changed.insert(change["bdf"].get<std::string>());
  return {{"functions", result.pci_after.size()},
          {"changed_functions", changed.size()},
          {"changes", changes},
          {"tree", PciTree(result.pci_before, result.pci_after, ids)}};
}

// Both table keys are set to null first and overwritten when the view holds the table, so they
// exist in each report.
json EbdaMember(const EbdaView& ebda) {
  json member = {{"segment", ebda.segment}, {"start", ebda.start}, {"switch_port_table", nullptr}, {"translation_block", nullptr}};
  if (ebda.switch_port_table) {
    const SwitchPortTableView& table = *ebda.switch_port_table;
    member["switch_port_table"] = {{"offset", table.offset},     {"address", table.address},
                                   {"revision", table.revision}, {"count", table.count},
                                   {"length", table.length},     {"checksum_ok", table.checksum_ok},
                                   {"entries", table.entries}};
  }
  if (ebda.translation_block) {
    member["translation_block"] = {{"offset", ebda.translation_block->offset}, {"address", ebda.translation_block->address}};
  }
  return member;
}

// The first range as before, and every range the chipset opened.
json SmramMember(const Smram& smram) {
  json ranges = json::array();
  for (const Smram::Range& range : smram.Ranges()) ranges.push_back({{"base", range.base}, {"size", range.size}});
  return {{"base", smram.Base()}, {"size", smram.Size()}, {"ranges", ranges}};
}

// Unlike DxeMember this keeps the full set of keys when the driver never started, with a null
// entry. The handlers and SMRAM ranges are read from the machine, not from the run.
json SmmMember(const Machine& machine, const SmmDriverRun& run) {
  json handlers = json::array();
  for (const SmiRegistration& registration : machine.Smm().Registrations()) {
    handlers.push_back({{"dispatcher", SmiDispatcherName(registration.dispatcher)},
                        {"context", registration.ContextText()},
                        {"handler", SmmDriverImage::HandlerName(registration.handler)}});
  }
  json smm = {{"loaded", run.started},
              {"smram", SmramMember(machine.SmramRange())},
              {"entry", run.started ? StatusMember(run.entry_status) : json(nullptr)},
              {"handlers", handlers},
              {"translation_block_offset",
               run.translation_block_offset ? json(*run.translation_block_offset) : json(nullptr)}};
  return smm;
}

// One object per form set the menu holds changes for; with no changes the result is an empty
// object.
json SetupMember(const SetupMenuPeer& menu) {
  json setup = json::object();
  for (const auto& [form_set, changes] : menu.Changes()) {
    json labels = json::object();
    for (const auto& [question, label] : changes.labels) labels[std::to_string(question)] = label;
    json names = json::object();
    for (const auto question : changes.hidden) {
      // The "hidden" list below carries all the hidden question numbers, while this map has just
      // those with a known name.
      if (const auto name = SetupQuestionName(question)) names[std::to_string(question)] = *name;
    }
    setup[form_set] = {{"hidden", changes.hidden}, {"hidden_names", names}, {"labels", labels}, {"unknown", changes.unknown}};
  }
  return setup;
}

// The board's DIMM slots, each with its label and whether a DIMM sits in it.
json MemoryMember(const MemoryMapConfig& memory) {
  json dimms = json::array();
  // Walks each possible position with the slot changing fastest, so the order is stable. Two
  // sockets with two controllers, four channels and two slots give 2 x 2 x 4 x 2 = 32 entries.
  for (unsigned socket = 0; socket < memory.sockets; ++socket) {
    for (unsigned controller = 0; controller < memory.controllers; ++controller) {
      for (unsigned channel = 0; channel < memory.channels; ++channel) {
        for (unsigned slot = 0; slot < memory.slots; ++slot) {
          const DimmPosition position{socket, controller, channel, slot};
          // The configuration lists the empty positions, so a slot counts as filled unless it is
          // named there, and an empty list means a fully populated board.
          const bool absent = std::find(memory.absent.begin(), memory.absent.end(), position) != memory.absent.end();
          dimms.push_back({{"label", DimmLabel(position)}, {"socket", socket}, {"controller", controller},
                           {"channel", channel}, {"slot", slot}, {"present", !absent}});
        }
      }
    }
  }
  return {{"sockets", memory.sockets}, {"controllers", memory.controllers}, {"channels", memory.channels},
          {"slots", memory.slots},     {"dimm_gib", memory.dimm_gib},       {"dimms", dimms}};
}

// Reports the store after the firmware edited it: how many records remain, which were deleted, and
// which references now point at a handle without a record.
json SmbiosMember(const SmbiosStore& smbios) {
  json dangling = json::array();
  for (const DanglingReference& reference : smbios.DanglingReferences()) {
    dangling.push_back({{"handle", reference.record}, {"refers_to", reference.refers_to}});
  }
  json deleted_records = json::array();
  for (const SmbiosStructure& record : smbios.DeletedRecords()) {
    // Not every record yields a slot designation; those that do not are written with null.
    const std::optional<std::string> designation = SlotDesignation(record);
    deleted_records.push_back({{"handle", record.Handle()},
                               {"type", record.Type()},
                               {"designation", designation ? json(*designation) : json(nullptr)},
                               {"refers_to", ReferencedHandles(record)},
                               {"strings", record.strings}});
  }
  return {{"records", smbios.Records().size()},
          {"deleted", smbios.Deleted()},
          {"deleted_records", deleted_records},
          {"dangling_references", dangling}};
}

// The "before" values were kept with each built table, while the "after" values are asked of the
// machine now. It takes a non-const machine, so the caller passes *result.machine and not its
// const reference.
json AcpiMember(Machine& machine) {
  json fadts = json::array();
  for (const BuiltFadt& fadt : machine.Acpi().Fadts()) {
    // A table too short to hold its flags has none to report, before or after.
    const std::optional<uint32_t> after = machine.Acpi().Flags(fadt);
    // Applies the null rule to both sets of flags, so the names are null exactly when the number
    // is.
    const auto names = [](const std::optional<uint32_t>& flags) { return flags ? json(FadtFlagNames(*flags)) : json(nullptr); };
    fadts.push_back({{"address", fadt.address},
                     {"flags_before", fadt.flags_before ? json(*fadt.flags_before) : json(nullptr)},
                     {"flags_after", after ? json(*after) : json(nullptr)},
                     {"flags_before_names", names(fadt.flags_before)},
                     {"flags_after_names", names(after)},
                     {"checksum_before", fadt.checksum_before},
                     {"checksum_after", machine.Acpi().ChecksumByte(fadt)},
                     {"checksum_ok", machine.Acpi().ChecksumValid(fadt)}});
  }
  return {{"fadt", fadts}};
}

// RunDxe makes the MAC query after the driver's entry, so a boot that halts earlier has made none.
// Without records the whole member is null.
json LanMember(const NetworkStackPeer& network) {
  if (!network.Records()) return nullptr;
  const LanMacRecords& records = *network.Records();
  json macs = json::array();
  for (const auto& mac : records.secondary_macs) macs.push_back(ByteString(mac));
  // The counts are copied from the records, not derived from the length of the address list.
  return {{"status", records.status},
          {"primary", {{"count", records.primary_count}, {"mac", ByteString(records.primary_mac)}}},
          {"secondary", {{"count", records.secondary_count}, {"macs", macs}}}};
}

json StepsMember(const BootResult& result) {
  json steps = json::array();
  for (const BootStep& step : result.steps) steps.push_back({{"time_us", step.time_us}, {"step", step.text}});
  return steps;
}

// The four totals are kept per kind; the list mixes the kinds, so each of its entries names its
// own.
json UnclaimedMember(const UnclaimedAccesses& unclaimed) {
  json first = json::array();
  for (const Access& access : unclaimed.First()) {
    first.push_back({{"kind", AccessKindName(access.kind)}, {"address", access.address}, {"width", access.width_bits}});
  }
  return {{"memory_reads", unclaimed.Count(AccessKind::MemoryRead)},
          {"memory_writes", unclaimed.Count(AccessKind::MemoryWrite)},
          {"io_reads", unclaimed.Count(AccessKind::IoRead)},
          {"io_writes", unclaimed.Count(AccessKind::IoWrite)},
          {"first", first}};
}

// The board's register-access calls: the record as the service received it, what it answered, the
// register accesses it made (address, width and value), and what a read left in the buffer.
json SiliconMember(const BootResult& result) {
  json calls = json::array();
  for (const RegisterAccessOutcome& outcome : result.register_accesses) {
    json accesses = json::array();
    for (const Access& access : outcome.accesses) {
      accesses.push_back({{"kind", AccessKindName(access.kind)},
                          {"address", access.address},
                          {"width", access.width_bits},
                          {"value", access.value}});
    }
    const REGISTER_ADDRESS& record = outcome.record;
    json call = {{"operation", RegisterAccessOperationName(outcome.operation)},
                 {"record", {record.Location, record.Selector, record.Attributes, record.Host}},
                 {"halted", outcome.halted},
                 {"status", outcome.halted ? json(nullptr) : json(StatusName(outcome.status))},
                 {"address", outcome.address ? json(*outcome.address) : json(nullptr)},
                 {"accesses", accesses}};
    // The "data" key exists just for reads that returned; for writes and halted calls it is
    // missing, not null.
    if (outcome.operation == RegisterAccessRequest::Operation::Read && !outcome.halted) call["data"] = ByteString(outcome.buffer);
    calls.push_back(std::move(call));
  }
  return {{"register_accesses", calls}};
}

json ErrorsMember(const Machine& machine) {
  json errors = json::array();
  for (const SimulatorError& error : machine.Errors().Entries()) {
    errors.push_back({{"component", error.component}, {"message", error.message}});
  }
  return errors;
}

}  // namespace

json BuildBootReport(const BoardDescription& board, BootResult& result) {
  // The temporary database lives until the full expression ends, which covers the whole building
  // of the report.
  return BuildBootReport(board, result, PciIdDatabase(PciIdDatabase::SystemPath()));
}

// Needs result.machine to be set, since the machine is dereferenced without a test. A result from
// a halted boot is fine.
json BuildBootReport(const BoardDescription& board, BootResult& result, const PciIdDatabase& ids) {
  const Machine& machine = *result.machine;
  json report = {{"board", board.name},
                 {"description", board.description},
                 {"halt", HaltMember(result)},
                 {"time", TimeBudgetMember(machine, board.timing)},
                 {"tokens", TokensMember(machine.Pcd())},
                 {"token_names", TokenNamesMember()},
                 {"pei", PeiMember(board, machine, result.pei)},
                 {"silicon", SiliconMember(result)},
                 {"dxe", DxeMember(machine, result.dxe)},
                 {"bmc", BmcMember(machine, board)},
                 {"pci", PciMember(result, ids)},
                 {"ebda", EbdaMember(ReadEbda(*result.machine))},
                 {"setup", SetupMember(machine.SetupMenu())},
                 {"smbios", SmbiosMember(machine.Smbios())},
                 {"acpi", AcpiMember(*result.machine)},
                 {"lan", LanMember(machine.NetworkStack())},
                 {"smm", SmmMember(machine, result.smm)},
                 {"memory", MemoryMember(board.memory)},
                 {"steps", StepsMember(result)},
                 {"unclaimed_accesses", UnclaimedMember(machine.Unclaimed())},
                 {"simulator_errors", ErrorsMember(machine)}};
  // Runs last so that it works on the complete report; a member added after this call would not
  // pass through it.
  AddHexText(report);
  return report;
}

}  // namespace sim
