/*
 * Turns the outcome of the PEI phase into the report's JSON member, and that JSON into readable
 * text. PeiMember gathers from the machine's PEI core, CMOS bank and silicon run, with small
 * helpers shaping the nested parts. RenderPei reads nothing but the finished report, including
 * members built elsewhere such as the time, tokens and silicon register accesses. The two share
 * member names and the meaning of null, so a change to one needs the matching change in the other.
 */
#include "boot/pei_report.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "boot/pei_module.h"
#include "boot/text_layout.h"
#include "boot/text_sections.h"
#include "firmware/uefi_core.h"
#include "util/hex.h"

namespace sim {
namespace {

using nlohmann::json;

// Used both as JSON keys and as the lookup order when rendering. The helpers index it by socket
// number, so split codes may cover at most two sockets.
constexpr const char* kSocketNames[] = {"socket0", "socket1"};
// The tokens where the board's policy records where the optional slots hang.
constexpr unsigned kSlotLocationTokens[] = {123, 124, 125, 126};

json SplitCodesMember(const SplitCodes& codes) {
  json member = json::object();
  for (size_t socket = 0; socket < codes.size(); ++socket) member[kSocketNames[socket]] = codes[socket];
  return member;
}

// What a port group's split code makes of its sixteen lanes: the codes the board's policy sets.
std::string LinkWidths(unsigned code) {
  // Other values keep their number, so 2 becomes "code 2" instead of being lost.
  switch (code) {
    case 3: return "x8x8";
    case 4: return "x16";
    case 0xFF: return "not set";
    default: return "code " + std::to_string(code);
  }
}

json SplitLinksMember(const SplitCodes& codes) {
  json member = json::object();
  for (size_t socket = 0; socket < codes.size(); ++socket) {
    json links = json::array();
    // Same layout as SplitCodesMember, so a link and its code have the same socket key and
    // position.
    for (const auto code : codes[socket]) links.push_back(LinkWidths(code));
    member[kSocketNames[socket]] = links;
  }
  return member;
}

json GuidMember(const EFI_GUID& guid) { return {{"guid", FormatGuid(guid)}, {"name", GuidName(guid)}}; }

json HooksMember(const SiliconRun& silicon) {
  // Null tells a reader that the hooks were not asked, which default answers could not be told
  // apart from.
  if (!silicon.hook_table_found) return nullptr;
  const HookAnswers& hooks = silicon.hooks;
  return {{"null_slots", hooks.null_slots},
          {"slot0", hooks.slot0},
          {"slot3", {{"settings", ByteString(hooks.slot3_settings)}, {"enable", hooks.slot3_enable}, {"result", hooks.slot3_result}}},
          {"slot4", hooks.slot4},
          {"socket_links",
           {{"count", hooks.socket_link_count}, {"entries", ByteString(hooks.socket_links)}, {"result", hooks.socket_links_result}}},
          {"slot6", {{"settings", ByteString(hooks.slot6_settings)}, {"result", hooks.slot6_result}}},
          {"iio_config",
           {{"status", hooks.iio_config_status}, {"status_name", StatusName(hooks.iio_config_status)}, {"calls", hooks.iio_config_calls}}}};
}

json RiserCallsMember(const SiliconRun& silicon) {
  json calls = json::array();
  for (const RiserCall& call : silicon.riser_calls) {
    json entry = {{"operation", call.operation}};
    // The two shapes of a riser call: "adjust" carries six copied values, reported as three pairs,
    // and other operations carry slot records.
    if (call.operation == "adjust") {
      entry["copies"] = {{"group0", {call.copies[0], call.copies[1]}},
                         {"group1", {call.copies[2], call.copies[3]}},
                         {"group2", {call.copies[4], call.copies[5]}}};
    } else {
      // Reported as a boolean: true when the recorded value is zero.
      entry["zero_arguments"] = call.zeros == 0;
      json slots = json::array();
      for (const RISER_SLOT_RECORD& slot : call.slots) {
        slots.push_back({{"tag", slot.Tag}, {"number", slot.Number}, {"location", slot.Location}, {"value", slot.Value}});
      }
      entry["slots"] = slots;
    }
    calls.push_back(entry);
  }
  return calls;
}

// Lists the HOBs with their header fields and the bytes after the header. `length` in the output
// is the header's own, rounded length, while the data is cut to what the creator requested.
json HobsMember(const PeiCore& pei) {
  json hobs = json::array();
  for (const EFI_HOB_GENERIC_HEADER* hob : pei.CreatedHobs()) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(hob);
    // The data its creator asked room for; the rounding to 8 bytes is the core's.
    const size_t length = pei.RequestedLength(hob);
    json entry = {{"type", hob->HobType}, {"length", hob->HobLength}};
    size_t data = sizeof(EFI_HOB_GENERIC_HEADER);
    // The requested length must hold the whole GUID before it is read; a shorter HOB of this type
    // is listed without a guid, and its bytes stay in the data.
    if (hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION && length >= sizeof(EFI_HOB_GENERIC_HEADER) + sizeof(EFI_GUID)) {
      EFI_GUID guid;
      // Copied out because the byte pointer carries no alignment promise for EFI_GUID.
      std::memcpy(&guid, bytes + sizeof(EFI_HOB_GENERIC_HEADER), sizeof guid);
      entry.update(GuidMember(guid));
      data += sizeof(EFI_GUID);
    }
    // The min keeps the unsigned subtraction from wrapping when fewer bytes were requested than
    // are skipped. A GUID HOB requested at 30 bytes skips 8 + 16 = 24 and shows 6, though its
    // header says 32.
    entry["data"] = ByteString(std::span(bytes + data, length - std::min(length, data)));
    hobs.push_back(entry);
  }
  return hobs;
}

std::string Join(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
  return joined;
}

// Codes are separated by single spaces and printed in decimal, so an unset code shows as 255.
std::string CodesText(const json& codes) {
  std::string text;
  for (const json& code : codes) text += (text.empty() ? "" : " ") + std::to_string(code.get<unsigned>());
  return text;
}

}  // namespace

json PeiMember(const BoardDescription& board, const Machine& machine, const PeiModuleRun& run) {
  const PeiCore& pei = machine.Pei();
  const SiliconRun& silicon = machine.Silicon().Result();
  json member = {{"started", run.started}};
  // A module that did not start leaves this one member; RenderPei tests it before reading the
  // others.
  if (!run.started) return member;
  member["entry"] = {{"status", run.entry_status}, {"status_name", StatusName(run.entry_status)}};

  json cmos_writes = json::array();
  for (const CmosWrite& write : machine.CmosBank().Writes()) cmos_writes.push_back({{"register", write.index}, {"value", write.value}});
  member["cmos_writes"] = cmos_writes;

  json ppis = json::array();
  for (const PpiInstallation& installation : pei.Installations()) {
    json entry = GuidMember(installation.guid);
    // RenderPei compares this text with kName to pick out the module's own PPIs, so the last case
    // must stay that same constant.
    entry["installed_by"] = installation.source == PpiSource::Core       ? "PEI core"
                            : installation.source == PpiSource::Platform ? "platform"
                                                                         : PeiModuleImage::kName;
    ppis.push_back(entry);
  }
  member["ppis"] = ppis;

  json faults = json::array();
  // A fault counts as fired once its service has been called often enough: one set for call 3
  // stays unfired after 2 calls and is fired from the third on.
  for (const PeiFault& fault : board.boot.pei_faults) {
    faults.push_back({{"service", PeiServiceName(fault.service)},
                      {"call", fault.call},
                      {"status", fault.status},
                      {"status_name", StatusName(fault.status)},
                      {"fired", pei.ServiceCalls(fault.service) >= fault.call}});
  }
  member["faults"] = faults;
  // Absent results are written as null here and below, not left out, because RenderPei looks the
  // members up without checking that they exist.
  if (const auto buffer = PeiModuleImage::ModuleBuffer()) {
    member["module_buffer"] = {{"address", buffer->first}, {"size", buffer->second}};
  } else {
    member["module_buffer"] = nullptr;
  }
  json pages = json::array();
  for (const PageAllocation& allocation : pei.PageAllocations()) {
    // Keeps the allocations attributed to the firmware; those from other sources are not listed.
    if (allocation.source != PpiSource::Firmware) continue;
    pages.push_back({{"address", allocation.address},
                     {"pages", allocation.pages},
                     {"memory_type", allocation.type},
                     {"memory_type_name", MemoryTypeName(allocation.type)}});
  }
  member["page_allocations"] = pages;

  json notifications = json::array();
  for (const PeiNotifyRun& notify : pei.NotifyRuns()) {
    json entry = GuidMember(notify.guid);
    entry["notify"] = PeiModuleImage::NotifyFunctionName(notify.notify);
    entry["dispatch"] = notify.dispatch;
    notifications.push_back(entry);
  }
  member["notifications"] = notifications;

  member["hook_table_found"] = silicon.hook_table_found;
  member["hooks"] = HooksMember(silicon);
  // Both states are kept so that the text can show what the hooks changed.
  member["split_codes"] = {{"before", SplitCodesMember(silicon.before)}, {"after", SplitCodesMember(silicon.after)}};
  member["split_links"] = {{"before", SplitLinksMember(silicon.before)}, {"after", SplitLinksMember(silicon.after)}};
  member["riser_calls"] = RiserCallsMember(silicon);
  // The optional is tested, not its value, so flags of 0 are reported as 0 and not as null.
  member["board_flags"] = silicon.board_flags ? json(*silicon.board_flags) : json(nullptr);
  member["hobs"] = HobsMember(pei);
  member["host_data"] = silicon.host_data_address ? json{{"address", *silicon.host_data_address}} : json(nullptr);
  return member;
}

// The report is const, and operator[] on a const JSON object neither inserts nor checks a missing
// key, so the members read here must be present.
void RenderPei(std::ostringstream& out, const json& report, bool verbose) {
  const json& pei = report["pei"];
  out << "\nPEI  BoardHooksPei";
  // Stops before the members that PeiMember leaves out for a module that was not started.
  if (!pei.at("started").get<bool>()) {
    out << ": not started\n";
    return;
  }
  out << ": entry " << StatusText(pei["entry"]["status"].get<EFI_STATUS>()) << "  (" << PhaseDuration(report["time"], "PEI")
      << " modelled)\n";
  std::vector<std::string> installed;
  for (const json& ppi : pei["ppis"]) {
    // PPIs from the core and the platform stay in the JSON but are not credited to the module in
    // the text.
    if (ppi["installed_by"] == PeiModuleImage::kName) installed.push_back(ppi["name"].get<std::string>());
  }
  std::vector<std::string> ran;
  for (const json& run : pei["notifications"]) ran.push_back(run["notify"].get<std::string>());
  // The installed PPIs go into the lead text and the notify functions form the wrapped list;
  // either one has a placeholder when empty.
  out << WrappedList("  installed " + (installed.empty() ? std::string("no PPI") : Join(installed)) + "; ran",
                     ran.empty() ? std::vector<std::string>{"no notification"} : ran, 4);
  const std::vector<std::string> bmc = BmcMessagesOf(report, "PEI");
  out << WrappedList("  BMC:", bmc.empty() ? std::vector<std::string>{"none"} : bmc, 4);
  // A note, not an early return: the split codes below are still printed, before and after.
  if (!pei["hook_table_found"].get<bool>()) {
    out << "  PeiBoardHookTable NOT found by the silicon initialisation: split codes left as they were\n";
  }
  if (!pei["riser_calls"].empty()) out << "  riser PPI: " << pei["riser_calls"].size() << " calls\n";
  out << "  IIO split codes (groups 0 to 4):";
  for (const char* socket : kSocketNames) {
    // Compares pointers, not text. That works because the loop variable is copied from the same
    // array, and it gives the first socket a space and later ones a comma.
    out << (socket == kSocketNames[0] ? " " : ", ") << socket << " " << CodesText(pei["split_codes"]["before"][socket]) << " -> "
        << CodesText(pei["split_codes"]["after"][socket]);
  }
  out << "\n  IIO links after:";
  for (const char* socket : kSocketNames) {
    std::string links;
    for (const json& link : pei["split_links"]["after"][socket]) links += " " + link.get<std::string>();
    out << (socket == kSocketNames[0] ? " " : ", ") << socket << links;
  }
  std::vector<std::string> writes;
  for (const json& write : pei["cmos_writes"]) {
    writes.push_back(Hex(write["register"].get<uint64_t>(), 2) + " <- " + Hex(write["value"].get<uint64_t>(), 2));
  }
  out << "\n  CMOS writes: " << (writes.empty() ? "none" : Join(writes)) << "; board flags " << (pei["board_flags"].is_null() ? "none (no BoardFlagsHob)" : Hex(pei["board_flags"].get<uint64_t>(), 2))
      << "; slot tokens";
  for (unsigned token : kSlotLocationTokens) {
    // A token whose value is not a number, such as null, prints as "?".
    const json& value = report["tokens"][std::to_string(token)];
    out << " " << token << "=" << (value.is_number() ? Hex(value.get<uint64_t>(), 8) : "?");
  }
  std::string buffer_type;
  // Finds the buffer's memory type by matching its address against the firmware's page
  // allocations. Without a match the type stays empty and the text gives size and address alone.
  for (const json& allocation : pei["page_allocations"]) {
    if (!pei["module_buffer"].is_null() && allocation["address"] == pei["module_buffer"]["address"]) {
      buffer_type = " (" + allocation["memory_type_name"].get<std::string>() + ")";
    }
  }
  // The shift by 10 turns bytes into whole KiB, rounding down: 65536 prints as 64 KiB.
  out << "\n  module buffer "
      << (pei["module_buffer"].is_null() ? "not reserved"
                                         : std::to_string(pei["module_buffer"]["size"].get<uint64_t>() >> 10) + " KiB at " +
                                               Hex(pei["module_buffer"]["address"].get<uint64_t>(), 8) + buffer_type)
      << "; " << Counted(pei["hobs"].size(), "HOB") << "; host data record "
      << (pei["host_data"].is_null() ? "none" : "at " + Hex(pei["host_data"]["address"].get<uint64_t>(), 8)) << "\n";
  // A fault that did not fire is still listed with a note, so that a run in which it had no effect
  // is not mistaken for one that withstood it.
  for (const json& fault : pei["faults"]) {
    out << "  injected fault: " << fault["service"].get<std::string>() << " call " << fault["call"] << " fails with "
        << StatusText(fault["status"].get<EFI_STATUS>()) << (fault["fired"].get<bool>() ? "" : " (never reached)") << "\n";
  }
  RenderRegisterAccesses(out, report["silicon"]["register_accesses"], verbose);
}

}  // namespace sim
