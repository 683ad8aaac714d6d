/*
 * Converts ACPI tables to the text acpidump prints and back. The writer lays the bytes out as
 * given, without checking them. The reader goes line by line: a header line opens a table, the hex
 * lines after it append to the table opened last, and that table is checked against its own header
 * once the next header line or the end of the text shows it is complete. Input that breaks the
 * format throws, so a caller gets the whole list or nothing.
 */
#include "peers/acpidump_format.h"

#include <cctype>
#include <cstdio>
#include <sstream>

namespace sim {
namespace {

constexpr size_t kBytesPerLine = 16;
constexpr size_t kMaxTables = 1024;
constexpr const char* kRootPointer = "RSD PTR";

[[noreturn]] void Fail(size_t line, const std::string& what) {
  throw AcpidumpFormatError("line " + std::to_string(line) + ": " + what);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The root pointer gives its length from revision 2 on; revision 0 pointers are 20 bytes.
size_t DeclaredLength(const AcpiTableImage& table) {
  // An image too short to hold its length field gets a length it cannot have, so CheckTable's
  // comparison fails: a 6-byte table is said to need 36. The field is little-endian: 24 01 00 00
  // gives 0x124, or 292 bytes. The cast keeps a top byte of 0x80 or more out of an int's sign bit.
  const std::vector<uint8_t>& bytes = table.bytes;
  if (table.signature == kRootPointer) {
    if (bytes.size() < 20) return 20;
    if (bytes[15] < 2) return 20;
    return bytes.size() < 24 ? 36 : bytes[20] | bytes[21] << 8 | bytes[22] << 16 | static_cast<size_t>(bytes[23]) << 24;
  }
  if (bytes.size() < 8) return 36;
  return bytes[4] | bytes[5] << 8 | bytes[6] << 16 | static_cast<size_t>(bytes[7]) << 24;
}

void CheckTable(const AcpiTableImage& table, size_t header_line) {
  // The root pointer's name is longer than four characters and could not equal a four-byte prefix.
  // An image under 4 bytes skips this test and fails the length test below.
  if (table.signature != kRootPointer && table.bytes.size() >= 4 &&
      std::string(table.bytes.begin(), table.bytes.begin() + 4) != table.signature) {
    Fail(header_line, "the table's bytes begin with another signature than " + table.signature);
  }
  const size_t declared = DeclaredLength(table);
  if (table.bytes.size() != declared) {
    Fail(header_line, table.signature + " holds " + std::to_string(table.bytes.size()) + " bytes but its header says " +
                          std::to_string(declared) + "; expected the whole table");
  }
}

}  // namespace

std::string FormatAcpidump(const std::vector<AcpiTableImage>& tables) {
  std::string text;
  char buffer[64];
  for (const AcpiTableImage& table : tables) {
    std::snprintf(buffer, sizeof(buffer), " @ 0x%016llX\n", static_cast<unsigned long long>(table.address));
    text += table.signature + buffer;
    for (size_t offset = 0; offset < table.bytes.size(); offset += kBytesPerLine) {
      std::snprintf(buffer, sizeof(buffer), "    %04zX: ", offset);
      text += buffer;
      std::string ascii;
      // Runs through all 16 columns even when the table ends sooner: three blanks replace a
      // missing byte, which keeps the text column aligned. A 36-byte table ends with a line at
      // 0020 holding 4 bytes and 12 such gaps.
      for (size_t index = offset; index < offset + kBytesPerLine; ++index) {
        if (index < table.bytes.size()) {
          const uint8_t byte = table.bytes[index];
          std::snprintf(buffer, sizeof(buffer), "%02X ", byte);
          text += buffer;
          ascii += byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '.';
        } else {
          text += "   ";
        }
      }
      text += " " + ascii + "\n";
    }
    text += "\n";
  }
  return text;
}

std::vector<AcpiTableImage> ParseAcpidump(const std::string& text) {
  std::vector<AcpiTableImage> tables;
  std::istringstream lines(text);
  std::string line;
  size_t number = 0;
  size_t header_line = 0;
  auto finish = [&] {
    if (!tables.empty()) CheckTable(tables.back(), header_line);
  };
  while (std::getline(lines, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    // The text column of a hex line may itself contain " @ 0x"; its leading blanks keep it from
    // being taken for a header.
    if (const size_t at = line.find(" @ 0x"); at != std::string::npos && line[0] != ' ') {
      // Has to run before the push and before header_line changes, because it checks the last
      // table in the list and reports that table's header line.
      finish();
      const std::string signature = line.substr(0, at);
      if (signature != kRootPointer) {
        if (signature.size() != 4) Fail(number, "expected a 4-character table signature before \" @ 0x\"");
        for (const char c : signature) {
          if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') Fail(number, "the signature holds a character other than a letter, a digit or _");
        }
      }
      const std::string digits = line.substr(at + 5);
      if (digits.empty() || digits.size() > 16) Fail(number, "expected the table's address: 1 to 16 hex digits after \"@ 0x\"");
      uint64_t address = 0;
      for (const char c : digits) {
        if (HexDigit(c) < 0) Fail(number, "expected the table's address: 1 to 16 hex digits after \"@ 0x\"");
        address = address << 4 | static_cast<uint64_t>(HexDigit(c));
      }
      if (tables.size() == kMaxTables) Fail(number, "more than " + std::to_string(kMaxTables) + " tables");
      tables.push_back({signature, address, {}});
      header_line = number;
      continue;
    }
    if (tables.empty()) Fail(number, "expected a table header such as \"FACP @ 0x00000000000E0200\"");
    // "    OOOO: HH HH ... HH  ASCII": the offset, then up to 16 bytes, each two hex digits and a space.
    const size_t start = line.find_first_not_of(' ');
    const size_t colon = line.find(": ", start);
    if (colon == std::string::npos || colon == start || colon - start > 8) Fail(number, "expected \"OFFSET: \" and hex bytes");
    size_t offset = 0;
    for (size_t index = start; index < colon; ++index) {
      if (HexDigit(line[index]) < 0) Fail(number, "expected a hex offset before \": \"");
      offset = offset << 4 | static_cast<size_t>(HexDigit(line[index]));
    }
    std::vector<uint8_t>& bytes = tables.back().bytes;
    // Catches missing, repeated and swapped lines: after one full line of 16 bytes the next offset
    // must be 0010.
    if (offset != bytes.size()) {
      Fail(number, "offset " + line.substr(start, colon - start) + " does not follow the table's previous bytes");
    }
    size_t position = colon + 2;
    size_t count = 0;
    // A pair counts as a byte when a blank or the line's end follows, so text such as FACP is not
    // read as FA. A short line stops at its padding, a full one at 16 bytes.
    while (count < kBytesPerLine && position + 2 <= line.size() && HexDigit(line[position]) >= 0 &&
           HexDigit(line[position + 1]) >= 0 && (position + 2 == line.size() || line[position + 2] == ' ')) {
      bytes.push_back(static_cast<uint8_t>(HexDigit(line[position]) << 4 | HexDigit(line[position + 1])));
      position += 3;
      ++count;
    }
    if (count == 0) Fail(number, "expected hex bytes after the offset");
  }
  finish();
  if (tables.empty()) throw AcpidumpFormatError("no tables; expected the output of acpidump");
  return tables;
}

}  // namespace sim
