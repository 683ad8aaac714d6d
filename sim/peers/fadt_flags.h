// The FADT's Fixed Feature Flags by the names the ACPI specification gives them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// The names of the flags set in `flags`, lowest bit first ("WBINVD", "PWR_BUTTON"); a reserved
// bit reads as "bit N".
std::vector<std::string> FadtFlagNames(uint32_t flags);

}  // namespace sim
