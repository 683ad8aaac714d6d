// Names the board's modules give to configuration tokens and Setup questions, for the report.
#pragma once

#include <optional>
#include <string>

namespace sim {

// "PCIE_WINDOW_BASE" for token 5; none for a token the modules only use by number.
std::optional<std::string> BoardTokenName(unsigned long token);

// "onboard LAN option ROM" for question 1370; none for a question the modules only hide by number.
std::optional<std::string> SetupQuestionName(unsigned long question);

}  // namespace sim
