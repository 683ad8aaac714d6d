#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace sim {

// "0x1F", or zero-padded to `digits` hex digits ("0x001F").
std::string Hex(uint64_t value, int digits = 0);
// Upper-case hex bytes separated by single blanks: "C2 51 00".
std::string ByteString(std::span<const uint8_t> bytes);

}  // namespace sim
