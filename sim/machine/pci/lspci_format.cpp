#include "machine/pci/lspci_format.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "util/hex.h"

namespace sim {
namespace {

bool ParseHexNumber(std::string_view text, uint64_t max, uint64_t& value) {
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

// "[DDDD:]BB:DD.F" at the start of a line. The part before the dot splits at its colons as a
// stream read up to each colon would: a colon at the very end adds no empty field.
bool ParseAddress(std::string_view word, PciAddress& address) {
  const size_t dot = word.find('.');
  if (dot == std::string_view::npos || dot + 2 != word.size()) return false;
  std::string_view parts[4];
  size_t count = 0;
  std::string_view rest = word.substr(0, dot);
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    if (count == 4) return false;
    parts[count++] = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  if (count != 2 && count != 3) return false;
  uint64_t domain = 0, bus = 0, device = 0, function = 0;
  if (count == 3 && !ParseHexNumber(parts[0], 0xFFFFFFFF, domain)) return false;
  if (!ParseHexNumber(parts[count - 2], 0xFF, bus) || !ParseHexNumber(parts[count - 1], 0x1F, device) ||
      !ParseHexNumber(word.substr(dot + 1), 7, function)) {
    return false;
  }
  address = {static_cast<uint32_t>(domain), static_cast<uint8_t>(bus), static_cast<uint8_t>(device),
             static_cast<uint8_t>(function)};
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "xx xx ... xx", sixteen two-digit bytes with one space between, nothing after: false leaves any
// other spelling to the general reading, which also names what is wrong.
bool ReadSixteenBytes(std::string_view text, uint8_t* out) {
  if (text.size() != 16 * 3 - 1) return false;
  uint8_t bytes[16];
  for (size_t index = 0; index < 16; ++index) {
    const size_t at = index * 3;
    const int high = HexDigit(text[at]);
    const int low = HexDigit(text[at + 1]);
    if (high < 0 || low < 0 || (index < 15 && text[at + 2] != ' ')) return false;
    bytes[index] = static_cast<uint8_t>(high << 4 | low);
  }
  std::copy(bytes, bytes + 16, out);
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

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

void AppendLspciFunction(std::string& text, const PciAddress& address, std::span<const uint8_t> bytes) {
  // By table into room made once, not by printf: a full segment's dump is nearly a gigabyte of
  // these digits.
  static constexpr char kDigits[] = "0123456789abcdef";
  const unsigned vendor = bytes[0] | bytes[1] << 8;
  const unsigned device = bytes[2] | bytes[3] << 8;
  const unsigned class_code = bytes[0x0A] | bytes[0x0B] << 8;
  text += address.ToString();
  const size_t start = text.size();
  // " Class cccc: Device vvvv:dddd\n", then per line of 16 bytes "ooo:" and " xx" each and "\n", then "\n".
  text.resize(start + 30 + (bytes.size() + 15) / 16 * 5 + bytes.size() * 3 + 1);
  char* out = text.data() + start;
  const auto hex = [&](unsigned value, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) *out++ = kDigits[value >> shift & 0xF];
  };
  const auto put = [&](const char* literal) {
    while (*literal != '\0') *out++ = *literal++;
  };
  put(" Class ");
  hex(class_code, 4);
  put(": Device ");
  hex(vendor, 4);
  *out++ = ':';
  hex(device, 4);
  *out++ = '\n';
  for (size_t offset = 0; offset < bytes.size(); offset += 16) {
    hex(static_cast<unsigned>(offset), offset < 0x100 ? 2 : 3);
    *out++ = ':';
    const size_t end = std::min(bytes.size(), offset + 16);
    for (size_t index = offset; index < end; ++index) {
      out[0] = ' ';
      out[1] = kDigits[bytes[index] >> 4];
      out[2] = kDigits[bytes[index] & 0xF];
      out += 3;
    }
    *out++ = '\n';
  }
  *out++ = '\n';
  text.resize(static_cast<size_t>(out - text.data()));
}

std::string FormatLspciFunction(const PciAddress& address, std::span<const uint8_t> bytes) {
  std::string text;
  text.reserve(80 + bytes.size() / 16 * 53);
  AppendLspciFunction(text, address, bytes);
  return text;
}

std::vector<LspciFunction> ParseLspciDump(std::string_view text) {
  std::vector<LspciFunction> functions;
  size_t number = 0;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    PciAddress address;
    if (ParseAddress(line.substr(0, line.find(' ')), address)) {
      if (!functions.empty()) CheckComplete(functions.back());
      functions.push_back({address, {}, number, 0});
      continue;
    }
    const auto colon = line.find(": ");
    uint64_t offset = 0;
    if (colon == std::string_view::npos || !ParseHexNumber(line.substr(0, colon), 0xFF0, offset) || offset % 16 != 0) {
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
    const std::string_view bytes = line.substr(colon + 2);
    // As lspci writes the line, " xx" sixteen times after the first blank: read at once.
    if (ReadSixteenBytes(bytes, &functions.back().bytes[offset])) {
      functions.back().bytes_given += 16;
      continue;
    }
    size_t index = 0;
    for (size_t at = 0;;) {
      while (at < bytes.size() && IsBlank(bytes[at])) ++at;
      if (at == bytes.size()) break;
      size_t word_end = at;
      while (word_end < bytes.size() && !IsBlank(bytes[word_end])) ++word_end;
      uint64_t byte = 0;
      if (word_end - at != 2 || !ParseHexNumber(bytes.substr(at, 2), 0xFF, byte) || index == 16) {
        throw LspciFormatError("line " + std::to_string(number) + ": expected up to 16 two-digit hex bytes");
      }
      functions.back().bytes[offset + index++] = static_cast<uint8_t>(byte);
      at = word_end;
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
