#pragma once

#include <string>

namespace sim {

// The built-in board description that `boardsim boot` uses without --board.
const std::string& DefaultBoardJson();
constexpr const char* kDefaultBoardSource = "<built-in default board>";

}  // namespace sim
