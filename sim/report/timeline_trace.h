#pragma once

#include <nlohmann/json.hpp>

namespace sim {

// The boot as a Chrome trace (the JSON object format Perfetto and chrome://tracing open): a process
// per phase, a complete event per module function call and per stall, an instant event per BMC
// message and for a halt. Timestamps are microseconds of modelled time on the real board, the time
// base of the report's spans; each event's arguments carry its virtual time.
nlohmann::json ChromeTrace(const nlohmann::json& report);

}  // namespace sim
