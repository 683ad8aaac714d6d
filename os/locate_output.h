#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "dimm_locate_client.h"

namespace os {

// "0x0000000100000000  P1-DIMMA1  socket 0  controller 0  channel 0  dimm 0", or the address and
// the failure status in hex with its name.
std::string FormatAnswerLine(const LocateAnswer& answer);
// The JSON array of answers that `boardsim locate --json` and `dimm-locate --json` print.
nlohmann::json AnswersJson(const std::vector<LocateAnswer>& answers);
// A physical address as a user types it: decimal or 0x-prefixed hexadecimal below 2^64, nothing
// else (no sign, blank or suffix; leading zeros are fine).
std::optional<uint64_t> ParseAddress(const std::string& text);

}  // namespace os
