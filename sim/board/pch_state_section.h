#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "board/board_description.h"
#include "board/json_reader.h"

namespace sim {

// `cmos`: the signature and other initial register bytes.
CmosDescription ParseCmosSection(const JsonReader& reader, const nlohmann::json& value);
// `gpio`: the board strap and single pads, as the pads the sideband window shows.
std::vector<GpioPadDescription> ParseGpioSection(const JsonReader& reader, const nlohmann::json& value);

}  // namespace sim
