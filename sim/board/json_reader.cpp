#include "board/json_reader.h"

#include <algorithm>
#include <string_view>

namespace sim {
namespace {

// A value as an error message shows it: JSON with everything outside printable ASCII escaped, so
// that no input can forge a line of output or be cut inside a character.
std::string Describe(const nlohmann::json& value) {
  std::string text = value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  if (text.size() <= 40) return text;
  size_t cut = 37;
  // Never cut inside an escape such as \u00e9.
  if (const size_t escape = text.rfind("\\u", cut - 1); escape != std::string::npos && escape + 6 > cut) cut = escape;
  return text.substr(0, cut) + "...";
}

// A hex digit's value, either case; -1 for anything else.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool PlainKey(const std::string& key) {
  if (key.empty()) return false;
  for (char c : key) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

void JsonReader::Fail(const std::string& path, const std::string& problem) const {
  throw BoardError(source_, path, problem);
}

void JsonReader::Expected(const std::string& path, const std::string& expected, const json& got) const {
  Fail(path, "expected " + expected + ", got " + Describe(got));
}

void JsonReader::CheckFields(const json& object, const std::string& path,
                             std::initializer_list<std::string_view> allowed) const {
  if (!object.is_object()) Expected(path.empty() ? "the document" : path, "an object", object);
  for (const auto& [key, value] : object.items()) {
    if (std::find(allowed.begin(), allowed.end(), std::string_view(key)) != allowed.end()) continue;
    std::string names;
    for (const std::string_view name : allowed) (names += names.empty() ? "" : ", ") += name;
    Fail(Child(path, key), "unknown field; expected one of " + names);
  }
}

std::string JsonReader::Child(const std::string& path, const std::string& key) {
  // A key that is not a plain name (empty, or with blanks, dots or control characters) is shown
  // quoted, and one longer than any field's name is shown cut, as values are: an error message
  // never echoes megabytes of input.
  constexpr size_t kLongestShownKey = 40;
  const std::string shown = PlainKey(key) && key.size() <= kLongestShownKey ? key : Describe(nlohmann::json(key));
  return path.empty() ? shown : path + "." + shown;
}

std::string JsonReader::Index(const std::string& path, size_t index) { return path + "[" + std::to_string(index) + "]"; }

bool JsonReader::ParseHex(const std::string& text, uint64_t& number) {
  if (text.size() < 3 || text.size() > 18 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  number = 0;
  for (size_t index = 2; index < text.size(); ++index) {
    const int nibble = HexDigit(text[index]);
    if (nibble < 0) return false;
    number = number << 4 | static_cast<unsigned>(nibble);
  }
  return true;
}

uint64_t JsonReader::Number(const json& value, const std::string& path, uint64_t min, uint64_t max) const {
  // Spelt out only for the error: a board holds hundreds of numbers.
  const auto refuse = [&] {
    Expected(path, "an integer from " + std::to_string(min) + " to " + std::to_string(max) + " (or a hex string such as \"0x1F\")",
             value);
  };
  uint64_t number = 0;
  if (value.is_number_unsigned()) {
    number = value.get<uint64_t>();
  } else if (!value.is_string() || !ParseHex(value.get_ref<const std::string&>(), number)) {
    refuse();  // negative, fractional, not a number, or not a hex string
  }
  if (number < min || number > max) refuse();
  return number;
}

uint64_t JsonReader::KeyNumber(const std::string& key, const std::string& path, uint64_t max) const {
  uint64_t number = 0;
  bool valid = ParseHex(key, number);
  if (!valid && !key.empty() && key.size() <= 19 && key.find_first_not_of("0123456789") == std::string::npos) {
    number = std::stoull(key);
    valid = true;
  }
  if (!valid || number > max) {
    Fail(path, "expected a key that is a number from 0 to " + std::to_string(max) + ", got " + Describe(json(key)));
  }
  return number;
}

bool JsonReader::Boolean(const json& value, const std::string& path) const {
  if (!value.is_boolean()) Expected(path, "true or false", value);
  return value.get<bool>();
}

std::string JsonReader::String(const json& value, const std::string& path) const {
  if (!value.is_string()) Expected(path, "a string", value);
  return value.get<std::string>();
}

std::vector<uint8_t> JsonReader::Bytes(const json& value, const std::string& path, size_t size) const {
  const auto refuse = [&] {
    const std::string count = size == 0 ? "" : std::to_string(size) + " ";
    Expected(path, count + "bytes as a hex string (\"00 17 3A ...\") or an array", value);
  };
  std::vector<uint8_t> bytes;
  if (value.is_array()) {
    bytes.reserve(value.size());
    for (size_t index = 0; index < value.size(); ++index) {
      bytes.push_back(static_cast<uint8_t>(Number(value[index], Index(path, index), 0, 255)));
    }
  } else if (value.is_string()) {
    // Words separated by blanks, each two hex digits.
    const std::string& text = value.get_ref<const std::string&>();
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    bytes.reserve(text.size() / 3 + 1);
    for (size_t at = 0; at < text.size();) {
      if (blank(text[at])) {
        ++at;
        continue;
      }
      size_t end = at;
      while (end < text.size() && !blank(text[end])) ++end;
      const int high = HexDigit(text[at]);
      const int low = end - at == 2 ? HexDigit(text[at + 1]) : -1;
      if (high < 0 || low < 0) refuse();
      bytes.push_back(static_cast<uint8_t>(high << 4 | low));
      at = end;
    }
  } else {
    refuse();
  }
  if ((size != 0 && bytes.size() != size) || bytes.empty()) refuse();
  return bytes;
}

}  // namespace sim
