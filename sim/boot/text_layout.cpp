/*
 * Formats padded columns, times, counts and wrapped lists for the text report. The functions are
 * independent of each other and keep no state; they return new strings for the caller to place.
 */
#include "boot/text_layout.h"

#include <cstdio>

namespace sim {

std::string Pad(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string Duration(uint64_t nanoseconds) {
  char text[32];
  if (nanoseconds >= 1'000'000) {
    std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(nanoseconds) / 1e6);
  } else if (nanoseconds >= 1'000) {
    std::snprintf(text, sizeof text, "%.1f us", static_cast<double>(nanoseconds) / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%llu ns", static_cast<unsigned long long>(nanoseconds));
  }
  return text;
}

std::string Microseconds(uint64_t nanoseconds) {
  char text[32];
  // The fraction keeps its leading zeros: 3409050 ns gives "3409.050", not "3409.50".
  std::snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(nanoseconds / 1000),
                static_cast<unsigned long long>(nanoseconds % 1000));
  return text;
}

std::string Counted(uint64_t count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string WrappedList(const std::string& lead, const std::vector<std::string>& items, size_t indent, bool commas) {
  constexpr size_t kWidth = 110;
  std::string out = lead;
  size_t column = lead.size();
  for (size_t index = 0; index < items.size(); ++index) {
    const std::string piece = items[index] + (commas && index + 1 < items.size() ? "," : "");
    // The 1 is the blank before the piece. The second test stops a break on a line that holds
    // nothing beyond its indent, so a piece wider than the limit runs over instead of leaving an
    // empty line.
    if (column + 1 + piece.size() > kWidth && column > indent) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
    } else if (index > 0 || !lead.empty()) {
      out += " ";
      ++column;
    }
    out += piece;
    column += piece.size();
  }
  return out + "\n";
}

}  // namespace sim
