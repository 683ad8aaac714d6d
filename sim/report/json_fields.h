// Reading the members of a boot report that the page and the trace draw: a member that is missing
// or of another type (an edited or older report.json) reads as 0 or empty rather than throwing.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace sim::report_fields {

inline uint64_t Unsigned(const nlohmann::json& object, const char* member) {
  const auto found = object.find(member);
  return found != object.end() && found->is_number_unsigned() ? found->get<uint64_t>() : 0;
}

// The member as an object; an empty object when it is missing or something else.
inline const nlohmann::json& Object(const nlohmann::json& object, const char* member) {
  static const nlohmann::json kEmpty = nlohmann::json::object();
  const auto found = object.find(member);
  return found != object.end() && found->is_object() ? *found : kEmpty;
}

// The member as a list; an empty list when it is missing or something else.
inline const nlohmann::json& List(const nlohmann::json& object, const char* member) {
  static const nlohmann::json kEmpty = nlohmann::json::array();
  const auto found = object.find(member);
  return found != object.end() && found->is_array() ? *found : kEmpty;
}

inline std::string String(const nlohmann::json& object, const char* member) {
  const auto found = object.find(member);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace sim::report_fields
