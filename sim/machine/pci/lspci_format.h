#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "machine/pci/pci_address.h"

namespace sim {

// The text `lspci -xxxx` prints and `lspci -F` reads: per function a line starting with its address,
// then lines of 16 hex bytes ("00: 86 80 ..."), then a blank line.
constexpr size_t PciFunctionBytes = 4096;

// A function whose capture holds only the 256 bytes of conventional configuration space reads
// zeros above them: no extended capabilities.
struct LspciFunction {
  PciAddress address;
  std::array<uint8_t, PciFunctionBytes> bytes{};
  size_t line = 0;         // where the function starts in the text
  size_t bytes_given = 0;  // how many the text gave, from offset 0
};

class LspciFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A function as `lspci -xxxx` prints it: its address and IDs, its bytes sixteen to a line, a blank line.
std::string FormatLspciFunction(const PciAddress& address, std::span<const uint8_t> bytes);
void AppendLspciFunction(std::string& text, const PciAddress& address, std::span<const uint8_t> bytes);
// Throws LspciFormatError naming the line.
std::vector<LspciFunction> ParseLspciDump(std::string_view text);

// Linux shows the functions behind each Intel Volume Management Device in a domain of their own,
// numbered from 0x10000 in the order it finds the VMDs (their addresses' order).
constexpr uint32_t kFirstVmdDomain = 0x10000;
// The base of a captured function's VMD configuration window, when the function is a VMD: an Intel
// RAID-class function whose 64-bit memory BAR 0 holds an assigned, 32 MiB aligned window.
std::optional<uint64_t> CapturedVmdWindow(const LspciFunction& function);
// Where a captured function's BAR 0 decodes memory (32 or 64 bits); none for an I/O or unassigned BAR.
std::optional<uint64_t> CapturedMemoryBar0(const LspciFunction& function);

}  // namespace sim
