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

// Largest board description or capture the tools read.
constexpr size_t kInputFileLimit = 16 * 1024 * 1024;

class InputFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};


// Reads a text input the user gave: a regular file (not a directory, FIFO or device, which could
// block or never end) of at most kInputFileLimit bytes holding no NUL byte. Throws InputFileError
// saying what is wrong, without the file's name.
std::string ReadInputFile(const std::filesystem::path& path);
// The same checks for a binary capture (an ACPI table, an SMBIOS image), which may hold any byte.
std::vector<uint8_t> ReadBinaryInputFile(const std::filesystem::path& path);
// A text input from a stream (standard input for `-`): the same size limit and no NUL byte.
std::string ReadInputStream(std::istream& stream);

}  // namespace sim
