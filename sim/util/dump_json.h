#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace sim {

// JSON as boardsim writes it for others to read. Text from a board's binary inputs (a dmidecode
// dump, ACPI tables) or the machine's PCI ID database need not be UTF-8; a byte that is not is
// written as U+FFFD, the replacement character, so that every document stays valid JSON.
inline std::string DumpJson(const nlohmann::json& value, int indent = -1) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A document as a reader of the JSON written from it sees it: what a freshly built report is compared
// as, against a report read back from a file.
inline nlohmann::json AsWritten(const nlohmann::json& value) { return nlohmann::json::parse(DumpJson(value)); }

}  // namespace sim
