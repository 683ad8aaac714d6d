/*
 * Renders the tabular sections of the boot report page, together with small row and formatting
 * helpers. Each section function opens a section with a fixed id and a heading, reads its part of
 * the report, writes a table or a note saying why there is none, and closes the section on every
 * path. Nothing is kept between calls except the text in the writer. Most fields are read through
 * helpers that turn a missing member into 0 or an empty value, so gaps in a report show up as
 * blank or zero cells.
 */
#include <cstdio>
#include <string>

#include "boot/text_layout.h"
#include "report/html_parts.h"
#include "report/json_fields.h"
#include "util/hex.h"
#include "util/dump_json.h"

namespace sim::html {

void HeaderRow(HtmlWriter& out, std::initializer_list<const char*> names) {
  out.Open("tr");
  for (const char* name : names) out.Element("th", name);
  out.Close("tr");
}

// The cell count is not checked against the HeaderRow above it, so a column added to one must be
// added to the other. Element escapes each cell, so callers pass plain text.
void Row(HtmlWriter& out, std::initializer_list<std::string> cells) {
  out.Open("tr");
  for (const std::string& cell : cells) out.Element("td", cell);
  out.Close("tr");
}

namespace {

using nlohmann::json;
using report_fields::List;
using report_fields::Object;
using report_fields::String;
using report_fields::Unsigned;

// The FADT's flags with the names of those set.
std::string FadtFlags(const json& flags, const json& names) {
  // A value that is not an unsigned number, including the null FadtTable passes for a missing
  // member, gives the fixed text and leaves the names unused. Otherwise 1025 with the single name
  // "A" gives "0x00000401: A".
  if (!flags.is_number_unsigned()) return "none (the FADT is too short)";
  std::string text = Hex(flags.get<uint64_t>(), 8) + ":";
  if (names.is_array()) {
    for (const json& name : names) text += " " + (name.is_string() ? name.get<std::string>() : DumpJson(name));
  }
  return text;
}

}  // namespace

// Picks the largest unit that the value reaches at least once: 999 prints as "999 ns", 1500 as
// "1.5 us" and 2500000 as "2.500 ms". Even the largest 64-bit count needs under 20 characters,
// well within the buffer.
std::string Duration(uint64_t nanoseconds) {
  char text[48];
  if (nanoseconds >= 1000000000) {
    std::snprintf(text, sizeof(text), "%.3f s", static_cast<double>(nanoseconds) / 1e9);
  } else if (nanoseconds >= 1000000) {
    std::snprintf(text, sizeof(text), "%.3f ms", static_cast<double>(nanoseconds) / 1e6);
  } else if (nanoseconds >= 1000) {
    std::snprintf(text, sizeof(text), "%.1f us", static_cast<double>(nanoseconds) / 1e3);
  } else {
    std::snprintf(text, sizeof(text), "%llu ns", static_cast<unsigned long long>(nanoseconds));
  }
  return text;
}

// Drops the PCI domain only when it is zero: "0000:19:00.0" becomes "19:00.0", while
// "0001:19:00.0" stays whole so that it remains distinct.
std::string ShortBdf(const std::string& bdf) { return bdf.rfind("0000:", 0) == 0 ? bdf.substr(5) : bdf; }

void BmcTable(HtmlWriter& out, const json& report) {
  out.Open("section", {{"id", "bmc"}}).Element("h2", "BMC conversation");
  const json messages = List(Object(report, "bmc"), "messages");
  if (messages.empty()) {
    // An empty list has two readings, told apart by "present"; a report without that member counts
    // as a board with no BMC. Object guarantees the JSON object that value() requires.
    out.Element("p", Object(report, "bmc").value("present", false) ? "no message was sent" : "the board has no BMC",
                {{"class", "note"}});
    // The section is closed before leaving, or the following sections would nest inside it. The
    // cast drops the writer reference that Close returns, since this function returns void.
    return void(out.Close("section"));
  }
  out.Open("table", {{"class", "bmc"}});
  HeaderRow(out, {"#", "phase", "function", "virtual time (us)", "modelled time (us)", "message", "netfn", "cmd", "data",
                  "completion", "response"});
  size_t index = 0;
  for (const json& message : messages) {
    out.Open("tr", {{"class", "bmc-message"}});
    const uint64_t completion = Unsigned(message, "completion");
    // The cells must follow the order of the header names. All of them have to be std::string,
    // because the loop deduces one element type for the braced list. The completion name is added
    // only for a non-zero code; zero shows as "0x00" alone.
    for (const std::string& cell :
         {std::to_string(++index), String(message, "phase"), String(message, "function"),
          std::to_string(Unsigned(message, "time_us")), Microseconds(Unsigned(message, "at_ns")), String(message, "name"),
          Hex(Unsigned(message, "netfn"), 2), Hex(Unsigned(message, "cmd"), 2), String(message, "data"),
          Hex(completion, 2) + (completion != 0 ? " " + String(message, "completion_name") : ""), String(message, "response")}) {
      out.Element("td", cell);
    }
    out.Close("tr");
  }
  out.Close("table").Close("section");
}

void SetupTables(HtmlWriter& out, const json& report) {
  out.Open("section", {{"id", "setup"}}).Element("h2", "Setup questions");
  const json& setup = Object(report, "setup");
  if (!setup.is_object() || setup.empty()) {
    out.Element("p", "no form set was adjusted", {{"class", "note"}});
    return void(out.Close("section"));
  }
  out.Open("table");
  HeaderRow(out, {"form set", "hidden", "labelled", "not in the form set"});
  for (const auto& [form_set, adjusted] : setup.items()) {
    // Labels are joined with "; " because a label may itself contain blanks, as in 12 "Port A"; 13
    // "Port B". The two question lists are joined with single blanks.
    std::string hidden, labels, unknown;
    for (const json& question : List(adjusted, "hidden")) hidden += (hidden.empty() ? "" : " ") + DumpJson(question);
    const json labelled = Object(adjusted, "labels");
    for (const auto& [question, label] : labelled.items()) {
      labels += (labels.empty() ? "" : "; ") + question + " \"" + (label.is_string() ? label.get<std::string>() : DumpJson(label)) + "\"";
    }
    for (const json& question : List(adjusted, "unknown")) unknown += (unknown.empty() ? "" : " ") + DumpJson(question);
    Row(out, {form_set, hidden, labels, unknown});
  }
  out.Close("table").Close("section");
}

void SmbiosTable(HtmlWriter& out, const json& report) {
  const json& smbios = Object(report, "smbios");
  out.Open("section", {{"id", "smbios"}}).Element("h2", "SMBIOS");
  // Checked before the counts are read: without a DXE run, a record count of 0 would look like a
  // result.
  if (!Object(report, "dxe").value("started", false)) {
    out.Element("p", "The DXE driver never ran: nothing was pruned.", {{"class", "note"}});
    out.Close("section");
    return;
  }
  out.Element("p", std::to_string(Unsigned(smbios, "records")) + " records remain", {{"class", "note"}});
  out.Open("table");
  HeaderRow(out, {"order", "deleted record", "type", "what it held"});
  size_t order = 0;
  for (const json& record : List(smbios, "deleted_records")) {
    // The lead-in text is added only while the cell is still empty. With no designation, handles
    // 41 and 42 give "additional information for 0x0029, 0x002A". An entry that is not an unsigned
    // number prints as 0x0000.
    std::string held;
    if (const std::string designation = String(record, "designation"); !designation.empty()) held = "slot \"" + designation + "\"";
    for (const json& handle : List(record, "refers_to")) {
      held += (held.empty() ? "additional information for " : ", ") + Hex(handle.is_number_unsigned() ? handle.get<uint64_t>() : 0, 4);
    }
    Row(out, {std::to_string(++order), Hex(Unsigned(record, "handle"), 4), std::to_string(Unsigned(record, "type")), held});
  }
  out.Close("table");
  const json dangling = List(smbios, "dangling_references");
  if (!dangling.empty()) {
    out.Element("h3", "Records left referring to a deleted handle");
    out.Open("table");
    HeaderRow(out, {"record", "refers to"});
    for (const json& reference : dangling) Row(out, {Hex(Unsigned(reference, "handle"), 4), Hex(Unsigned(reference, "refers_to"), 4)});
    out.Close("table");
  }
  out.Close("section");
}

void FadtTable(HtmlWriter& out, const json& report) {
  out.Open("section", {{"id", "fadt"}}).Element("h2", "FADT");
  const json fadts = List(Object(report, "acpi"), "fadt");
  if (fadts.empty()) {
    out.Element("p", "no FADT was patched", {{"class", "note"}});
    return void(out.Close("section"));
  }
  out.Open("table");
  HeaderRow(out, {"address", "flags before", "flags after", "checksum before", "checksum after"});
  for (const json& fadt : fadts) {
    // The value() calls below throw on anything but a JSON object, so other entries are skipped.
    if (!fadt.is_object()) continue;
    // Fetched and compared as JSON instead of converted to bool, so a member of another type
    // counts as a wrong checksum and does not throw. A missing member counts as wrong too.
    const bool checksum_ok = fadt.value("checksum_ok", json(false)) == json(true);
    Row(out, {Hex(Unsigned(fadt, "address"), 8), FadtFlags(fadt.value("flags_before", json()), fadt.value("flags_before_names", json())),
              FadtFlags(fadt.value("flags_after", json()), fadt.value("flags_after_names", json())),
              Hex(Unsigned(fadt, "checksum_before"), 2), Hex(Unsigned(fadt, "checksum_after"), 2) + (checksum_ok ? " ok" : " WRONG")});
  }
  out.Close("table").Close("section");
}

void LanTable(HtmlWriter& out, const json& report) {
  out.Open("section", {{"id", "lan"}}).Element("h2", "Onboard LAN MAC addresses");
  const json& lan = Object(report, "lan");
  // The presence of "primary" is what tells that the hook ran, even if it holds no MAC; the
  // primary cell is then blank.
  if (!lan.is_object() || !lan.contains("primary")) {
    out.Element("p", "the hook was not called", {{"class", "note"}});
    return void(out.Close("section"));
  }
  out.Open("table");
  HeaderRow(out, {"record", "MAC"});
  Row(out, {"primary", String(Object(lan, "primary"), "mac")});
  for (const json& mac : List(Object(lan, "secondary"), "macs")) {
    Row(out, {"secondary", mac.is_string() ? mac.get<std::string>() : DumpJson(mac)});
  }
  out.Close("table").Close("section");
}

void SmmTable(HtmlWriter& out, const json& report) {
  out.Open("section", {{"id", "smm"}}).Element("h2", "SMM handlers");
  const json handlers = List(Object(report, "smm"), "handlers");
  if (handlers.empty()) {
    out.Element("p", "no handler was registered", {{"class", "note"}});
    return void(out.Close("section"));
  }
  out.Open("table");
  HeaderRow(out, {"dispatcher", "context", "handler"});
  for (const json& handler : handlers) Row(out, {String(handler, "dispatcher"), String(handler, "context"), String(handler, "handler")});
  out.Close("table").Close("section");
}

void ProblemTables(HtmlWriter& out, const json& report) {
  out.Open("section", {{"id", "problems"}}).Element("h2", "Simulator errors and accesses to nothing");
  const json errors = List(report, "simulator_errors");
  if (errors.empty()) {
    out.Element("p", "Simulator errors: none", {{"class", "note"}});
  } else {
    out.Open("table", {{"class", "errors"}});
    HeaderRow(out, {"component", "message"});
    for (const json& error : errors) Row(out, {String(error, "component"), String(error, "message")});
    out.Close("table");
  }
  const json& unclaimed = Object(report, "unclaimed_accesses");
  out.Element("p", "Accesses to nothing: " + std::to_string(Unsigned(unclaimed, "memory_reads")) + " memory reads, " +
                       std::to_string(Unsigned(unclaimed, "memory_writes")) + " memory writes, " +
                       std::to_string(Unsigned(unclaimed, "io_reads")) + " I/O reads, " +
                       std::to_string(Unsigned(unclaimed, "io_writes")) + " I/O writes",
              {{"class", "note"}});
  // The totals above come from their own members, not from the length of this list, so they are
  // shown even when it is empty.
  const json first = List(unclaimed, "first");
  if (!first.empty()) {
    out.Open("table");
    HeaderRow(out, {"access", "address", "width"});
    for (const json& access : first) {
      Row(out, {String(access, "kind"), Hex(Unsigned(access, "address")), std::to_string(Unsigned(access, "width")) + " bits"});
    }
    out.Close("table");
  }
  out.Close("section");
}

}  // namespace sim::html
