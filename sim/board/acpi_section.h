#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

#include "board/json_reader.h"
#include "peers/acpi_tables.h"

namespace sim {

// `acpi`: the RSDP's place, the RSDT and XSDT, the FADT, further tables and an acpidump capture
// (files named relative to the description's folder).
AcpiConfig ParseAcpiSection(const JsonReader& reader, const nlohmann::json& value, const std::filesystem::path& folder);

}  // namespace sim
