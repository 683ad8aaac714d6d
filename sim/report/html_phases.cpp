// The page's sections for what the text report tells phase by phase: the PEI module's work (PPIs,
// notifications, the port-split codes before and after its hook, board flags, CMOS writes, HOBs,
// riser calls), the silicon initialisation's register-access calls, the DXE driver's events and
// protocols, and the boot's steps in order.
#include <map>
#include <string>

#include "boot/board_names.h"
#include "firmware/uefi_core.h"
#include "report/html_parts.h"
#include "report/json_fields.h"
#include "util/dump_json.h"
#include "util/hex.h"

namespace sim::html {
namespace {

using nlohmann::json;
using report_fields::List;
using report_fields::Object;
using report_fields::String;
using report_fields::Unsigned;

// Joins the codes with spaces. A value that is not an unsigned number is written as 0 and not
// dropped, because a code's place in the list tells its group: 3, null, 1 gives "3 0 1".
std::string Codes(const json& codes) {
  std::string text;
  for (const json& code : codes) text += (text.empty() ? "" : " ") + std::to_string(code.is_number_unsigned() ? code.get<uint64_t>() : 0);
  return text;
}

// What the board's hook table answered the silicon initialisation, slot by slot.
void HookAnswers(HtmlWriter& out, const json& hooks) {
  // Without any recorded answers even the heading is left out. Below, a row appears only for a
  // slot the report holds something about, so a missing row differs from a slot listed as empty.
  if (hooks.empty()) return;
  out.Element("h3", "Hook table answers to the silicon initialisation");
  out.Open("table", {{"class", "hook-answers"}});
  HeaderRow(out, {"slot", "answer"});
  std::string empty;
  for (const json& slot : List(hooks, "null_slots")) empty += (empty.empty() ? "" : ", ") + DumpJson(slot);
  Row(out, {"empty slots", empty.empty() ? "none" : empty});
  // The callers must check contains() first: indexing a const JSON object with a key it lacks is
  // undefined in nlohmann::json. Anything but a boolean true is shown as FALSE.
  const auto boolean = [&](const char* slot) {
    return "returned " + std::string(hooks[slot].is_boolean() && hooks[slot].get<bool>() ? "TRUE" : "FALSE");
  };
  if (hooks.contains("slot0")) Row(out, {"0", boolean("slot0")});
  const json& slot3 = Object(hooks, "slot3");
  if (!slot3.empty()) {
    Row(out, {"3", "settings [" + String(slot3, "settings") + "], enable " + std::to_string(Unsigned(slot3, "enable")) + ", result " +
                       std::to_string(Unsigned(slot3, "result"))});
  }
  if (hooks.contains("slot4")) Row(out, {"4", boolean("slot4")});
  const json& links = Object(hooks, "socket_links");
  if (!links.empty()) {
    Row(out, {"5", std::to_string(Unsigned(links, "count")) + " socket links [" + String(links, "entries") + "], result " +
                       std::to_string(Unsigned(links, "result"))});
  }
  const json& slot6 = Object(hooks, "slot6");
  if (!slot6.empty()) Row(out, {"6", "settings [" + String(slot6, "settings") + "], result " + std::to_string(Unsigned(slot6, "result"))});
  const json& iio = Object(hooks, "iio_config");
  if (!iio.empty()) {
    Row(out, {"IIO configuration", std::to_string(Unsigned(iio, "calls")) + (Unsigned(iio, "calls") == 1 ? " call, " : " calls, the last ") +
                                           StatusText(Unsigned(iio, "status"))});
  }
  out.Close("table");
}

}  // namespace

// Writes the whole section from the "pei" object: a summary line, then warnings and injected
// faults, then the tables. The early return closes the section itself, as every path has to.
void PeiSection(HtmlWriter& out, const json& report) {
  const json& pei = Object(report, "pei");
  out.Open("section", {{"id", "pei"}}).Element("h2", "PEI: BoardHooksPei");
  // A report without "started" counts as one where the module ran; only an explicit false, or an
  // empty object, gives the note. DxeSection takes the opposite default.
  if (pei.empty() || !pei.value("started", true)) {
    out.Element("p", "The PEI module never ran.", {{"class", "note"}});
    out.Close("section");
    return;
  }
  // A missing key becomes a JSON null, and the type tests in the summary then choose the "none"
  // wording. Flags of 0 are still a number and are printed as one, so no flags set and no flags
  // reported look different.
  const json& flags = pei.contains("board_flags") ? pei["board_flags"] : json();
  const json& buffer = pei.contains("module_buffer") ? pei["module_buffer"] : json();
  const json& host = pei.contains("host_data") ? pei["host_data"] : json();
  // The buffer's size is shown in whole KiB by shifting out ten bits: 65536 bytes reads as 64 KiB,
  // and a remainder is dropped.
  out.Element("p",
              "entry " + StatusText(Unsigned(Object(pei, "entry"), "status")) + "; board flags " +
                  (flags.is_number_unsigned() ? Hex(flags.get<uint64_t>(), 2) : std::string("none (no BoardFlagsHob)")) +
                  "; module buffer " +
                  (buffer.is_object() ? std::to_string(Unsigned(buffer, "size") >> 10) + " KiB at " + Hex(Unsigned(buffer, "address"), 8)
                                      : std::string("not reserved")) +
                  "; host data record " + (host.is_object() ? "at " + Hex(Unsigned(host, "address"), 8) : std::string("none")),
              {{"class", "note"}});
  // The default of true means the warning needs an explicit false; a report that says nothing
  // about the hook table is not reported as a failure.
  if (!pei.value("hook_table_found", true)) {
    out.Element("p", "PeiBoardHookTable NOT found by the silicon initialisation: split codes left as they were", {{"class", "warn"}});
  }
  for (const json& fault : List(pei, "faults")) {
    // A fault is set for a given call of a service, so it may never take effect. Unless the report
    // marks it as fired, the line says that the boot did not get that far.
    out.Element("p", "injected fault: " + String(fault, "service") + " call " + std::to_string(Unsigned(fault, "call")) +
                         " fails with " + StatusText(Unsigned(fault, "status")) + (fault.value("fired", false) ? "" : " (never reached)"),
                {{"class", "note"}});
  }
  out.Element("h3", "PPIs installed");
  out.Open("table");
  HeaderRow(out, {"PPI", "GUID", "installed by"});
  for (const json& ppi : List(pei, "ppis")) Row(out, {String(ppi, "name"), String(ppi, "guid"), String(ppi, "installed_by")});
  out.Close("table");
  out.Element("h3", "Notifications");
  out.Open("table");
  HeaderRow(out, {"on", "callback"});
  for (const json& notification : List(pei, "notifications")) Row(out, {String(notification, "name"), String(notification, "notify")});
  out.Close("table");
  const json& codes = Object(pei, "split_codes");
  out.Element("h3", "IIO port-split codes (groups 0 to 4)");
  out.Open("table", {{"class", "split-codes"}});
  const json& links = Object(pei, "split_links");
  HeaderRow(out, {"socket", "before the hook", "after", "links after"});
  // Each row gathers one socket from three separate places under the same key: the codes before,
  // the codes after and the links after. The sockets are fixed here, so a further socket in the
  // report needs its key added to this list.
  for (const char* socket : {"socket0", "socket1"}) {
    std::string after;
    for (const json& link : List(Object(links, "after"), socket)) after += (after.empty() ? "" : " ") + (link.is_string() ? link.get<std::string>() : DumpJson(link));
    Row(out, {socket, Codes(List(Object(codes, "before"), socket)), Codes(List(Object(codes, "after"), socket)), after});
  }
  out.Close("table");
  HookAnswers(out, Object(pei, "hooks"));
  out.Element("h3", "CMOS writes, HOBs and riser calls");
  out.Open("table");
  HeaderRow(out, {"what", "detail"});
  // Three lists of different shape share one table, each row's first cell naming its kind. They
  // are written one list after the other, so the rows do not show how the writes, HOBs and calls
  // followed each other in time.
  for (const json& write : List(pei, "cmos_writes")) {
    Row(out, {"CMOS write", "register " + Hex(Unsigned(write, "register"), 2) + " = " + Hex(Unsigned(write, "value"), 2)});
  }
  for (const json& hob : List(pei, "hobs")) {
    Row(out, {"HOB " + String(hob, "name"), String(hob, "guid") + ", " + std::to_string(Unsigned(hob, "length")) + " bytes, data " +
                                               String(hob, "data")});
  }
  for (const json& call : List(pei, "riser_calls")) Row(out, {"riser call", DumpJson(call)});
  out.Close("table").Close("section");
}

// Sorts the tokens by number before writing them, since as text "10" would come before "9". The
// map points at the report's values, so it must not outlive the report.
void TokenTable(HtmlWriter& out, const json& report) {
  std::map<unsigned long, const json*> ordered;  // JSON keeps keys as text; people read them in number order
  for (const auto& [number, value] : Object(report, "tokens").items()) {
    // Lets through only keys made of digits, nine at most. std::stoul would throw on text without
    // a number or on one too large, and 999,999,999 fits even a 32-bit unsigned long. Other keys
    // are left out of the table.
    if (!number.empty() && number.size() < 10 && number.find_first_not_of("0123456789") == std::string::npos) {
      ordered.emplace(std::stoul(number), &value);
    }
  }
  out.Open("section", {{"id", "tokens"}}).Element("h2", "Board configuration tokens at the end");
  out.Open("table", {{"class", "tokens"}});
  HeaderRow(out, {"token", "name", "value"});
  for (const auto& [token, value] : ordered) {
    // A token without a known name still gets its row, with the name left empty. Strings are set
    // in brackets so that an empty one can be seen, unsigned numbers are shown in hex, and
    // everything else as JSON.
    Row(out, {std::to_string(token), BoardTokenName(token).value_or(""),
              value->is_string() ? "[" + value->get<std::string>() + "]"
                                 : (value->is_number_unsigned() ? Hex(value->get<uint64_t>()) : DumpJson(*value))});
  }
  out.Close("table").Close("section");
}

// Unlike the PEI and DXE sections, this one vanishes completely when there is nothing to show, so
// a link to its id may have no target.
void SiliconSection(HtmlWriter& out, const json& report) {
  const json accesses = List(Object(report, "silicon"), "register_accesses");
  if (accesses.empty()) return;
  out.Open("section", {{"id", "silicon"}}).Element("h2", "Silicon register-access calls");
  out.Open("table", {{"class", "register-access-calls"}});
  HeaderRow(out, {"order", "operation", "record", "result", "accesses"});
  size_t order = 0;
  for (const json& call : accesses) {
    std::string record;
    for (const json& word : List(call, "record")) {
      record += (record.empty() ? "" : " ") + (word.is_number_unsigned() ? Hex(word.get<uint64_t>(), 8) : DumpJson(word));
    }
    // Stays "halted" when the call is marked so, and then no status, address or data is shown. A
    // call without the mark counts as one that returned.
    std::string result = "halted";
    if (!call.value("halted", false)) {
      result = StatusTextOfName(String(call, "status"));
      if (call.contains("address") && call["address"].is_number_unsigned()) result += " at " + Hex(call["address"].get<uint64_t>(), 8);
      if (call.contains("data")) result += ", read [" + String(call, "data") + "]";
    }
    std::string done;
    for (const json& access : List(call, "accesses")) {
      // Pads each value to its access width, four bits a digit: a 16-bit access shows 4 digits and
      // a 32-bit one 8. The accesses of one call stay in a single cell, parted by semicolons.
      done += (done.empty() ? "" : "; ") + String(access, "kind") + " " + std::to_string(Unsigned(access, "width")) + "-bit " +
              Hex(Unsigned(access, "address"), 8) + " = " + Hex(Unsigned(access, "value"), static_cast<int>(Unsigned(access, "width") / 4));
    }
    // The number is the call's place in the report's list, counted from 1; the list is not sorted
    // here, so its order carries the meaning.
    Row(out, {std::to_string(++order), String(call, "operation"), record, result, done.empty() ? "none" : done});
  }
  out.Close("table").Close("section");
}

// Mirrors the PEI section, with the entry status first and then the events and protocols.
void DxeSection(HtmlWriter& out, const json& report) {
  const json& dxe = Object(report, "dxe");
  out.Open("section", {{"id", "dxe"}}).Element("h2", "DXE: BoardHooksDxe");
  // Here "started" must be present and true for the tables to appear; a report that leaves it out
  // shows the driver as never run.
  if (dxe.empty() || !dxe.value("started", false)) {
    out.Element("p", "The DXE driver never ran.", {{"class", "note"}});
    out.Close("section");
    return;
  }
  out.Element("p", "entry " + StatusText(Unsigned(Object(dxe, "entry"), "status")), {{"class", "note"}});
  out.Element("h3", "Events armed");
  out.Open("table", {{"class", "dxe-events"}});
  HeaderRow(out, {"on", "callback", "runs"});
  for (const json& event : List(dxe, "events")) {
    const std::string group = String(event, "group");
    std::string on = group;
    // An event can be tied to a group, to protocols or to both, and all of them go into one cell.
    // The comma depends on what is already there, so an event without a group does not begin with
    // one.
    for (const json& protocol : List(event, "protocols")) on += (on.empty() ? "" : ", ") + (protocol.is_string() ? protocol.get<std::string>() : DumpJson(protocol));
    Row(out, {on, String(event, "notify"), std::to_string(Unsigned(event, "runs"))});
  }
  out.Close("table");
  out.Element("h3", "Protocols installed");
  out.Open("table");
  HeaderRow(out, {"protocol", "GUID", "handle"});
  for (const json& protocol : List(dxe, "installed_protocols")) {
    Row(out, {String(protocol, "name"), String(protocol, "guid"), String(protocol, "handle")});
  }
  out.Close("table").Close("section");
}

// Lists the steps as the report orders them, without sorting by time. The times are virtual
// microseconds, not the modelled time along the timeline's axis; the virtual times in that
// figure's hover titles are the ones to compare.
void BootSteps(HtmlWriter& out, const json& report) {
  out.Open("section", {{"id", "steps"}}).Element("h2", "Boot steps");
  out.Open("table");
  HeaderRow(out, {"virtual time", "step"});
  for (const json& step : List(report, "steps")) Row(out, {std::to_string(Unsigned(step, "time_us")) + " us", String(step, "step")});
  out.Close("table").Close("section");
}

}  // namespace sim::html
