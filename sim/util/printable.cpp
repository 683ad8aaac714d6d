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

namespace {

// The length of the valid UTF-8 sequence at `at`, or 0 (overlong forms, surrogates and code points
// past U+10FFFF are not valid).
size_t Utf8SequenceAt(const std::string& text, size_t at) {
  const auto byte = [&](size_t index) { return static_cast<unsigned char>(text[index]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, code = lead & 0x1F;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, code = lead & 0x0F;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, code = lead & 0x07;
  else return 0;
  if (at + length > text.size()) return 0;
  for (size_t index = 1; index < length; ++index) {
    if ((byte(at + index) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(at + index) & 0x3F);
  }
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return length;
}

}  // namespace

std::string Utf8OrEscaped(const std::string& text) {
  bool valid = true;
  for (size_t at = 0; at < text.size() && valid;) {
    const size_t length = Utf8SequenceAt(text, at);
    valid = length != 0;
    at += length;
  }
  if (valid) return text;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string shown;
  for (size_t at = 0; at < text.size();) {
    const size_t length = Utf8SequenceAt(text, at);
    if (length == 0 || text[at] == '\\') {
      const auto byte = static_cast<unsigned char>(text[at]);
      shown += byte == '\\' ? std::string("\\\\") : std::string("\\x") + kDigits[byte >> 4] + kDigits[byte & 0xF];
      ++at;
    } else {
      shown.append(text, at, length);
      at += length;
    }
  }
  return shown;
}

}  // namespace sim
