/*
 * Turns a boot report into a Chrome trace in one pass over its time, bmc and halt members. A map
 * from function to phase is built first, because stalls and messages name only their function and
 * need a process to land in. Metadata events then name the processes and threads, and spans,
 * stalls, messages and the halt follow on those same ids. Times are read in nanoseconds and
 * written in microseconds.
 */
#include "report/timeline_trace.h"

#include <array>
#include <map>
#include <string>

#include "boot/time_budget.h"
#include "report/json_fields.h"
#include "util/hex.h"

namespace sim {
namespace {

using nlohmann::json;
using report_fields::List;
using report_fields::Object;
using report_fields::String;
using report_fields::Unsigned;

constexpr const auto& kPhases = kBootPhases;
// Thread ids repeat in each process, giving every phase the same three rows.
constexpr int kFunctionThread = 1;
constexpr int kStallThread = 2;
constexpr int kBmcThread = 3;

// Process ids count from 1, so the phase at index 0 is process 1. A name that matches no phase, an
// empty one included, falls to the last process.
int ProcessOf(const std::string& phase) {
  for (size_t index = 0; index < kPhases.size(); ++index) {
    if (phase == kPhases[index]) return static_cast<int>(index) + 1;
  }
  return static_cast<int>(kPhases.size());
}

// Dividing as double keeps the part below a microsecond: 2500 ns becomes 2.5.
double Microseconds(uint64_t nanoseconds) { return static_cast<double>(nanoseconds) / 1000.0; }

}  // namespace

json ChromeTrace(const json& report) {
  const json& time = Object(report, "time");
  // Which phase each function ran in, for the stalls and messages that name only their function.
  std::map<std::string, std::string> phase_of;
  // A function listed more than once keeps the phase of its last entry.
  for (const json& function : List(time, "by_function")) phase_of[String(function, "function")] = String(function, "phase");
  const auto process_of_function = [&](const std::string& function) {
    const auto found = phase_of.find(function);
    return ProcessOf(found == phase_of.end() ? "outside the modules" : found->second);
  };

  json events = json::array();
  for (size_t index = 0; index < kPhases.size(); ++index) {
    const int process = static_cast<int>(index) + 1;
    // The doubled braces around the args make an object; with single braces the name and its value
    // would become a two-element array.
    events.push_back({{"name", "process_name"}, {"ph", "M"}, {"pid", process}, {"tid", 0}, {"args", {{"name", kPhases[index]}}}});
    events.push_back({{"name", "process_sort_index"}, {"ph", "M"}, {"pid", process}, {"tid", 0}, {"args", {{"sort_index", process}}}});
    for (const auto& [thread, name] : {std::pair{kFunctionThread, "module functions"}, std::pair{kStallThread, "stalls"},
                                       std::pair{kBmcThread, "BMC messages"}}) {
      events.push_back({{"name", "thread_name"}, {"ph", "M"}, {"pid", process}, {"tid", thread}, {"args", {{"name", name}}}});
    }
  }
  for (const json& span : List(time, "spans")) {
    const uint64_t start = Unsigned(span, "start_ns"), end = Unsigned(span, "end_ns");
    // A span from 1500 to 4000 ns gets ts 1.5 and dur 2.5, with the exact 2500 ns kept in its
    // args.
    events.push_back({{"name", String(span, "function")},
                      {"cat", String(span, "module")},
                      {"ph", "X"},
                      {"ts", Microseconds(start)},
                      {"dur", Microseconds(end - start)},
                      {"pid", ProcessOf(String(span, "phase"))},
                      {"tid", kFunctionThread},
                      {"args",
                       {{"module", String(span, "module")},
                        {"modelled_ns", end - start},
                        {"virtual_start_us", Unsigned(span, "virtual_start_us")},
                        {"virtual_end_us", Unsigned(span, "virtual_end_us")}}}});
  }
  for (const json& stall : List(time, "stalls")) {
    // Only the start needs converting, since stall_us is already in the trace's unit: at_ns 2500
    // with stall_us 10 gives ts 2.5 and dur 10.
    events.push_back({{"name", "stall " + std::to_string(Unsigned(stall, "stall_us")) + " us"},
                      {"cat", "stall"},
                      {"ph", "X"},
                      {"ts", Microseconds(Unsigned(stall, "at_ns"))},
                      {"dur", static_cast<double>(Unsigned(stall, "stall_us"))},
                      {"pid", process_of_function(String(stall, "function"))},
                      {"tid", kStallThread},
                      {"args", {{"function", String(stall, "function")}, {"virtual_us", Unsigned(stall, "virtual_us")}}}});
  }
  for (const json& message : List(Object(report, "bmc"), "messages")) {
    // Instant events have no duration; scope "t" draws the mark on the BMC thread alone.
    events.push_back({{"name", "netfn " + Hex(Unsigned(message, "netfn"), 2) + " cmd " + Hex(Unsigned(message, "cmd"), 2)},
                      {"cat", "bmc"},
                      {"ph", "i"},
                      {"s", "t"},
                      {"ts", Microseconds(Unsigned(message, "at_ns"))},
                      {"pid", process_of_function(String(message, "function"))},
                      {"tid", kBmcThread},
                      {"args",
                       {{"function", String(message, "function")},
                        {"data", String(message, "data")},
                        {"completion", Hex(Unsigned(message, "completion"), 2)},
                        {"virtual_us", Unsigned(message, "time_us")}}}});
  }
  const json& halt = Object(report, "halt");
  // Object gives an empty object when the report has no halt, so no event is added then.
  if (!halt.empty()) {
    // The halt is placed at the report's total modelled time, and scope "g" draws it across all
    // processes.
    events.push_back({{"name", "halt in " + String(halt, "module")},
                      {"cat", "halt"},
                      {"ph", "i"},
                      {"s", "g"},
                      {"ts", Microseconds(Unsigned(time, "modelled_ns"))},
                      {"pid", ProcessOf("outside the modules")},
                      {"tid", kFunctionThread},
                      {"args", {{"message", String(halt, "message")}}}});
  }
  return {{"traceEvents", events},
          {"displayTimeUnit", "ms"},
          {"otherData",
           {{"board", String(report, "board")},
            {"time_base", "microseconds of modelled time on the real board; virtual time in each event's args"}}}};
}

}  // namespace sim
