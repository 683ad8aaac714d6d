#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/printable.h"

namespace sim {

// Largest board description or small capture (ACPI, SMBIOS) the tools read.
constexpr size_t kInputFileLimit = 16 * 1024 * 1024;
// Largest capture of PCI functions, or report, the tools read: what boardsim writes for a whole
// segment of 65,536 functions (about 14 KiB of lspci -xxxx text each, 900 MiB in all), with room.
constexpr size_t kLargeInputFileLimit = size_t{1} << 30;

class InputFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};


// Reads a text input the user gave: a regular file (not a directory, FIFO or device, which could
// block or never end) of at most kInputFileLimit bytes holding no NUL byte. Throws InputFileError
// saying what is wrong, without the file's name.
std::string ReadInputFile(const std::filesystem::path& path, size_t limit = kInputFileLimit);
// The same checks for a binary capture (an ACPI table, an SMBIOS image), which may hold any byte.
std::vector<uint8_t> ReadBinaryInputFile(const std::filesystem::path& path);
// A text input from a stream (standard input for `-`): the same size limit and no NUL byte.
std::string ReadInputStream(std::istream& stream);

}  // namespace sim
