#include "machine/pci/lspci_format.h"

#include <cstdio>
#include <sstream>

#include "util/hex.h"

namespace sim {
namespace {

bool ParseHexNumber(const std::string& text, uint64_t max, uint64_t& value) {
  if (text.empty() || text.size() > 8) return false;
  value = 0;
  for (char digit : text) {
    int nibble = -1;
    if (digit >= '0' && digit <= '9') nibble = digit - '0';
    if (digit >= 'a' && digit <= 'f') nibble = digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') nibble = digit - 'A' + 10;
    if (nibble < 0) return false;
    value = value << 4 | static_cast<uint64_t>(nibble);
  }
  return value <= max;
}

// "[DDDD:]BB:DD.F" at the start of a line.
bool ParseAddress(const std::string& word, PciAddress& address) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream fields(word.substr(0, word.find('.')));
  while (std::getline(fields, part, ':')) parts.push_back(part);
  const auto dot = word.find('.');
  if (dot == std::string::npos || dot + 2 != word.size() || (parts.size() != 2 && parts.size() != 3)) return false;
  uint64_t domain = 0, bus = 0, device = 0, function = 0;
  if (parts.size() == 3 && !ParseHexNumber(parts[0], 0xFFFFFFFF, domain)) return false;
  if (!ParseHexNumber(parts[parts.size() - 2], 0xFF, bus) || !ParseHexNumber(parts.back(), 0x1F, device) ||
      !ParseHexNumber(word.substr(dot + 1), 7, function)) {
    return false;
  }
  address = {static_cast<uint32_t>(domain), static_cast<uint8_t>(bus), static_cast<uint8_t>(device),
             static_cast<uint8_t>(function)};
  return true;
}

// lspci -xxxx prints all 4096 bytes of a PCI Express function and the 256 of a conventional one,
// and only functions that are there: vendor 0xFFFF is what an absent function reads.
void CheckComplete(const LspciFunction& function) {
  if (function.bytes_given != 256 && function.bytes_given != PciFunctionBytes) {
    throw LspciFormatError("line " + std::to_string(function.line) + ": " + function.address.ToString() + " has " +
                           std::to_string(function.bytes_given) +
                           " bytes; expected 256 or 4096, all of them, as lspci -xxxx prints them");
  }
  if (function.bytes[0] == 0xFF && function.bytes[1] == 0xFF) {
    throw LspciFormatError("line " + std::to_string(function.line) + ": " + function.address.ToString() +
                           " reads vendor 0xffff, as an absent function does; expected a function that is there");
  }
}

}  // namespace

std::string FormatLspciFunction(const PciAddress& address, std::span<const uint8_t> bytes) {
  char line[80];
  const unsigned vendor = bytes[0] | bytes[1] << 8;
  const unsigned device = bytes[2] | bytes[3] << 8;
  const unsigned class_code = bytes[0x0A] | bytes[0x0B] << 8;
  std::snprintf(line, sizeof line, "%s Class %04x: Device %04x:%04x\n", address.ToString().c_str(), class_code, vendor,
                device);
  std::string text = line;
  for (size_t offset = 0; offset < bytes.size(); offset += 16) {
    std::snprintf(line, sizeof line, "%02zx:", offset);
    text += line;
    for (size_t index = 0; index < 16 && offset + index < bytes.size(); ++index) {
      std::snprintf(line, sizeof line, " %02x", bytes[offset + index]);
      text += line;
    }
    text += "\n";
  }
  return text + "\n";
}

std::vector<LspciFunction> ParseLspciDump(const std::string& text) {
  std::vector<LspciFunction> functions;
  std::istringstream lines(text);
  std::string line;
  size_t number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    const std::string first = line.substr(0, line.find(' '));
    PciAddress address;
    if (ParseAddress(first, address)) {
      if (!functions.empty()) CheckComplete(functions.back());
      functions.push_back({address, {}, number, 0});
      continue;
    }
    const auto colon = line.find(": ");
    uint64_t offset = 0;
    if (colon == std::string::npos || !ParseHexNumber(line.substr(0, colon), 0xFF0, offset) || offset % 16 != 0) {
      throw LspciFormatError("line " + std::to_string(number) +
                             ": expected a function address (\"00:1c.0 ...\") or a line of bytes (\"00: 86 80 ...\")");
    }
    if (functions.empty()) {
      throw LspciFormatError("line " + std::to_string(number) + ": bytes before the first function address");
    }
    // lspci prints a function's lines in order, 16 bytes each, with nothing left out.
    if (offset != functions.back().bytes_given) {
      throw LspciFormatError("line " + std::to_string(number) + ": bytes for offset " + Hex(offset) +
                             " where lspci prints offset " + Hex(functions.back().bytes_given) + " next");
    }
    std::istringstream bytes(line.substr(colon + 2));
    std::string word;
    size_t index = 0;
    while (bytes >> word) {
      uint64_t byte = 0;
      if (word.size() != 2 || !ParseHexNumber(word, 0xFF, byte) || index == 16) {
        throw LspciFormatError("line " + std::to_string(number) + ": expected up to 16 two-digit hex bytes");
      }
      functions.back().bytes[offset + index++] = static_cast<uint8_t>(byte);
    }
    if (index != 16) {
      throw LspciFormatError("line " + std::to_string(number) + ": expected 16 bytes, got " + std::to_string(index));
    }
    functions.back().bytes_given += 16;
  }
  if (!functions.empty()) CheckComplete(functions.back());
  return functions;
}

namespace {

uint64_t CapturedValue(const LspciFunction& function, size_t offset, size_t size) {
  uint64_t value = 0;
  for (size_t index = 0; index < size; ++index) value |= uint64_t{function.bytes[offset + index]} << (8 * index);
  return value;
}

}  // namespace

std::optional<uint64_t> CapturedMemoryBar0(const LspciFunction& function) {
  const uint64_t bar0 = CapturedValue(function, 0x10, 4);
  if ((bar0 & 0x1) != 0) return std::nullopt;  // I/O space
  const bool memory64 = (bar0 & 0x6) == 0x4;
  const uint64_t base = (memory64 ? CapturedValue(function, 0x14, 4) << 32 : 0) | (bar0 & ~uint64_t{0xF});
  if (base == 0) return std::nullopt;
  return base;
}

std::optional<uint64_t> CapturedVmdWindow(const LspciFunction& function) {
  auto read = [&](size_t offset, size_t size) { return CapturedValue(function, offset, size); };
  constexpr uint64_t kIntel = 0x8086;
  constexpr uint64_t kRaidController = 0x010400;
  constexpr uint64_t kWindowSize = uint64_t{32} << 20;
  if (read(0x00, 2) != kIntel || read(0x09, 3) != kRaidController || (read(0x0E, 1) & 0x7F) != 0) return std::nullopt;
  const uint64_t bar = read(0x10, 4) | read(0x14, 4) << 32;
  const bool memory64 = (bar & 0x7) == 0x4;
  const uint64_t base = bar & ~uint64_t{0xF};
  if (!memory64 || base == 0 || base % kWindowSize != 0) return std::nullopt;
  return base;
}

}  // namespace sim
