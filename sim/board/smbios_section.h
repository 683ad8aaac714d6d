#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "board/json_reader.h"
#include "peers/smbios_store.h"

namespace sim {

// `smbios`: the records, as SMBIOS structures, or those of a dmidecode image (named relative to the
// description's folder).
std::vector<SmbiosStructure> ParseSmbiosSection(const JsonReader& reader, const nlohmann::json& value,
                                                const std::filesystem::path& folder);

}  // namespace sim
