// The hexadecimal text beside the report's numbers that engineers read in hex.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace sim {

// Adds "NAME_hex" beside every member NAME the report holds as a number and an engineer reads in
// hexadecimal: addresses, bases, segments, offsets, netfn/cmd/completion codes, SMBIOS handles, bus
// numbers, FADT flags and checksums, and a register's before and after (as wide as the register).
// The number stays a number; times, counts, sizes and tokens are left alone.
void AddHexText(nlohmann::json& report);

// Whether a member of the report follows from others beside it ("address_hex", "flags_after_names",
// a checksum), which comparisons leave out.
bool IsDerivedMember(const std::string& member);

}  // namespace sim
