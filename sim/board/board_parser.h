#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "board/board_description.h"

namespace sim {

// Reads and checks a description. Every problem throws BoardError naming `source` (the file as
// the user gave it), the JSON path and what was expected.
BoardDescription ParseBoardDescription(const nlohmann::json& document, const std::string& source,
                                       const std::filesystem::path& folder = ".");
BoardDescription ParseBoardText(const std::string& text, const std::string& source,
                                const std::filesystem::path& folder = ".");
BoardDescription LoadBoardFile(const std::filesystem::path& path);

}  // namespace sim
