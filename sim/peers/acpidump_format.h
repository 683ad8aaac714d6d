#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

// One ACPI table as a capture or an export holds it: its signature ("RSD PTR" for the root
// pointer), the physical address it lay at, and its bytes.
struct AcpiTableImage {
  std::string signature;
  uint64_t address = 0;
  std::vector<uint8_t> bytes;
};

class AcpidumpFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text acpidump prints and acpixtract reads: per table a line "SIG @ 0x<16 hex digits>", lines
// of up to 16 hex bytes after a hex offset ("    0000: 46 41 43 50 ...  FACP...."), and a blank line.
std::string FormatAcpidump(const std::vector<AcpiTableImage>& tables);
// Throws AcpidumpFormatError naming the line. Each table's length must agree with its header.
std::vector<AcpiTableImage> ParseAcpidump(const std::string& text);

}  // namespace sim
