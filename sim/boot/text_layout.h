#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Small helpers for the text report's layout.

// `text` padded with blanks to `width` columns.
std::string Pad(std::string text, size_t width);
// A modelled duration as people read it: "812 ns", "28.8 us", "503.244 ms".
std::string Duration(uint64_t nanoseconds);
// "3409.150": microseconds with the nanoseconds as the fraction, for a column of times in one unit.
std::string Microseconds(uint64_t nanoseconds);
// `items` after `lead`, separated by commas (or blanks only), wrapped to lines of at most 110
// columns; continuation lines are indented by `indent` blanks. Ends with a line feed.
std::string WrappedList(const std::string& lead, const std::vector<std::string>& items, size_t indent, bool commas = true);
// "1 slot", "3 slots".
std::string Counted(uint64_t count, const std::string& noun);

}  // namespace sim
