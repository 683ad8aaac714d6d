#pragma once

#include <nlohmann/json.hpp>

#include "board/json_reader.h"
#include "peers/acpi_tables.h"

namespace sim {

// `acpi`: the RSDP's place, the RSDT and XSDT, and the FADT.
AcpiConfig ParseAcpiSection(const JsonReader& reader, const nlohmann::json& value);

}  // namespace sim
