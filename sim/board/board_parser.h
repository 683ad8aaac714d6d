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
// Parsing takes time linear in the text; nesting deeper than this is refused.
inline constexpr int kMaxBoardDepth = 32;
BoardDescription ParseBoardText(const std::string& text, const std::string& source,
                                const std::filesystem::path& folder = ".");
// `-` reads the description from standard input, named as kStandardInputSource in errors, with the
// files it names found from the current directory.
inline constexpr const char* kStandardInputName = "-";
inline constexpr const char* kStandardInputSource = "<standard input>";
BoardDescription LoadBoardFile(const std::filesystem::path& path);

}  // namespace sim
