/*
 * Turns boot reports held as JSON into complete HTML pages, one for a single boot and one
 * comparing two. Each page appends to an HtmlWriter of its own, so the order of the calls is the
 * order on the page. The single page hands the report to one section function after another. The
 * comparison first turns the differences into a set of row keys, then draws both reports against
 * it, which works only while keys and rows are spelled alike.
 */
#include "report/html_report.h"

#include <map>
#include <optional>
#include <set>
#include <string>

#include "boot/board_names.h"
#include "boot/report_diff.h"
#include "report/html_parts.h"
#include "report/html_writer.h"
#include "report/json_fields.h"
#include "util/hex.h"
#include "util/dump_json.h"

namespace sim {
namespace {

using nlohmann::json;
using report_fields::List;
using report_fields::Object;
using report_fields::String;
using report_fields::Unsigned;

// Nothing may be fetched: no script, no font, no image from anywhere; only the page's own styles
// and inline SVG.
constexpr const char* kContentSecurityPolicy = "default-src 'none'; style-src 'unsafe-inline'; img-src data:";

// The selectors match class names and data attributes in the markup, such as "differs" on a row of
// DiffSide, so a rename has to happen on both sides. The part rules repeat one colour because SVG
// shapes take fill and HTML elements take background.
constexpr const char* kStyle = R"(
body{font:14px/1.4 system-ui,sans-serif;margin:1.5em auto;max-width:1100px;color:#1d2330;padding:0 1em}
h1{font-size:1.5em;margin:0}h2{font-size:1.15em;border-bottom:1px solid #ccd;margin-top:1.6em}h3{font-size:1em}
.note{color:#556}.result-ok{color:#17692c;font-weight:600}.result-halt{color:#b00020;font-weight:600}
pre.halt{background:#fde8ea;border-left:4px solid #b00020;padding:.5em;white-space:pre-wrap}
table{border-collapse:collapse;margin:.4em 0}td,th{border:1px solid #d5d8e0;padding:2px 8px;text-align:left;vertical-align:top}
th{background:#eef0f5}tr.differs td{background:#fff1c2}
svg.figure{width:100%;height:auto;font-size:11px}svg text{fill:#1d2330}
rect.band{opacity:.35}rect.span{stroke:#1d2330;stroke-width:.3}rect.stall{fill:#b00020;opacity:.6}rect.bmc-mark{fill:#0b57d0}
.phase-0{fill:#6a8caf}.phase-1{fill:#8fb36b}.phase-2{fill:#b38f6b}.phase-3{fill:#c3a93a}.phase-4{fill:#9c6bb3}.phase-5{fill:#999}
.part-config,.key.part-config{fill:#3b6ea8;background:#3b6ea8}.part-mmio,.key.part-mmio{fill:#6aa84f;background:#6aa84f}
.part-memory,.key.part-memory{fill:#a8a23b;background:#a8a23b}.part-port,.key.part-port{fill:#a85d3b;background:#a85d3b}
.part-bmc,.key.part-bmc{fill:#0b57d0;background:#0b57d0}.part-stall,.key.part-stall{fill:#b00020;background:#b00020}.axis-break{stroke:#fff;stroke-width:2.5;fill:none}.on-stall{fill:#fff}
.key{color:#fff;padding:1px 6px;margin-right:6px;border-radius:3px}
rect.ebda-area{fill:#e6e9f0;stroke:#99a}rect.ebda-table{fill:#c3a93a}rect.ebda-block{fill:#3b6ea8}
details.pci-function summary{cursor:pointer}ul{list-style:none;padding-left:1.4em;margin:0}
.bdf{font-family:monospace;font-weight:600}.device-name{color:#556;margin-right:4px}.badge{display:inline-block;background:#e7ecf7;border:1px solid #b8c3dc;border-radius:8px;padding:0 6px;margin-left:4px;font-size:12px}
.badge[data-badge="changed"],.badge[data-badge="quiesced"]{background:#fff1c2;border-color:#d8c27a}
.badge[data-badge="slot powered off"]{background:#fde8ea;border-color:#e3a3ab}
.columns{display:grid;grid-template-columns:1fr 1fr;gap:1.5em}
.dimm-map{display:flex;flex-wrap:wrap;gap:1em}td.dimm{background:#eef6ea}td.absent{background:#eee;color:#888}
td.located{outline:2px solid #0b57d0}.locate-mark{font-family:monospace;color:#0b57d0}.dimm-label{font-family:monospace}
)";

// Leaves body and html open for the caller to close. The policy is written ahead of the style
// element because a policy in a meta element governs only what follows it.
void Begin(HtmlWriter& out, const std::string& title) {
  out.Raw("<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">");
  out.Open("meta", {{"http-equiv", "Content-Security-Policy"}, {"content", kContentSecurityPolicy}});
  out.Raw("<meta name=\"viewport\" content=\"width=device-width\">");
  // The title is escaped since it carries board names. The style sheet must go out raw: browsers
  // decode no entities inside a style element, so escaped quotes would break the badge selectors.
  out.Element("title", title).Raw("<style>").Raw(kStyle).Raw("</style></head><body>");
}

void Header(HtmlWriter& out, const json& report) {
  out.Open("header").Element("h1", "Board " + String(report, "board"));
  if (const std::string description = String(report, "description"); !description.empty()) {
    out.Element("p", description, {{"class", "note"}});
  }
  // A missing halt reads as an empty object, so a boot counts as completed unless the report holds
  // a halt with members.
  const json& halt = Object(report, "halt");
  if (!halt.empty()) {
    out.Element("p", "Result: the firmware halted in " + String(halt, "module"), {{"class", "result-halt"}});
    out.Element("pre", String(halt, "message"), {{"class", "halt"}});
  } else {
    out.Element("p", "Result: boot completed", {{"class", "result-ok"}});
  }
  // Duration takes nanoseconds, so the two microsecond members are scaled first: a stall_us of
  // 2500 becomes 2500000 and prints as "2.500 ms". The virtual clock stays in microseconds.
  const json& time = Object(report, "time");
  out.Element("p", "Modelled time on the real board: " + html::Duration(Unsigned(time, "modelled_ns")) + " (stalls " +
                       html::Duration(Unsigned(time, "stall_us") * 1000) + ", BMC " +
                       html::Duration(Unsigned(time, "ipmi_us") * 1000) + "); virtual clock at the end " +
                       std::to_string(Unsigned(time, "virtual_us")) + " us");
  const json errors = List(report, "simulator_errors");
  if (!errors.empty()) {
    out.Element("p", std::to_string(errors.size()) + " simulator errors: see the last section", {{"class", "result-halt"}});
  }
  out.Close("header");
}

}  // namespace

std::string HtmlReportPage(const json& report) {
  HtmlWriter out;
  Begin(out, "boardsim: " + String(report, "board"));
  Header(out, report);
  // The sections in the text report's order: the boot phase by phase, then the time budget.
  html::Timeline(out, report);
  html::PeiSection(out, report);
  html::SiliconSection(out, report);
  html::DxeSection(out, report);
  html::SetupTables(out, report);
  html::SmbiosTable(out, report);
  html::EbdaMap(out, report);
  html::LanTable(out, report);
  html::SmmTable(out, report);
  html::BmcTable(out, report);
  html::PciHierarchy(out, report);
  html::FadtTable(out, report);
  html::TokenTable(out, report);
  html::TimeBudget(out, report);
  html::DimmMap(out, report);
  html::BootSteps(out, report);
  html::ProblemTables(out, report);
  out.Raw("</body></html>\n");
  return out.Document();
}

namespace {

// Accepts plain decimal digits only, with no sign, blank or prefix. The bound of nine digits keeps
// std::stoul from throwing, as 999999999 fits even a 32-bit unsigned long.
std::optional<unsigned long> TokenNumber(const std::string& text) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoul(text);
}

// A token's value as `boot --verbose` lists it: a number in decimal and hex, bytes in brackets.
std::string TokenValueText(const json& value) {
  if (value.is_string()) return "[" + value.get<std::string>() + "]";
  return DiffValueText(value);
}

// One side of the diff page: the members `boardsim diff` compares, one row per key, the keys that
// differ marked.
void DiffSide(HtmlWriter& out, const json& report, const std::set<std::string>& differing) {
  // The key name is only displayed. It takes no part in the lookup or in data-key, so a named
  // token still matches by its number alone.
  const auto row = [&](const std::string& member, const std::string& key, const std::string& value,
                       const std::string& key_name = "") {
    // A row is marked when its own key is in the set, or when its member is there with an empty
    // key: the entry "tokens " marks every token row.
    out.Open("tr", {{"class", differing.count(member + " " + key) != 0 || differing.count(member + " ") != 0 ? "differs" : "same"},
                    {"data-member", member},
                    {"data-key", key}});
    out.Element("td", member).Element("td", key + key_name).Element("td", value).Close("tr");
  };
  out.Open("div");
  Header(out, report);
  out.Open("table", {{"class", "diff-side"}}).Raw("<tr><th>member</th><th>key</th><th>value</th></tr>");
  // Tokens in number order, named and in hex as `boot --verbose` lists them.
  std::map<unsigned long, std::pair<std::string, const json*>> tokens;
  // JSON object keys are text and sort as text, "10" ahead of "9", so the map orders them by
  // value. Keys that TokenNumber turns down get no row. The stored pointers refer into the report,
  // which must stay alive and unchanged until the rows are written.
  for (const auto& [number, value] : Object(report, "tokens").items()) {
    const std::optional<unsigned long> token = TokenNumber(number);
    if (token) tokens.emplace(*token, std::make_pair(number, &value));
  }
  for (const auto& [token, entry] : tokens) {
    const std::optional<std::string> name = BoardTokenName(token);
    row("tokens", entry.first, TokenValueText(*entry.second), name ? " " + *name : "");
  }
  // Counts from 0 so that the number equals the one in a key like "messages[6].data". The BMC
  // table's own column counts from 1, so this row 6 is its message 7.
  size_t index = 0;
  for (const json& message : List(Object(report, "bmc"), "messages")) {
    row("bmc.messages", std::to_string(index++),
        Hex(Unsigned(message, "netfn"), 2) + "/" + Hex(Unsigned(message, "cmd"), 2) + " [" + String(message, "data") + "]");
  }
  for (const json& change : List(Object(report, "pci"), "changes")) {
    // One hex digit holds four bits, so a 16-bit change is padded to 4 digits. A missing width
    // gives 0, which leaves the values unpadded.
    const int digits = static_cast<int>(Unsigned(change, "width") / 4);
    // The key has to equal the difference's key character for character, hence the three digits:
    // offset 88 becomes "0x058". They cover the 4096 bytes of a PCI Express function's
    // configuration space.
    row("pci.changes", String(change, "bdf") + " " + Hex(Unsigned(change, "offset"), 3),
        String(change, "register") + " " + Hex(Unsigned(change, "before"), digits) + " -> " + Hex(Unsigned(change, "after"), digits));
  }
  out.Close("table").Close("div");
}

}  // namespace

std::string HtmlDiffPage(const json& a, const json& b, const std::vector<Difference>& differences) {
  // Each difference as the row of a side it concerns: "tokens 126", "pci.changes 0000:19:00.0 0x058",
  // and a BMC message by its index ("messages[6].data" is row "bmc.messages 6").
  std::set<std::string> differing;
  for (const Difference& difference : differences) {
    differing.insert(difference.member + " " + difference.key);
    if (difference.member == "bmc" && difference.key.rfind("messages[", 0) == 0) {
      // In "messages[12].data" the prefix takes 9 characters and the bracket closes at position
      // 11, so the two characters from 9 on give "bmc.messages 12". Several differing fields of
      // one message collapse into a single entry of the set.
      const size_t end = difference.key.find(']');
      if (end != std::string::npos) differing.insert("bmc.messages " + difference.key.substr(9, end - 9));
    }
  }
  HtmlWriter out;
  Begin(out, "boardsim diff: " + String(a, "board") + " and " + String(b, "board"));
  out.Element("h1", "Two boots: " + String(a, "board") + " and " + String(b, "board"));
  out.Element("p", differences.empty() ? "The boots agree." : std::to_string(differences.size()) + " differences.",
              {{"class", differences.empty() ? "result-ok" : "result-halt"}});
  if (!differences.empty()) {
    out.Open("table", {{"class", "differences"}}).Raw("<tr><th>member</th><th>key</th><th>A</th><th>B</th></tr>");
    for (const Difference& difference : differences) {
      out.Open("tr", {{"class", "differs"}})
          .Element("td", difference.member)
          .Element("td", difference.key + (TokenNameOf(difference) ? " " + *TokenNameOf(difference) : std::string()))
          .Element("td", DiffValueText(difference.a))
          .Element("td", DiffValueText(difference.b))
          .Close("tr");
    }
    out.Close("table");
  }
  out.Open("div", {{"class", "columns"}});
  // Both sides share one set. A key that only one report holds is marked on that side alone, since
  // the other side has no row for it.
  DiffSide(out, a, differing);
  DiffSide(out, b, differing);
  out.Close("div").Raw("</body></html>\n");
  return out.Document();
}

}  // namespace sim
