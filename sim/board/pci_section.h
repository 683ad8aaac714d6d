#pragma once

#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "board/board_description.h"
#include "board/json_reader.h"

namespace sim {

// The `pci`, `pch` and `iio` sections of a board description. `folder` is where the description
// lives; paths in it are relative to that.
PciDescription ParsePciSection(const JsonReader& reader, const nlohmann::json& value, const std::filesystem::path& folder);
// "BB:DD.F", or "SSSS:BB:DD.F" where a segment may be named.
PciAddress ParseBdf(const JsonReader& reader, const nlohmann::json& value, const std::string& path, bool segment_allowed);
// One entry of pci.devices, on its own (a VMD with the devices inside it).
PciDeviceDescription ParsePciDevice(const JsonReader& reader, const nlohmann::json& value, const std::string& path);
PchDescription ParsePchSection(const JsonReader& reader, const nlohmann::json& value);
std::vector<IioSocket> ParseIioSection(const JsonReader& reader, const nlohmann::json& value);

}  // namespace sim
