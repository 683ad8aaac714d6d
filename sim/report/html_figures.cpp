/*
 * Turns the JSON report into the page's drawn sections: SVG figures for the timeline, the time
 * budget and the EBDA, and nested HTML details for the PCI functions. Each public function picks
 * its own part of the report and appends one section to the writer, so the order of the writer
 * calls is the order of the markup, and each Open needs its Close on every path. Each figure has
 * its own horizontal scale: the timeline asks a piecewise axis built from the spans, the time
 * budget scales to the longest work, and the EBDA map is linear in bytes. The PCI tree first
 * groups the register changes by function, then walks the hierarchy recursively. The report is
 * only read, and the writer is the only thing the sections share.
 */
#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "report/html_parts.h"
#include "boot/time_budget.h"
#include "report/json_fields.h"
#include "util/hex.h"
#include "util/dump_json.h"

namespace sim::html {
namespace {

using nlohmann::json;
using report_fields::List;
using report_fields::Object;
using report_fields::String;
using report_fields::Unsigned;

// The drawing area of the wide figures, in SVG user units (the page scales them to its width).
constexpr double kLeft = 150;
// With kLeft the drawing area ends at 970, inside the 1000-unit viewBox of the timeline and the
// EBDA map; labels of the lanes use the space left of 150.
constexpr double kWidth = 820;
// The time budget's bars start right of the longest function name.
constexpr double kBudgetLeft = 240;
// The narrowest rectangle drawn, so that a mark of almost no length can still be seen and hovered
// over. Code that places rectangles side by side must advance by at least this much too.
constexpr double kMinimumMark = 1.5;

// One decimal is enough for coordinates in a 1000-unit drawing: 334.08 becomes "334.1". SVG needs
// a point as the decimal separator, which printf takes from the current C locale.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f", value);
  return text;
}

// The title goes in as a child element, which browsers show as the hover text. The class and the
// names in data are written as they are, so callers must pass fixed text there; report text
// belongs in the title or in the data values, which are escaped. A width below kMinimumMark, zero
// included, is raised to it.
void Rect(HtmlWriter& out, double x, double y, double width, double height, const std::string& css_class,
          const std::string& title, std::initializer_list<std::pair<std::string_view, std::string>> data = {}) {
  out.Raw("<rect x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" width=\"" + Number(std::max(width, kMinimumMark)) +
          "\" height=\"" + Number(height) + "\" class=\"" + css_class + "\"");
  for (const auto& [name, value] : data) out.Raw(" " + std::string(name) + "=\"" + HtmlEscape(value) + "\"");
  out.Raw("><title>").Text(title).Raw("</title></rect>");
}

// y is the text's baseline, not its top, so a label beside a bar sits some 12 units below the
// bar's upper edge. With the anchor "end", x is the right edge of the text.
void Label(HtmlWriter& out, double x, double y, const std::string& text, const char* anchor = "start") {
  out.Raw("<text x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" text-anchor=\"" + anchor + "\">").Text(text).Raw("</text>");
}

// The phases' colours follow their order (style classes phase-0 to phase-5).
constexpr const auto& kPhases = kBootPhases;

// The result is built from the index alone, never from the report's text, so it can go unescaped
// into a class attribute. A phase that is not in kPhases gets phase-5 instead of no colour.
std::string PhaseClass(const std::string& phase) {
  for (size_t index = 0; index < kPhases.size(); ++index) {
    if (phase == kPhases[index]) return "phase-" + std::to_string(index);
  }
  return "phase-5";
}

// From the first start to the last end of the phase's spans; none when it has no span.
std::optional<std::pair<uint64_t, uint64_t>> PhaseExtent(const json& spans, const char* phase) {
  // UINT64_MAX doubles as the mark for "no span seen": the first matching span lowers it to its
  // start, and the test after the loop relies on that.
  uint64_t first = UINT64_MAX, last = 0;
  for (const json& span : spans) {
    if (String(span, "phase") != phase) continue;
    first = std::min(first, Unsigned(span, "start_ns"));
    last = std::max(last, Unsigned(span, "end_ns"));
  }
  if (first == UINT64_MAX) return std::nullopt;
  return std::pair{first, last};
}

}  // namespace

// One lane each for the phases, the module functions (spans), the stalls and the BMC messages,
// along the modelled time of the whole boot. Each mark's title gives its virtual time as well.
// The timeline's axis, piece by piece: each phase's stretch of time gets at least a tenth of the
// width, so that PEI's milliseconds and DXE's microseconds stay visible beside a half-second stall;
// the time between and around the phases shares the rest in proportion.
class PhaseAxis {
 public:
  // Cuts the time from 0 to total into pieces that touch each other, alternating between phases
  // and the time around them, then gives each a width. Phases without a span or without length are
  // left out, since a piece must cover some time.
  PhaseAxis(const json& spans, uint64_t total) {
    std::vector<std::pair<uint64_t, uint64_t>> phases;
    for (const char* phase : kPhases) {
      if (const auto extent = PhaseExtent(spans, phase); extent && extent->second > extent->first) phases.push_back(*extent);
    }
    // The loop below compares each start with the end reached so far, so it needs the phases in
    // order of start, not in the order of kPhases.
    std::sort(phases.begin(), phases.end());
    uint64_t at = 0;
    for (const auto& [first, last] : phases) {
      // The part of a skipped phase beyond the end reached so far falls to the next plain piece:
      // with phases 0 to 10 and 5 to 20, the time from 10 on is no longer a phase's.
      if (first < at) continue;  // overlapping phases keep the first's piece
      if (first > at) pieces_.push_back({at, first, false, 0});
      pieces_.push_back({first, last, true, 0});
      at = last;
    }
    // Stretches the axis to the end of the boot. When the last phase ends at or after total,
    // nothing is added and the axis ends with that phase.
    if (total > at) pieces_.push_back({at, total, false, 0});
    // A report with no phases and a total of 0 still gets one piece, because the lookup takes
    // pieces_.back() and needs a piece to be there.
    if (pieces_.empty()) pieces_.push_back({0, std::max<uint64_t>(total, 1), false, 0});
    const double span_total = static_cast<double>(std::max<uint64_t>(total, 1));
    // fixed sums the widened phases and rest everything else. Example: phases 0 to 10 and 40 to 50
    // in a total of 1000 have natural widths of 8.2 and are widened to 82 each, so fixed is 164.
    // The gap of 24.6 and the tail of 779 make rest 803.6, and the scale is 656 / 803.6, about
    // 0.816.
    double fixed = 0, rest = 0;
    for (Piece& piece : pieces_) {
      const double natural = kWidth * static_cast<double>(piece.end - piece.start) / span_total;
      piece.width = piece.phase ? std::max(natural, kWidth * kMinimumPhaseShare) : natural;
      (piece.phase && piece.width > natural ? fixed : rest) += piece.width;
    }
    // What the widened phases took comes out of the other pieces, each in proportion.
    const double scale = rest > 0 ? std::max(0.0, kWidth - fixed) / rest : 1;
    // A widened phase is recognised by being wider than its natural width, so natural must be
    // computed exactly as in the loop above. In the example the gap shrinks to about 20.1 and the
    // tail to 635.9, which with the two 82s makes 820 again.
    for (Piece& piece : pieces_) {
      const double natural = kWidth * static_cast<double>(piece.end - piece.start) / span_total;
      if (!(piece.phase && piece.width > natural)) piece.width *= scale;
    }
  }
  // Maps a modelled time to an x coordinate by adding up the widths of the pieces before it and
  // interpolating inside its own. In the constructor's example, 5 lands at 150 + 82 / 2 = 191, and
  // 525, halfway through the tail, at about 652. A time on a border belongs to the later piece,
  // which gives the same x.
  double operator()(uint64_t ns) const {
    double x = kLeft;
    for (const Piece& piece : pieces_) {
      if (ns < piece.end || &piece == &pieces_.back()) {
        // The last piece also takes times at or past its end, and the limit of 1.0 keeps those on
        // the right edge. The test against piece.start keeps the unsigned subtraction from
        // wrapping.
        const double length = static_cast<double>(std::max<uint64_t>(piece.end - piece.start, 1));
        return x + piece.width * std::min(1.0, static_cast<double>(ns > piece.start ? ns - piece.start : 0) / length);
      }
      x += piece.width;
    }
    return x;
  }

 private:
  static constexpr double kMinimumPhaseShare = 0.1;
  // A stretch of modelled time in nanoseconds, its end not included. phase tells a boot phase,
  // which may be widened, from the time between phases; width is in SVG units and stays 0 until
  // the constructor has all the pieces.
  struct Piece {
    uint64_t start, end;
    bool phase;
    double width;
  };
  // In time order, starting at 0, each piece beginning where the one before ends, and never empty
  // once constructed. The lookup depends on all of this.
  std::vector<Piece> pieces_;
};

// All four lanes use one axis object, so marks at the same time line up vertically. Because the
// axis is not linear, a width must be the difference of two mapped times; scaling a duration
// directly would give wrong lengths.
void Timeline(HtmlWriter& out, const json& report) {
  const json& time = Object(report, "time");
  const json& spans = List(time, "spans");
  const PhaseAxis x(spans, Unsigned(time, "modelled_ns"));
  out.Open("section", {{"id", "timeline"}}).Element("h2", "Timeline");
  out.Element("p", "Modelled time on the real board, left to right (" + Duration(Unsigned(time, "modelled_ns")) +
                       "), on an axis broken by phase: each phase takes at least a tenth of the width, so short "
                       "phases stay visible beside long stalls; each mark's title gives its times. Phases, module "
                       "functions, stalls and BMC messages have a lane each.",
              {{"class", "note"}});
  out.Raw("<svg class=\"figure\" viewBox=\"0 0 1000 150\" role=\"img\" aria-label=\"timeline\">");
  Label(out, 4, 22, "phases");
  Label(out, 4, 52, "module functions");
  Label(out, 4, 82, "stalls");
  Label(out, 4, 112, "BMC messages");

  // A phase's band runs from its first span's start to its last span's end.
  for (const char* phase : kPhases) {
    const auto extent = PhaseExtent(spans, phase);
    if (!extent) continue;
    const auto [first, last] = *extent;
    Rect(out, x(first), 10, x(last) - x(first), 18, "band " + PhaseClass(phase),
         std::string(phase) + ": " + Duration(first) + " to " + Duration(last), {{"data-phase", phase}});
  }
  for (const json& span : spans) {
    const uint64_t start = Unsigned(span, "start_ns"), end = Unsigned(span, "end_ns");
    Rect(out, x(start), 40, x(end) - x(start), 18, "span " + PhaseClass(String(span, "phase")),
         String(span, "module") + " " + String(span, "function") + ": " + Duration(end - start) + " from " +
             Duration(start) + "; virtual " + std::to_string(Unsigned(span, "virtual_start_us")) + " to " +
             std::to_string(Unsigned(span, "virtual_end_us")) + " us",
         {{"data-function", String(span, "function")}});
  }
  for (const json& stall : List(time, "stalls")) {
    // The report gives a stall's position in nanoseconds but its length in microseconds, so the
    // length is multiplied by 1000 before the two are added.
    const uint64_t start = Unsigned(stall, "at_ns"), length = Unsigned(stall, "stall_us") * 1000;
    Rect(out, x(start), 70, x(start + length) - x(start), 18, "stall",
         "stall of " + Duration(length) +
             (String(stall, "function").empty() ? " outside the module functions" : " in " + String(stall, "function")) + " at " + Duration(start) + " (virtual " +
             std::to_string(Unsigned(stall, "virtual_us")) + " us)");
  }
  for (const json& message : List(Object(report, "bmc"), "messages")) {
    const uint64_t at = Unsigned(message, "at_ns");
    // The message is a moment, not a stretch, so its mark of 1.5 units starts half its width to
    // the left and is centred on the time. The completion's name is added only for a code other
    // than 0.
    Rect(out, x(at) - 0.75, 98, 1.5, 22, "bmc-mark",
         String(message, "name") + ": netfn " + Hex(Unsigned(message, "netfn"), 2) + " cmd " + Hex(Unsigned(message, "cmd"), 2) +
             " [" + String(message, "data") + "] completion " + Hex(Unsigned(message, "completion"), 2) +
             (Unsigned(message, "completion") != 0 ? " " + String(message, "completion_name") : "") + ", from " +
             String(message, "function") + " at " + Duration(at) + " (virtual " +
             std::to_string(Unsigned(message, "time_us")) + " us)");
  }
  Label(out, kLeft, 142, "0");
  Label(out, kLeft + kWidth, 142, Duration(Unsigned(time, "modelled_ns")), "end");
  out.Raw("</svg>").Close("section");
}

// A bar per module function, its parts the kinds of work priced by the board's costs.
void TimeBudget(HtmlWriter& out, const json& report) {
  const json& time = Object(report, "time");
  const json& costs = Object(time, "costs");
  const json& functions = List(time, "by_function");
  struct Part {
    const char* name;
    const char* css;
  };
  // The order is shared by three places: this array, the array that parts returns and the index
  // kStall. A new kind of work must be added at the same position in both arrays, before the
  // stall, with kStall and the array sizes adjusted.
  constexpr std::array<Part, 6> kParts = {{{"configuration", "part-config"},
                                           {"MMIO", "part-mmio"},
                                           {"memory", "part-memory"},
                                           {"port I/O", "part-port"},
                                           {"BMC", "part-bmc"},
                                           {"stall", "part-stall"}}};
  // Prices a function's counts in nanoseconds. The BMC and stall figures are in microseconds,
  // hence the factor of 1000: 2 messages at 1000 us and 30 bytes at 10 us come to 2300 us, or
  // 2,300,000 ns.
  const auto parts = [&](const json& function) {
    return std::array<uint64_t, 6>{
        Unsigned(function, "configuration_accesses") * Unsigned(costs, "configuration_access_ns"),
        Unsigned(function, "mmio_accesses") * Unsigned(costs, "mmio_access_ns"),
        Unsigned(function, "memory_accesses") * Unsigned(costs, "memory_access_ns"),
        Unsigned(function, "port_accesses") * Unsigned(costs, "port_access_ns"),
        (Unsigned(function, "bmc_messages") * Unsigned(costs, "bmc_message_us") +
         Unsigned(function, "bmc_bytes") * Unsigned(costs, "bmc_byte_us")) * 1000,
        Unsigned(function, "stall_us") * 1000};
  };
  // A stall is waiting, not work: drawn at its full scale, a half-second stall would leave every
  // other bar a sliver. Stalls get a band of their own, cut by a break mark and labelled with their
  // length, and the work is scaled to the longest work of any function.
  constexpr size_t kStall = 5;
  constexpr double kStallBand = 120;
  // Starts at 1, not 0, because the bar widths are divided by it and a report may have no work at
  // all.
  uint64_t longest_work = 1;
  bool any_stall = false;
  for (const json& function : functions) {
    const std::array<uint64_t, 6> ns = parts(function);
    uint64_t work = 0;
    // The stall is the last part, so stopping before kStall leaves it out of the scale.
    for (size_t part = 0; part < kStall; ++part) work += ns[part];
    longest_work = std::max(longest_work, work);
    any_stall = any_stall || ns[kStall] != 0;
  }
  // The 90 units on the right are for the duration written after each bar. That leaves 670 units
  // for the work, or 544 when any function stalls, so that the band fits behind even the longest
  // bar.
  const double work_width = 1000 - kBudgetLeft - 90 - (any_stall ? kStallBand + 6 : 0);

  out.Open("section", {{"id", "time-budget"}}).Element("h2", "Time budget by module function");
  out.Open("p", {{"class", "legend"}});
  for (const Part& part : kParts) out.Element("span", part.name, {{"class", std::string("key ") + part.css}});
  out.Close("p");
  if (any_stall) {
    out.Element("p", "Stalls are drawn in a band of their own, not to scale (the break mark); the other work shares one scale.",
                {{"class", "note"}});
  }
  const size_t rows = functions.size();
  out.Raw("<svg class=\"figure\" viewBox=\"0 0 1000 " + std::to_string(rows * 22 + 10) +
          "\" role=\"img\" aria-label=\"time budget\">");
  for (size_t row = 0; row < rows; ++row) {
    const json& function = functions[row];
    const std::string name = String(function, "function");
    const double y = 6 + 22 * static_cast<double>(row);
    Label(out, 4, y + 13, name);
    double at = kBudgetLeft;
    const std::array<uint64_t, 6> ns = parts(function);
    for (size_t part = 0; part < kStall; ++part) {
      // Without this, Rect would raise the zero width to the minimum and show work that was not
      // done.
      if (ns[part] == 0) continue;
      const double width = work_width * static_cast<double>(ns[part]) / static_cast<double>(longest_work);
      Rect(out, at, y, width, 16, kParts[part].css, name + ": " + kParts[part].name + " " + Duration(ns[part]),
           {{"data-function", name}});
      // Advances by the width Rect really drew; using the unraised width would let the next part
      // cover a tiny one.
      at += std::max(width, kMinimumMark);
    }
    if (ns[kStall] != 0) {
      const double band = at + 3;
      Rect(out, band, y, kStallBand, 16, kParts[kStall].css, name + ": stall " + Duration(ns[kStall]) + " (not to scale)",
           {{"data-function", name}, {"data-broken", "true"}});
      // The break mark is two parallel slanted strokes 5 units apart, reaching one unit beyond the
      // bar above and below.
      const double cut = band + 18;
      out.Raw("<path class=\"axis-break\" d=\"M" + Number(cut) + " " + Number(y + 17) + " L" + Number(cut + 5) + " " +
              Number(y - 1) + " M" + Number(cut + 5) + " " + Number(y + 17) + " L" + Number(cut + 10) + " " + Number(y - 1) +
              "\"/>");
      out.Raw("<text class=\"on-stall\" x=\"" + Number(band + kStallBand - 4) + "\" y=\"" + Number(y + 12) +
              "\" text-anchor=\"end\">")
          .Text(Duration(ns[kStall]))
          .Raw("</text>");
      at = band + kStallBand;
    }
    // The figure comes from the report's own total for the function, not from the sum of the parts
    // drawn.
    Label(out, at + 4, y + 13, Duration(Unsigned(function, "modelled_ns")));
  }
  out.Raw("</svg>").Close("section");
}

namespace {

// The report's register changes by function, gathered once: a board of thousands of functions
// would otherwise scan every change for each of them.
using ChangesByFunction = std::map<std::string, std::vector<const json*>>;

// Finds the function's changes by its full bdf, the same text the map was keyed with. The table is
// opened only at the first change, so a function without changes gets a note and no empty table.
void PciChanges(HtmlWriter& out, const ChangesByFunction& changes_by_function, const std::string& bdf) {
  bool any = false;
  const auto found = changes_by_function.find(bdf);
  if (found == changes_by_function.end()) {
    out.Element("p", "no register changed", {{"class", "note"}});
    return;
  }
  for (const json* pointer : found->second) {
    const json& change = *pointer;
    if (!any) {
      out.Open("table", {{"class", "changes"}})
          .Raw("<tr><th>offset</th><th>register</th><th>width</th><th>before</th><th>after</th><th>as lspci reads it, before</th>"
               "<th>after</th></tr>");
      any = true;
    }
    // The width is in bits and a hex digit holds four, so a 16-bit register is shown with 4
    // digits.
    const int digits = static_cast<int>(Unsigned(change, "width") / 4);
    out.Open("tr")
        .Element("td", Hex(Unsigned(change, "offset"), 3))
        .Element("td", String(change, "register"))
        .Element("td", std::to_string(Unsigned(change, "width")))
        .Element("td", Hex(Unsigned(change, "before"), digits))
        .Element("td", Hex(Unsigned(change, "after"), digits))
        .Element("td", String(change, "decoded_before"))
        .Element("td", String(change, "decoded_after"))
        .Close("tr");
  }
  if (any) {
    out.Close("table");
  } else {
    out.Element("p", "no register changed", {{"class", "note"}});
  }
}

// Counts the functions at every depth, not just the list given: a bridge with two functions below
// it counts as 3.
size_t CountFunctions(const json& functions) {
  size_t count = 0;
  for (const json& function : functions) count += 1 + CountFunctions(List(function, "below"));
  return count;
}

// A board's hierarchy up to this many functions is drawn open; a larger one opens a bridge's
// functions when asked, so that a browser lays out only what is shown.
constexpr size_t kOpenTreeFunctions = 256;

// Writes one list item: a details element with the function's line and its register changes, and,
// for a function with others below it, a second one holding them as a nested list. The two are
// siblings, so the changes and the subtree open independently. open is decided once for the whole
// hierarchy and handed down unchanged.
void PciFunction(HtmlWriter& out, const ChangesByFunction& changes, const json& function, bool open) {
  const std::string bdf = String(function, "bdf");
  out.Open("li").Open("details", {{"class", "pci-function"}, {"data-bdf", bdf}}).Open("summary");
  out.Element("span", ShortBdf(bdf), {{"class", "bdf"}});
  if (function.contains("secondary")) {
    char range[16];
    const unsigned secondary = static_cast<unsigned>(Unsigned(function, "secondary"));
    const unsigned subordinate = static_cast<unsigned>(Unsigned(function, "subordinate"));
    // A bridge leading to a single bus shows "[3b]", one leading to several "[3b-3d]". The shorter
    // format ignores the extra argument, which printf allows.
    std::snprintf(range, sizeof range, secondary == subordinate ? "[%02x]" : "[%02x-%02x]", secondary, subordinate);
    out.Text(std::string("-") + range);
  }
  out.Text(" [" + String(function, "id") + "] ");
  if (const std::string name = String(function, "name"); !name.empty()) out.Element("span", name, {{"class", "device-name"}});
  for (const json& badge : List(function, "firmware")) {
    const std::string text = badge.is_string() ? badge.get<std::string>() : DumpJson(badge);
    out.Element("span", text, {{"class", "badge"}, {"data-badge", text}});
  }
  out.Close("summary");
  PciChanges(out, changes, bdf);
  out.Close("details");
  const json& below = List(function, "below");
  if (!below.empty()) {
    const size_t count = CountFunctions(below);
    // HTML takes the mere presence of the open attribute as true, whatever its value, so a closed
    // element must leave it out altogether.
    if (open) {
      out.Open("details", {{"class", "pci-below"}, {"open", ""}});
    } else {
      out.Open("details", {{"class", "pci-below"}});
    }
    out.Element("summary", std::to_string(count) + (count == 1 ? " function" : " functions") + " behind " + ShortBdf(bdf),
                 {{"class", "note"}})
        .Open("ul");
    for (const json& child : below) PciFunction(out, changes, child, open);
    out.Close("ul").Close("details");
  }
  out.Close("li");
}

}  // namespace

// Needs a pass over all roots before drawing, because the choice between open and closed depends
// on the total: 256 functions across the roots are drawn open, 257 closed.
void PciHierarchy(HtmlWriter& out, const json& report) {
  out.Open("section", {{"id", "pci"}}).Element("h2", "PCI Express hierarchy");
  out.Element("p", "Open a function to see the registers the boot changed.", {{"class", "note"}});
  size_t functions = 0;
  for (const json& root : List(Object(report, "pci"), "tree")) functions += CountFunctions(List(root, "functions"));
  const bool open = functions <= kOpenTreeFunctions;
  ChangesByFunction changes;
  // The map holds pointers to the report's own elements, not copies, so List must give a reference
  // into the report, and the report must stay unchanged until the tree is drawn. Changes keep the
  // report's order within a function.
  for (const json& change : List(Object(report, "pci"), "changes")) changes[String(change, "bdf")].push_back(&change);
  for (const json& root : List(Object(report, "pci"), "tree")) {
    out.Open("details", {{"class", "pci-root"}, {"open", ""}})
        .Element("summary", "[" + String(root, "domain") + ":" + String(root, "bus") + "]")
        .Open("ul");
    for (const json& function : List(root, "functions")) PciFunction(out, changes, function, open);
    out.Close("ul").Close("details");
  }
  out.Close("section");
}

// The EBDA from its start to 640 KiB, to scale, with the board's two tables placed in it.
void EbdaMap(HtmlWriter& out, const json& report) {
  constexpr uint64_t kBaseMemoryTop = 0xA0000;
  out.Open("section", {{"id", "ebda"}}).Element("h2", "EBDA");
  const json& ebda = Object(report, "ebda");
  // This test must come before the value() calls further down, which throw on JSON that is not an
  // object.
  if (!ebda.is_object() || !ebda.contains("start")) {
    out.Element("p", "no EBDA", {{"class", "note"}}).Close("section");
    return;
  }
  const uint64_t start = Unsigned(ebda, "start");
  // Limiting start to the top keeps the unsigned subtraction from wrapping, and the minimum of 1
  // keeps x from dividing by zero. A start of 0x9F000 gives 4096 bytes, so offset 0x800 is drawn
  // at 150 + 820 / 2 = 560.
  const double size = std::max<double>(1, static_cast<double>(kBaseMemoryTop - std::min(start, kBaseMemoryTop)));
  const auto x = [&](uint64_t offset) { return kLeft + kWidth * static_cast<double>(offset) / size; };
  out.Element("p", "Segment " + Hex(Unsigned(ebda, "segment"), 4) + ": " + Hex(start, 5) + " to " + Hex(kBaseMemoryTop, 5) +
                       " (" + std::to_string((kBaseMemoryTop - std::min(start, kBaseMemoryTop)) / 1024) + " KiB)",
              {{"class", "note"}});
  out.Raw("<svg class=\"figure\" viewBox=\"0 0 1000 84\" role=\"img\" aria-label=\"EBDA map\">");
  Rect(out, kLeft, 10, kWidth, 30, "ebda-area", "the EBDA, " + Hex(start, 5) + " to " + Hex(kBaseMemoryTop, 5));
  Label(out, 4, 30, "EBDA");
  // value() returns a copy, or the null default when the key is missing; binding it to a const
  // reference keeps it alive to the end of the function, where the table's entries are written.
  const json& table = ebda.value("switch_port_table", json());
  if (table.is_object()) {
    // x() maps an offset and includes the left margin, so a length becomes a width only after
    // kLeft is taken off again.
    Rect(out, x(Unsigned(table, "offset")), 10, x(Unsigned(table, "length")) - kLeft, 30, "ebda-table",
         "switch port table \"DIPIGET$\" at offset " + Hex(Unsigned(table, "offset"), 4) + ", " +
             std::to_string(Unsigned(table, "length")) + " bytes");
    // Each mark's name on the figure itself, not only in its hover title.
    Label(out, x(Unsigned(table, "offset")), 54, "DIPIGET$ +" + Hex(Unsigned(table, "offset"), 4));
  }
  const json& block = ebda.value("translation_block", json());
  if (block.is_object()) {
    Rect(out, x(Unsigned(block, "offset")), 10, x(34) - kLeft, 30, "ebda-block",
         "translation request block \"TLDIGET$\" at offset " + Hex(Unsigned(block, "offset"), 4) + ", 34 bytes");
    Label(out, x(Unsigned(block, "offset")), 54, "TLDIGET$ +" + Hex(Unsigned(block, "offset"), 4));
  }
  Label(out, kLeft, 76, Hex(start, 5));
  Label(out, kLeft + kWidth, 76, Hex(kBaseMemoryTop, 5), "end");
  out.Raw("</svg>");

  if (table.is_object()) {
    out.Element("h3", "Switch port table \"DIPIGET$\"");
    out.Element("p", "offset " + Hex(Unsigned(table, "offset"), 4) + " (" + Hex(Unsigned(table, "address"), 5) +
                         "), revision " + std::to_string(Unsigned(table, "revision")) + ", " +
                         std::to_string(Unsigned(table, "count")) + " entries, checksum " +
                         (table.value("checksum_ok", false) ? "ok" : "WRONG"));
    // Eight entries a row: a socket's 24 positions in three rows.
    constexpr size_t kPerRow = 8;
    out.Open("table", {{"class", "switch-ports"}}).Open("tr").Element("th", "entries");
    for (size_t column = 0; column < kPerRow; ++column) out.Element("th", "+" + std::to_string(column));
    out.Close("tr");
    const json entries = List(table, "entries");
    for (size_t index = 0; index < entries.size(); ++index) {
      // The row header is the index of the row's first entry and the column header what to add to
      // it: entry 13 stands in row 8 under "+5".
      if (index % kPerRow == 0) out.Open("tr").Element("th", std::to_string(index));
      // An entry that is not an unsigned number is treated like 0xFFFF, the value shown as "none".
      const uint64_t id = entries[index].is_number_unsigned() ? entries[index].get<uint64_t>() : 0xFFFF;
      char bdf[16];
      // Splits the 16-bit id into 8 bits of bus, 5 of device and 3 of function: 0x3A50 becomes
      // "3a:0a.0". The shift binds tighter than the mask, so id >> 3 is taken first.
      std::snprintf(bdf, sizeof(bdf), "%02x:%02x.%x", static_cast<unsigned>(id >> 8), static_cast<unsigned>(id >> 3 & 0x1F),
                    static_cast<unsigned>(id & 7));
      out.Element("td", id == 0xFFFF ? "none" : bdf, {{"title", Hex(id, 4)}});
      // The second condition closes a last row that is not full: with 10 entries, rows end after
      // index 7 and index 9.
      if (index % kPerRow == kPerRow - 1 || index + 1 == entries.size()) out.Close("tr");
    }
    out.Close("table");
  }
  if (block.is_object()) {
    out.Element("p", "Translation request block \"TLDIGET$\" at offset " + Hex(Unsigned(block, "offset"), 4) + " (" +
                         Hex(Unsigned(block, "address"), 5) + ")");
  }
  out.Close("section");
}

}  // namespace sim::html
