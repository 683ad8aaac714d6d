// The board's DIMM slots as a map: a table per socket, a row per channel, a cell per slot, each
// answer of the DIMM locator placed in the slot it named.
#include <map>
#include <string>
#include <vector>

#include "report/html_parts.h"
#include "report/json_fields.h"
#include "util/hex.h"

namespace sim::html {
namespace {

using nlohmann::json;
using report_fields::List;
using report_fields::Object;
using report_fields::String;
using report_fields::Unsigned;

// Lists the answers in the report's order, including those whose label matches no slot and which
// the map therefore cannot show.
void LocateAnswers(HtmlWriter& out, const json& answers) {
  out.Element("h3", "DIMM locator answers");
  out.Open("table", {{"class", "locate"}}).Raw("<tr><th>address</th><th>status</th><th>DIMM</th></tr>");
  for (const json& answer : answers) {
    out.Open("tr", {{"class", "locate-answer"}})
        .Element("td", Hex(Unsigned(answer, "address"), 8))
        .Element("td", String(answer, "status_name"))
        .Element("td", String(answer, "label"))
        .Close("tr");
  }
  out.Close("table");
}

}  // namespace

// Groups the flat DIMM list by socket and channel, then writes it as tables, looking up the
// locator's answers for a slot by its label. Labels must be spelled alike in both lists for an
// address to appear in its cell.
void DimmMap(HtmlWriter& out, const json& report) {
  const json& memory = Object(report, "memory");
  const json& dimms = List(memory, "dimms");
  out.Open("section", {{"id", "dimms"}}).Element("h2", "DIMMs");
  if (dimms.empty()) {
    out.Element("p", "the report holds no memory map", {{"class", "note"}});
    return void(out.Close("section"));
  }
  const json& answers = List(report, "locate");
  // Several addresses can fall into one DIMM, so a label leads to a list of answers. These are
  // pointers into the answers, which must outlive the map.
  std::map<std::string, std::vector<const json*>> answers_by_label;
  for (const json& answer : answers) answers_by_label[String(answer, "label")].push_back(&answer);
  out.Element("p", std::to_string(Unsigned(memory, "dimm_gib")) + " GiB a DIMM" +
                       (answers.is_array() && !answers.empty() ? "; the addresses boardsim locate asked about sit in their DIMMs"
                                                                : "; boardsim locate --html places its answers here"),
              {{"class", "note"}});
  // Sockets, then controller and channel as rows, slots as columns: the order the list holds them.
  const uint64_t slots = Unsigned(memory, "slots");
  // The maps sort sockets, and the controller and channel pairs within them, by number. The cells
  // of a row keep the list's order and carry no slot number, so a channel's entries must come in
  // slot order, absent ones included, to stand under the right heading.
  std::map<uint64_t, std::map<std::pair<uint64_t, uint64_t>, std::vector<const json*>>> layout;
  for (const json& dimm : dimms) {
    layout[Unsigned(dimm, "socket")][{Unsigned(dimm, "controller"), Unsigned(dimm, "channel")}].push_back(&dimm);
  }
  out.Open("div", {{"class", "dimm-map"}});
  for (const auto& [socket, channels] : layout) {
    out.Open("table", {{"class", "dimm-socket"}, {"data-socket", std::to_string(socket)}});
    out.Open("tr").Element("th", "socket " + std::to_string(socket));
    // Headings count from 1 although the loop counts from 0.
    for (uint64_t slot = 0; slot < slots; ++slot) out.Element("th", "slot " + std::to_string(slot + 1));
    out.Close("tr");
    for (const auto& [channel, row] : channels) {
      out.Open("tr").Element("th", "controller " + std::to_string(channel.first) + ", channel " + std::to_string(channel.second));
      for (const json* dimm : row) {
        const std::string label = String(*dimm, "label");
        // Comparing JSON values makes a missing field, or one that is not a boolean, count as
        // absent instead of throwing.
        const bool present = dimm->value("present", json(false)) == json(true);
        const auto found = answers_by_label.find(label);
        const bool asked = found != answers_by_label.end();
        // The classes add up: an empty slot that an answer names becomes "dimm absent located" and
        // gets both the grey cell and the outline.
        out.Open("td", {{"class", std::string(present ? "dimm" : "dimm absent") + (asked ? " located" : "")}, {"data-label", label}});
        out.Element("span", label, {{"class", "dimm-label"}});
        if (!present) out.Element("span", "absent", {{"class", "badge"}, {"data-badge", "absent"}});
        if (asked) {
          for (const json* answer : found->second) out.Element("div", Hex(Unsigned(*answer, "address"), 8), {{"class", "locate-mark"}});
        }
        out.Close("td");
      }
      out.Close("tr");
    }
    out.Close("table");
  }
  out.Close("div");
  if (!answers.empty()) LocateAnswers(out, answers);
  out.Close("section");
}

}  // namespace sim::html
