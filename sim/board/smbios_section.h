#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "board/json_reader.h"
#include "peers/smbios_store.h"

namespace sim {

// `smbios`: the records, as SMBIOS structures.
std::vector<SmbiosStructure> ParseSmbiosSection(const JsonReader& reader, const nlohmann::json& value);

}  // namespace sim
