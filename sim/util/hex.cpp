/*
 * Formats numbers and bytes as upper-case hex text.
 */
#include "util/hex.h"

#include <cstdio>

namespace sim {

// The digit count is a minimum, so wider values are never cut: 0x12345 with 4 digits stays whole.
std::string Hex(uint64_t value, int digits) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return buffer;
}

std::string ByteString(std::span<const uint8_t> bytes) {
  std::string text;
  char buffer[4];
  for (size_t index = 0; index < bytes.size(); ++index) {
    std::snprintf(buffer, sizeof buffer, index == 0 ? "%02X" : " %02X", bytes[index]);
    text += buffer;
  }
  return text;
}

}  // namespace sim
