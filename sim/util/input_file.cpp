#include "util/input_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace sim {

namespace {

std::string ReadLimitedStream(std::istream& file, size_t limit, uintmax_t expected_size = 0) {
  // Read in pieces, so a small file costs what it holds, and stop one byte past the limit: the size
  // the file system reports may change under us, and what is read is what counts. Room for the size
  // reported is made at once: a capture of a gigabyte grown by doubling is copied twice over.
  std::string text;
  text.reserve(static_cast<size_t>(std::min<uintmax_t>(expected_size, limit)) + 1);
  char piece[64 * 1024];
  while (file) {
    file.read(piece, sizeof(piece));
    text.append(piece, static_cast<size_t>(file.gcount()));
    if (text.size() > limit) {
      throw InputFileError("the file is larger than " + std::to_string(limit / (1024 * 1024)) +
                           " MiB; expected a board description or capture of at most that size");
    }
  }
  if (file.bad()) throw InputFileError("cannot read the file");
  return text;
}

std::string ReadLimited(const std::filesystem::path& path, size_t limit) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error) throw InputFileError("cannot read the file: " + error.message());
  if (!std::filesystem::is_regular_file(status)) {
    throw InputFileError(std::filesystem::is_directory(status) ? "expected a file, got a directory"
                                                               : "expected a regular file (not a device, FIFO or socket)");
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) throw InputFileError(std::string("cannot read the file: ") + std::strerror(errno));
  const uintmax_t size = std::filesystem::file_size(path, error);
  return ReadLimitedStream(file, limit, error ? 0 : size);
}

std::string Text(std::string text) {
  if (const size_t nul = text.find('\0'); nul != std::string::npos) {
    throw InputFileError("a NUL byte at offset " + std::to_string(nul) + "; expected text");
  }
  return text;
}

}  // namespace

std::string ReadInputFile(const std::filesystem::path& path, size_t limit) { return Text(ReadLimited(path, limit)); }

std::string ReadInputStream(std::istream& stream) { return Text(ReadLimitedStream(stream, kInputFileLimit)); }

std::vector<uint8_t> ReadBinaryInputFile(const std::filesystem::path& path) {
  const std::string bytes = ReadLimited(path, kInputFileLimit);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace sim
