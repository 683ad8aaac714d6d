#include "util/printable.h"

namespace sim {

std::string Printable(const std::string& text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || c == '\\') {
      shown += c == '\\' ? std::string("\\\\") : std::string("\\x") + kDigits[byte >> 4] + kDigits[byte & 0xF];
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace sim
