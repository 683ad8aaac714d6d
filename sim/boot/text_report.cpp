/*
 * Renders the whole boot report as text by appending section after section to one string stream,
 * so the order of the calls is the order on the page. The header, the verbose lists and the
 * closing findings are built here; the PEI, DXE, SMM, ready-to-boot, boot and time sections come
 * from renderers elsewhere that write to the same stream. The report is const, so a lookup with []
 * cannot add a member and the member has to be present; optional ones are read with value() or
 * tested with contains().
 */
#include "boot/text_report.h"

#include <map>
#include <sstream>

#include "boot/boot_session.h"
#include "boot/pei_report.h"
#include "boot/board_names.h"
#include "boot/text_layout.h"
#include "boot/text_sections.h"
#include "util/hex.h"
#include "util/printable.h"

namespace sim {
namespace {

using nlohmann::json;

void RenderHeader(std::ostringstream& out, const json& report) {
  // The name and description are the board's, the halt message what the firmware wrote: shown
  // escaped, so that none of them can forge a line of the report or steer the terminal.
  out << "Board: " << Printable(report["board"].get<std::string>()) << "\n";
  if (!report["description"].get<std::string>().empty()) {
    out << "       " << Printable(report["description"].get<std::string>()) << "\n";
  }
  // A null halt is how the report says the boot ran to its end; otherwise it is an object with the
  // module and the message.
  if (report["halt"].is_null()) {
    out << "Result: boot completed\n";
  } else {
    out << "Result: HALTED in " << Printable(report["halt"]["module"].get<std::string>()) << ": "
        << Printable(HaltMessageLine(report["halt"]["message"].get<std::string>())) << "\n";
  }
  const json& time = report["time"];
  std::vector<std::string> phases;
  for (const json& phase : time["by_phase"]) {
    // Phases that took no modelled time are left out of the list.
    if (phase["modelled_ns"].get<uint64_t>() != 0) {
      phases.push_back(phase["phase"].get<std::string>() + " " + Duration(phase["modelled_ns"].get<uint64_t>()));
    }
  }
  // Stall and BMC totals are in microseconds while Duration takes nanoseconds, hence the factor
  // 1000: 250 us is passed as 250000 and reads "250.0 us".
  out << WrappedList("Time: " + Duration(time["modelled_ns"].get<uint64_t>()) + " modelled on the real board (stalls " +
                         Duration(time["stall_us"].get<uint64_t>() * 1000) + ", BMC " +
                         Duration(time["ipmi_us"].get<uint64_t>() * 1000) + "):",
                     phases, 6);
  // Which wait each stall was: the function that stalled, and when in modelled and virtual time.
  std::vector<std::string> stalls;
  // A report without a stalls member counts as one with none, and the line is then left out.
  for (const json& stall : time.value("stalls", json::array())) {
    const std::string function = stall["function"].get<std::string>();
    stalls.push_back(Duration(stall["stall_us"].get<uint64_t>() * 1000) +
                     (function.empty() ? " outside the module functions" : " in " + function) +
                     " at " + Duration(stall["at_ns"].get<uint64_t>()) + " modelled (virtual " +
                     std::to_string(stall["virtual_us"].get<uint64_t>()) + " us)");
  }
  if (!stalls.empty()) out << WrappedList("  Stalls:", stalls, 6);
}

void RenderSteps(std::ostringstream& out, const json& steps) {
  out << "\nBoot steps\n";
  for (const json& step : steps) {
    out << "  " << Pad(std::to_string(step["time_us"].get<uint64_t>()) + " us", 12) << step["step"].get<std::string>() << "\n";
  }
}

void RenderRegisterChanges(std::ostringstream& out, const json& changes) {
  out << "\nPCI configuration registers changed: " << changes.size() << "\n";
  std::string current;
  for (const json& change : changes) {
    const std::string bdf = change["bdf"].get<std::string>();
    // A heading is printed when the function differs from the one before, so changes of one
    // function must stand together in the report or its heading appears again.
    if (bdf != current) {
      out << "  " << bdf << "\n";
      current = bdf;
    }
    // The width is in bits and one hex digit holds four, so a 16-bit register shows its values
    // with 4 digits.
    const auto width = change["width"].get<unsigned>();
    const std::string name = change["register"].get<std::string>();
    out << "    " << Hex(change["offset"].get<uint64_t>(), 3) << "  " << Pad(name.empty() ? "-" : name, 30)
        << Pad(std::to_string(width), 4) << Hex(change["before"].get<uint64_t>(), static_cast<int>(width / 4)) << " -> "
        << Hex(change["after"].get<uint64_t>(), static_cast<int>(width / 4))
        << (change.contains("decoded_after") ? "  " + change["decoded_after"].get<std::string>() : std::string()) << "\n";
  }
}

void RenderTokens(std::ostringstream& out, const json& tokens) {
  out << "\nBoard configuration tokens at the end\n";
  std::map<unsigned long, json> ordered;  // JSON keeps keys as text; people read them in number order
  // Keys have to be decimal numbers, since stoul throws on text that does not start with one. As
  // text "126" sorts before "7"; as numbers 7 comes first.
  for (const auto& [token, value] : tokens.items()) ordered.emplace(std::stoul(token), value);
  for (const auto& [token, value] : ordered) {
    // Brackets mark a token whose value is text, so it cannot be mistaken for a hexadecimal
    // number.
    out << "  " << Pad(std::to_string(token), 5) << Pad(BoardTokenName(token).value_or(""), 23)
        << (value.is_string() ? "[" + value.get<std::string>() + "]" : Hex(value.get<uint64_t>())) << "\n";
  }
}

void RenderSimulatorFindings(std::ostringstream& out, const json& report) {
  const json& unclaimed = report["unclaimed_accesses"];
  // The four counters together decide whether there is anything to list; with a sum of 0 the
  // "first" list is not read.
  const uint64_t unclaimed_total = unclaimed["memory_reads"].get<uint64_t>() + unclaimed["memory_writes"].get<uint64_t>() +
                                   unclaimed["io_reads"].get<uint64_t>() + unclaimed["io_writes"].get<uint64_t>();
  const json& errors = report["simulator_errors"];
  out << "\nSimulator errors: " << (errors.empty() ? "none" : std::to_string(errors.size()));
  out << "; accesses to nothing (read all ones, writes dropped): ";
  if (unclaimed_total == 0) {
    out << "none\n";
  } else {
    out << unclaimed["memory_reads"] << " memory reads, " << unclaimed["memory_writes"] << " memory writes, "
        << unclaimed["io_reads"] << " I/O reads, " << unclaimed["io_writes"] << " I/O writes; the first:\n";
    for (const json& access : unclaimed["first"]) {
      out << "  " << Pad(access["kind"].get<std::string>(), 10) << " " << Hex(access["address"].get<uint64_t>()) << "  "
          << access["width"] << " bits\n";
    }
  }
  // Printed after the access list, and also when there were no unclaimed accesses.
  for (const json& error : errors) {
    out << "  " << error["component"].get<std::string>() << ": " << error["message"].get<std::string>() << "\n";
  }
}

}  // namespace

// The verbose flag adds the boot steps, register changes and tokens here, is passed on to the PEI
// and time budget renderers for their own detail, and suppresses the closing hint that points to
// it.
std::string RenderTextReport(const json& report, bool verbose) {
  std::ostringstream out;
  RenderHeader(out, report);
  if (verbose) RenderSteps(out, report["steps"]);
  // The sections follow the boot: PEI, DXE, the SMM driver loaded during DXE, ready to boot, boot.
  RenderPei(out, report, verbose);
  RenderDxe(out, report);
  RenderSmm(out, report["smm"]);
  RenderReadyToBoot(out, report);
  RenderBootStart(out, report);
  if (verbose) {
    RenderRegisterChanges(out, report["pci"]["changes"]);
    RenderTokens(out, report["tokens"]);
  }
  RenderTimeBudget(out, report["time"], verbose);
  RenderSimulatorFindings(out, report);
  if (!verbose) out << "boardsim boot --verbose adds the boot steps, every register changed, the tokens and the whole time budget.\n";
  return out.str();
}

}  // namespace sim
