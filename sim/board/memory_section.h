#pragma once

#include <nlohmann/json.hpp>

#include "board/json_reader.h"
#include "peers/memory_map.h"

namespace sim {

// `memory`: the DIMM population and the address map behind the address translation service, and
// where SMRAM lies. Fails through the reader, naming the field.
MemoryMapConfig ParseMemorySection(const JsonReader& reader, const nlohmann::json& value);

// The DIMM a board label names on a board of this shape, or none (a label that repeats because the
// board has more than two controllers or three channels names none uniquely either).
std::vector<DimmPosition> DimmsLabelled(const MemoryMapConfig& config, const std::string& label);

}  // namespace sim
