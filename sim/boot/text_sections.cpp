/*
 * Turns the boot report's JSON into the indented text blocks a person reads: the DXE, SMM,
 * ready-to-boot and boot phases, the silicon register calls and the time budget. The renderers
 * append to the caller's stream and keep no state between calls, so the caller's order is the
 * order of the text. Some facts cross sections: the time member gives the phase durations and also
 * decides which phase a BMC message belongs to, and the DXE event list tells the later phases
 * whether their callback ran. Null members mark things that did not happen and are tested before
 * their fields are read.
 */
#include "boot/text_sections.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "boot/board_names.h"
#include "boot/pci_tree.h"
#include "boot/text_layout.h"
#include "firmware/uefi_core.h"
#include "util/hex.h"
#include "util/printable.h"

namespace sim {
namespace {

using nlohmann::json;

// Unpacks a 16-bit PCI routing ID: bus in the high byte, device in bits 3 to 7, function in bits 0
// to 2. For example 0x00E4 gives bus 00, device 0x1c, function 4, shown as "00:1c.4".
std::string RoutingId(uint64_t entry) {
  // Without this case the value 0xFFFF would print as "ff:1f.7", which looks like a real function.
  if (entry == 0xFFFF) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%02x:%02x.%u", static_cast<unsigned>(entry >> 8), static_cast<unsigned>((entry >> 3) & 0x1F),
                static_cast<unsigned>(entry & 7));
  return text;
}

// Each form set's entry must hold "hidden", "labels" and "unknown": the const operator[] neither
// checks for a missing key nor creates one. "labels" is an object keyed by question number, the
// other two are arrays of numbers.
void RenderSetupChanges(std::ostringstream& out, const json& setup) {
  // Null counts as empty as well, and the loop below then has nothing to walk.
  if (setup.empty()) out << "  Setup menu: not changed\n";
  for (const auto& [form_set, changes] : setup.items()) {
    std::vector<std::string> hidden;
    for (const json& question : changes["hidden"]) {
      const uint64_t number = question.get<uint64_t>();
      const std::optional<std::string> name = SetupQuestionName(number);
      hidden.push_back(std::to_string(number) + (name ? " (" + *name + ")" : ""));
    }
    // Written even when no question is hidden, so that the form set still shows; the colon goes
    // only with a list after it. The items stand with blanks between them, not commas, unlike the
    // two lists below.
    out << WrappedList("  Setup menu \"" + form_set + "\": " + Counted(hidden.size(), "question") + " hidden" +
                           (hidden.empty() ? "" : ":"),
                       hidden, 4, false);
    std::vector<std::string> labels;
    for (const auto& [question, label] : changes["labels"].items()) labels.push_back(question + " \"" + label.get<std::string>() + "\"");
    if (!labels.empty()) out << WrappedList("    labelled", labels, 4);
    std::vector<std::string> unknown;
    for (const json& question : changes["unknown"]) unknown.push_back(std::to_string(question.get<uint64_t>()));
    if (!unknown.empty()) out << WrappedList("    asked for but not in the form set:", unknown, 4);
  }
}

// One armed event and how often it ran; its trigger only where a function is armed twice.
std::string EventText(const json& event, bool name_trigger) {
  // The trigger is the event group, if there is one, followed by the protocols, joined with
  // commas. An event with neither has an empty trigger, which is what "never registered" reports,
  // whatever name_trigger says.
  std::string trigger;
  if (!event["group"].is_null()) trigger = event["group"].get<std::string>();
  for (const json& protocol : event["protocols"]) trigger += (trigger.empty() ? "" : ", ") + protocol["name"].get<std::string>();
  std::string text = event["notify"].get<std::string>();
  if (trigger.empty()) text += " (never registered)";
  if (name_trigger && !trigger.empty()) text += " (" + trigger + ")";
  return text + " " + std::to_string(event["runs"].get<uint64_t>()) + "x";
}

// How many functions the firmware left in each state, from the hierarchy's marks.
void CountMarks(const json& functions, std::map<std::string, unsigned>& marks) {
  // Adds to the caller's counts without clearing them, so one map can sum several trees. A
  // function with two marks counts once under each, and the functions below a bridge are reached
  // by recursion.
  for (const json& function : functions) {
    for (const json& mark : function["firmware"]) ++marks[mark.get<std::string>()];
    if (function.contains("below")) CountMarks(function["below"], marks);
  }
}

// True as soon as one event with this notify function has run: a function can be armed more than
// once, and an armed event with 0 runs does not count.
bool EventRan(const json& report, const std::string& notify) {
  const json& dxe = report["dxe"];
  if (!dxe.contains("events")) return false;  // the driver never started
  for (const json& event : dxe["events"]) {
    if (event["notify"] == notify && event["runs"].get<uint64_t>() > 0) return true;
  }
  return false;
}

}  // namespace

namespace {

// A message's data bytes, from the report's "C2 51 00 01 00".
std::vector<uint8_t> DataBytes(const json& message) {
  // Splits on blanks and reads each piece as hexadecimal, so the example gives five bytes starting
  // 0xC2, 0x51. Text without any piece gives an empty vector, so callers must know the length
  // before they index; a piece that is not hexadecimal makes std::stoul throw.
  std::vector<uint8_t> bytes;
  std::istringstream text(message["data"].get<std::string>());
  std::string byte;
  while (text >> byte) bytes.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
  return bytes;
}

// The board's OEM item commands: an item write is C2 item 00 value 00, its read-back C3 item; a
// message too short to name its item is neither.
bool IsOem(const json& message, uint8_t command, size_t least_bytes) {
  if (message["netfn"].get<uint64_t>() != 0x30 || message["cmd"].get<uint64_t>() != 0x70) return false;
  const std::vector<uint8_t> data = DataBytes(message);
  // The length is tested first, so least_bytes must be at least 1 for data[0] to exist. It is also
  // what lets callers index further once this has returned true.
  return data.size() >= least_bytes && data[0] == command;
}
// Four bytes, because the retry line in BmcMessagesOf reads the value at index 3; the byte after
// it is not required.
bool IsItemWrite(const json& message) { return IsOem(message, 0xC2, 4); }
// Needs at least two data bytes, so call it only on a message that IsItemWrite or IsOem with two
// or more bytes has accepted.
uint8_t ItemOf(const json& message) { return DataBytes(message)[1]; }

// `write` must already have passed IsItemWrite. The read is checked by the left operand before its
// item is taken.
bool IsReadBackOf(const json& read, const json& write) { return IsOem(read, 0xC3, 2) && ItemOf(read) == ItemOf(write); }

// The same request with the same answer, whenever it went out.
bool SameExchange(const json& a, const json& b) {
  // An exchange without a response compares as one with an empty response, so two unanswered
  // requests can still be the same.
  return a["function"] == b["function"] && a["netfn"] == b["netfn"] && a["cmd"] == b["cmd"] && a["data"] == b["data"] &&
         a["completion"] == b["completion"] &&
         a.value("response", std::string()) == b.value("response", std::string());
}

// The BMC confirms an item when the read-back answers normally with 1 as its first byte.
bool Confirms(const json& read) {
  // rfind from position 0 is a starts-with test. A missing or empty response fails it and so
  // counts as not confirmed.
  return read["completion"].get<uint64_t>() == 0 && read.value("response", std::string()).rfind("01", 0) == 0;
}

}  // namespace

// The messages the functions of one phase sent, each by what it does with its raw netfn/cmd and
// data; a failed one with its completion code's name. A run of writes of one item each followed by
// its read-back is the firmware retrying until the BMC confirms: it reads as one line with the count
// and the outcome.
std::vector<std::string> BmcMessagesOf(const json& report, const std::string& phase) {
  // A message names its sender but not its phase, so the phase comes from the time budget: first
  // the functions listed under it, then the messages of those functions.
  std::set<std::string> senders;
  for (const json& function : report["time"]["by_function"]) {
    if (function["phase"] == phase) senders.insert(function["function"].get<std::string>());
  }
  // Pointers into the report, in sending order; they stay valid because the report is not changed
  // here.
  std::vector<const json*> messages;
  for (const json& message : report["bmc"]["messages"]) {
    if (senders.contains(message["function"].get<std::string>())) messages.push_back(&message);
  }
  std::vector<std::string> texts;
  // No step in the loop header: the retry branch moves on by two messages per pair, the other
  // branch by the length of its run, which is at least 1.
  for (size_t index = 0; index < messages.size();) {
    const json& message = *messages[index];
    // A write that is the last message, or is followed by something else, is no retry run and
    // falls through to the plain form below.
    if (IsItemWrite(message) && index + 1 < messages.size() && IsReadBackOf(*messages[index + 1], message)) {
      size_t writes = 0;
      bool confirmed = false;
      std::map<uint64_t, std::pair<std::string, size_t>> failures;  // completion code: its name, how often
      // One function's retries: a later function confirming the item again starts a line of its own.
      while (!confirmed && index + 1 < messages.size() && (*messages[index])["data"] == message["data"] &&
             (*messages[index])["function"] == message["function"] && IsReadBackOf(*messages[index + 1], message)) {
        ++writes;
        // Both halves of the pair can fail, so one pair can add two failed answers.
        for (const json* exchange : {messages[index], messages[index + 1]}) {
          const uint64_t completion = (*exchange)["completion"].get<uint64_t>();
          if (completion == 0) continue;
          failures[completion].first = exchange->value("completion_name", std::string());
          ++failures[completion].second;
        }
        // The read-back alone decides: a write that failed still ends the run if the item then
        // reads as 1. A further pair after that starts a new line.
        confirmed = Confirms(*messages[index + 1]);
        index += 2;
      }
      // With data "C2 51 00 01 00", three pairs, the last confirmed, and completion 0x80 on the
      // first two writes, this reads "item 0x51 = 1: 3 writes, confirmed; 2 answers 0x80" and the
      // code's name. "Never confirmed" means the run of pairs ended before a read-back of 1.
      std::string text = "item " + Hex(ItemOf(message), 2) + " = " + std::to_string(DataBytes(message)[3]) + ": " +
                         Counted(writes, "write") + ", " + (confirmed ? "confirmed" : "never confirmed, gave up");
      for (const auto& [completion, failure] : failures) {
        text += "; " + Counted(failure.second, "answer") + " " + Hex(completion, 2) + " " + failure.first;
      }
      texts.push_back(std::move(text));
      continue;
    }
    // substr(2) drops the "0x" that Hex puts in front, so netfn 0x30 and cmd 0x70 show as "30/70".
    std::string text = message.value("name", std::string("message")) + " (" + Hex(message["netfn"].get<uint64_t>(), 2).substr(2) + "/" +
                       Hex(message["cmd"].get<uint64_t>(), 2).substr(2) + " [" + message["data"].get<std::string>() + "])";
    if (message["completion"].get<uint64_t>() != 0) {
      text += " failed " + Hex(message["completion"].get<uint64_t>(), 2) + " " + message.value("completion_name", std::string());
    }
    // The same exchange again and again: once, with how often.
    size_t repeats = 1;
    while (index + repeats < messages.size() && SameExchange(*messages[index + repeats], message)) ++repeats;
    // Only neighbours in this phase's list are folded; the same exchange after a different one
    // gets a line of its own.
    if (repeats > 1) text += " " + std::to_string(repeats) + " times";
    texts.push_back(std::move(text));
    index += repeats;
  }
  return texts;
}

// A deleted SMBIOS record by what it held: `0x0904 slot "SLOT5"`, `0x2803 additional information
// for 0x0904`.
std::string DeletedRecordText(const json& record) {
  std::string text = Hex(record["handle"].get<uint64_t>(), 4);
  const uint64_t type = record["type"].get<uint64_t>();
  // Types 9 and 40 are the SMBIOS system slot and additional information records. They get words
  // of their own; another type is shown by its number.
  if (type == 9) {
    return text + " slot " + (record["designation"].is_string() ? "\"" + Printable(record["designation"].get<std::string>()) + "\""
                                                                 : "without a designation");
  }
  if (type == 40) {
    text += " additional information for";
    // One record can refer to several others, so the handles follow each other with blanks between
    // them.
    for (const json& handle : record["refers_to"]) text += " " + Hex(handle.get<uint64_t>(), 4);
    return text;
  }
  return text + " type " + std::to_string(type);
}

// Prints nothing at all without calls. A verbose report adds the accesses each call made, one per
// line, below that call.
void RenderRegisterAccesses(std::ostringstream& out, const json& calls, bool verbose) {
  if (calls.empty()) return;
  out << "  silicon register-access calls (the board's silicon.register_accesses): " << calls.size() << "\n";
  size_t number = 0;
  for (const json& call : calls) {
    out << "    " << ++number << ". " << Pad(call["operation"].get<std::string>(), 8) << "record";
    for (const json& word : call["record"]) out << " " << Hex(word.get<uint64_t>(), 8);
    // A halted call ends its line here, before its status, address, data or accesses are read; it
    // still takes a number in the list.
    if (call["halted"].get<bool>()) {
      out << "  -> halted\n";
      continue;
    }
    out << "  -> " << StatusTextOfName(call["status"].get<std::string>());
    if (!call["address"].is_null()) out << " at " << Hex(call["address"].get<uint64_t>(), 8);
    if (call.contains("data")) out << ", read [" << call["data"].get<std::string>() << "]";
    out << "\n";
    if (!verbose) continue;
    for (const json& access : call["accesses"]) {
      out << "         " << access["kind"].get<std::string>() << " " << access["width"] << "-bit "
          << Hex(access["address"].get<uint64_t>(), 8) << " = " << Hex(access["value"].get<uint64_t>()) << "\n";
    }
  }
}

// Gives "?" for a phase the time budget does not list, so the headings that use it need no check
// of their own.
std::string PhaseDuration(const json& time, const std::string& phase) {
  for (const json& part : time["by_phase"]) {
    if (part["phase"] == phase) return Duration(part["modelled_ns"].get<uint64_t>());
  }
  return "?";
}

void RenderDxe(std::ostringstream& out, const json& report) {
  const json& dxe = report["dxe"];
  out << "\nDXE  BoardHooksDxe";
  // Must come before the reads below: a driver that was not started gets this one line and none of
  // its other members are touched.
  if (!dxe.at("started").get<bool>()) {
    out << ": not started\n";
    return;
  }
  out << ": entry " << StatusText(dxe["entry"]["status"].get<EFI_STATUS>()) << "  (" << PhaseDuration(report["time"], "DXE")
      << " modelled)\n";
  const json& setup = dxe["setup_data_read"];
  out << "  Setup variable read ";
  if (setup.is_null()) {
    out << "not attempted";
  } else {
    out << StatusText(setup["status"].get<EFI_STATUS>());
    if (!setup["variable_size"].is_null()) out << " (variable " << setup["variable_size"] << " bytes, buffer " << setup["buffer_size"] << " bytes)";
    // EFI_SUCCESS is 0, so any other status means the read failed.
    if (setup["status"].get<uint64_t>() != 0) out << ": SetupData stays all zero";
  }
  out << "; RegisterAccess " << (dxe["register_access_located"].get<bool>() ? "located" : "NOT installed at entry")
      << "; DxeBoardHookTable " << (dxe["hook_table"].get<bool>() ? "installed" : "NOT installed") << "\n";
  std::vector<std::string> installed;
  for (const json& protocol : dxe["installed_protocols"]) {
    // The handle is a word here: "new" and "image" have their own phrases, and any other value
    // reads as an existing handle.
    installed.push_back(protocol["name"].get<std::string>() + " on " +
                        (protocol["handle"] == "new" ? "a new handle" : protocol["handle"] == "image" ? "the image handle" : "an existing handle"));
  }
  if (!installed.empty()) out << WrappedList("  installed", installed, 4);
  std::vector<std::string> events;
  std::map<std::string, unsigned> armed;
  // The counts must be complete before the first event is formatted; counting in the same loop
  // would leave the trigger off the first of two events that share a function.
  for (const json& event : dxe["events"]) ++armed[event["notify"].get<std::string>()];
  for (const json& event : dxe["events"]) events.push_back(EventText(event, armed[event["notify"].get<std::string>()] > 1));
  out << WrappedList("  events armed, runs:", events, 4);
  const std::vector<std::string> bmc = BmcMessagesOf(report, "DXE");
  // Left out when DXE sent no messages, while the ready-to-boot section writes "none".
  if (!bmc.empty()) out << WrappedList("  BMC:", bmc, 4);
  RenderSetupChanges(out, report["setup"]);
  std::vector<std::string> deleted;
  for (const json& record : report["smbios"]["deleted_records"]) deleted.push_back(DeletedRecordText(record));
  out << WrappedList("  SMBIOS records deleted (" + std::to_string(report["smbios"]["records"].get<uint64_t>()) + " remain):" +
                         std::string(deleted.empty() ? " none" : ""),
                     deleted, 4);
  std::vector<std::string> dangling;
  for (const json& reference : report["smbios"]["dangling_references"]) {
    dangling.push_back(Hex(reference["handle"].get<uint64_t>(), 4) + " -> " + Hex(reference["refers_to"].get<uint64_t>(), 4));
  }
  if (!dangling.empty()) out << WrappedList("  SMBIOS dangling references (refer to no record):", dangling, 4);
  const json& ebda = report["ebda"];
  // The end is fixed text: 0xA0000 is the 640 KiB limit of conventional memory, up to which the
  // EBDA reaches.
  out << "  EBDA now from segment " << Hex(ebda["segment"].get<uint64_t>(), 4) << " (" << Hex(ebda["start"].get<uint64_t>())
      << " to 0xA0000); translation request block \"TLDIGET$\" ";
  if (ebda["translation_block"].is_null()) {
    out << "not found\n";
  } else {
    out << "at " << Hex(ebda["translation_block"]["address"].get<uint64_t>()) << " (offset "
        << Hex(ebda["translation_block"]["offset"].get<uint64_t>()) << ")\n";
  }
  const json& lan = report["lan"];
  if (lan.is_null()) {
    out << "  onboard LAN MACs: not asked (no hook table)\n";
  } else {
    // As the hook filled the records: the primary MAC if its count says so, then the secondary ones it counted.
    std::vector<std::string> macs = {"primary " + (lan["primary"]["count"].get<unsigned>() == 1 ? lan["primary"]["mac"].get<std::string>()
                                                                                                 : std::string("none"))};
    const json& secondary = lan["secondary"];
    // Bounded by the hook's own count and by the addresses the report holds: a count of 3 with two
    // addresses lists two.
    for (size_t index = 0; index < secondary["count"].get<size_t>() && index < secondary["macs"].size(); ++index) {
      macs.push_back(secondary["macs"][index].get<std::string>());
    }
    out << WrappedList("  onboard LAN MACs (hook slot 4):", macs, 4);
  }
}

// Sizes are shifted right by 10 to show KiB, rounded down: 0x800000 bytes reads as 8192 KiB.
void RenderSmm(std::ostringstream& out, const json& smm) {
  out << "\nSMM  DimmLocatorSmm";
  if (!smm["loaded"].get<bool>()) {
    out << ": not loaded\n";
    return;
  }
  out << " in SMRAM " << Hex(smm["smram"]["base"].get<uint64_t>()) << " (" << (smm["smram"]["size"].get<uint64_t>() >> 10)
      << " KiB";
  const json& ranges = smm["smram"]["ranges"];
  // Starts at 1, since the line has already given a base and size; with one range or none, nothing
  // is added.
  for (size_t index = 1; index < ranges.size(); ++index) {
    out << "; also " << Hex(ranges[index]["base"].get<uint64_t>()) << ", " << (ranges[index]["size"].get<uint64_t>() >> 10) << " KiB";
  }
  out << "): entry " << StatusText(smm["entry"]["status"].get<EFI_STATUS>()) << "\n";
  std::vector<std::string> handlers;
  for (const json& handler : smm["handlers"]) {
    handlers.push_back(handler["context"].get<std::string>() + " " + handler["handler"].get<std::string>());
  }
  // Added to the handler list whether or not the offset is known, so the list has an item even
  // when no handler is registered.
  handlers.push_back(smm["translation_block_offset"].is_null()
                         ? "translation block offset not known, so SMI 0x18 changes nothing this boot"
                         : "translation block at EBDA offset " + Hex(smm["translation_block_offset"].get<uint64_t>()));
  out << WrappedList("  SMI handlers:", handlers, 4);
}

void RenderReadyToBoot(std::ostringstream& out, const json& report) {
  out << "\nReady to boot  OnReadyToBoot  (" << PhaseDuration(report["time"], "ready to boot") << " modelled)\n";
  // Only a notice: the counts and the hierarchy are still printed.
  if (!EventRan(report, "OnReadyToBoot")) out << "  OnReadyToBoot did not run: the hierarchy below is as the board left it\n";
  const std::vector<std::string> bmc = BmcMessagesOf(report, "ready to boot");
  out << WrappedList("  BMC:", bmc.empty() ? std::vector<std::string>{"none"} : bmc, 4);
  const json& pci = report["pci"];
  std::map<std::string, unsigned> marks;
  // The marks of all domains go into one map, so the totals below cover the whole machine. A mark
  // that no function carries reads as 0, because the map creates it on lookup.
  for (const json& domain : pci["tree"]) CountMarks(domain["functions"], marks);
  out << "  PCI Express: " << Counted(marks["quiesced"], "function") << " quiesced, "
      << Counted(marks["slot powered off"], "slot") << " powered off, " << Counted(marks["indicator on"], "indicator")
      << " switched on; " << Counted(pci["changes"].size(), "register") << " changed in "
      << Counted(pci.value("changed_functions", uint64_t{0}), "function") << " of "
      << pci["functions"].get<uint64_t>() << "\n"
      << DrawPciTree(pci["tree"]);
  const json& table = report["ebda"]["switch_port_table"];
  out << "  switch port table \"DIPIGET$\": ";
  // The table is the last thing in this section, so returning here skips nothing else.
  if (table.is_null()) {
    out << "not found\n";
    return;
  }
  out << "at " << Hex(table["address"].get<uint64_t>()) << " (offset " << Hex(table["offset"].get<uint64_t>()) << "), revision "
      << table["revision"] << ", " << table["count"] << " entries, " << table["length"] << " bytes, checksum "
      << (table["checksum_ok"].get<bool>() ? "ok" : "WRONG") << "\n";
  const json& entries = table["entries"];
  // Rows of 24 entries, the last one possibly shorter: 50 entries give groups 0 and 1 in full and
  // group 2 with entries 48 and 49. An empty table prints no row.
  for (size_t group = 0; group * 24 < entries.size(); ++group) {
    out << "    group " << group << ":";
    for (size_t index = group * 24; index < std::min(entries.size(), group * 24 + 24); ++index) {
      out << " " << RoutingId(entries[index].get<uint64_t>());
    }
    out << "\n";
  }
}

// "PWR_BUTTON set, RTC_S4 cleared": the flags one list of names has and the other has not.
std::string FlagChanges(const json& before, const json& after) {
  std::string text;
  // Lists the names in `from` that `to` lacks. Called both ways round: with A and B before and B
  // and C after, the result is "C set, A cleared".
  const auto add = [&](const json& from, const json& to, const char* change) {
    for (const json& name : from) {
      if (std::find(to.begin(), to.end(), name) == to.end()) text += (text.empty() ? "" : ", ") + name.get<std::string>() + change;
    }
  };
  add(after, before, " set");
  add(before, after, " cleared");
  return text.empty() ? "unchanged" : text;
}

// Prints one line for each patched FADT, and says so when there is none.
void RenderBootStart(std::ostringstream& out, const json& report) {
  out << "\nBoot  OnBootStarting  (" << PhaseDuration(report["time"], "boot") << " modelled)\n";
  if (!EventRan(report, "OnBootStarting")) out << "  OnBootStarting did not run\n";
  const json& fadts = report["acpi"]["fadt"];
  if (fadts.empty()) out << "  FADT: none patched\n";
  for (const json& fadt : fadts) {
    out << "  FADT at " << Hex(fadt["address"].get<uint64_t>()) << ": flags ";
    // Either value missing is enough to skip the flags, so the name lists are read only when both
    // values exist. The checksum follows in both cases.
    if (fadt["flags_before"].is_null() || fadt["flags_after"].is_null()) {
      out << "none (the table ends before its flags field)";
    } else {
      out << Hex(fadt["flags_before"].get<uint64_t>(), 8) << " -> " << Hex(fadt["flags_after"].get<uint64_t>(), 8) << " ("
          << FlagChanges(fadt["flags_before_names"], fadt["flags_after_names"]) << ")";
    }
    out << ", checksum " << Hex(fadt["checksum_before"].get<uint64_t>(), 2) << " -> " << Hex(fadt["checksum_after"].get<uint64_t>(), 2)
        << " " << (fadt["checksum_ok"].get<bool>() ? "ok" : "WRONG") << "\n";
  }
}

void RenderTimeBudget(std::ostringstream& out, const json& time, bool verbose) {
  out << "\nTime budget by module function (modelled; costs per access: boardsim help timing)\n";
  out << "  " << Pad("function", 34) << "modelled us  work\n";
  for (const json& function : time["by_function"]) {
    // Functions that took no modelled time are left out of the short report; verbose keeps them.
    if (!verbose && function["modelled_ns"].get<uint64_t>() == 0) continue;
    std::vector<std::string> parts;
    // Counts of 0 are dropped, so the work column names only what the function really did.
    const auto part = [&](const char* member, const char* unit) {
      const uint64_t count = function[member].get<uint64_t>();
      if (count != 0) parts.push_back(std::to_string(count) + " " + unit);
    };
    part("configuration_accesses", "config");
    part("mmio_accesses", "MMIO");
    part("memory_accesses", "memory");
    part("port_accesses", "port");
    part("bmc_messages", "BMC messages");
    part("stall_us", "us stalled");
    std::string detail;
    for (const std::string& text : parts) detail += (detail.empty() ? "" : ", ") + text;
    // One unit down the column, so the times compare at a glance.
    const std::string microseconds = Microseconds(function["modelled_ns"].get<uint64_t>());
    // Right-aligns the time in 13 columns after a 32-column name, ending at column 45 like the
    // heading's 34 plus the 11 of "modelled us". "3409.150" has 8 characters and gets 5 blanks.
    // The min keeps the unsigned subtraction from wrapping when a time is longer than 13
    // characters.
    out << "  " << Pad(function["function"].get<std::string>(), 32) << std::string(13 - std::min<size_t>(microseconds.size(), 13), ' ')
        << microseconds << "  " << detail << "\n";
  }
}

}  // namespace sim
