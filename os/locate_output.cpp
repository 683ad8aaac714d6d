#include "locate_output.h"

#include <cstdio>

namespace os {

std::string FormatAnswerLine(const LocateAnswer& answer) {
  char address[24];
  std::snprintf(address, sizeof(address), "0x%016llX", static_cast<unsigned long long>(answer.address));
  if (!answer.location) {
    return std::string(address) + "  failed: " + LocateStatusText(answer.status);
  }
  const DimmLocation& at = *answer.location;
  return std::string(address) + "  " + at.label + "  socket " + std::to_string(at.socket) + "  controller " +
         std::to_string(at.controller) + "  channel " + std::to_string(at.channel) + "  dimm " + std::to_string(at.dimm);
}

namespace {

// Numbers as report.json gives them beside their value: hexadecimal text, upper case.
std::string HexText(uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

nlohmann::json AnswersJson(const std::vector<LocateAnswer>& answers) {
  nlohmann::json array = nlohmann::json::array();
  for (const LocateAnswer& answer : answers) {
    nlohmann::json entry = {{"address", answer.address},
                            {"address_hex", HexText(answer.address, answer.address >> 32 == 0 ? 8 : 16)},
                            {"status", answer.status},
                            {"status_hex", HexText(answer.status, 8)},
                            {"status_name", LocateStatusName(answer.status)},
                            {"label", nullptr},
                            {"socket", nullptr},
                            {"controller", nullptr},
                            {"channel", nullptr},
                            {"dimm", nullptr}};
    if (answer.location) {
      entry["label"] = answer.location->label;
      entry["socket"] = answer.location->socket;
      entry["controller"] = answer.location->controller;
      entry["channel"] = answer.location->channel;
      entry["dimm"] = answer.location->dimm;
    }
    array.push_back(entry);
  }
  return array;
}

std::optional<uint64_t> ParseAddress(const std::string& text) {
  // A bare "0x" is too short to count as hex, so it is read as decimal and rejected at the x.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char digit : digits) {
    unsigned next;
    if (digit >= '0' && digit <= '9') {
      next = static_cast<unsigned>(digit - '0');
    } else if (hex && digit >= 'a' && digit <= 'f') {
      next = static_cast<unsigned>(digit - 'a' + 10);
    } else if (hex && digit >= 'A' && digit <= 'F') {
      next = static_cast<unsigned>(digit - 'A' + 10);
    } else {
      return std::nullopt;
    }
    const uint64_t base = hex ? 16 : 10;
    // Tests before multiplying, so value never wraps. In decimal, 1844674407370955161 may be
    // followed by 5, which gives 2^64 - 1, but a 6 lowers the limit to 1844674407370955160 and the
    // text is rejected.
    if (value > (UINT64_MAX - next) / base) return std::nullopt;
    value = value * base + next;
  }
  return value;
}

}  // namespace os
