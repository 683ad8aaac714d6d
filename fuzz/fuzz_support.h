#pragma once

// What every fuzz target shares: the entry point libFuzzer calls, a reader that turns the fuzzer's
// bytes into the values a target needs, and the one way a target reports a broken property.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

// A property the code under test must keep was broken: says which and stops the run, so that
// libFuzzer keeps the input and the corpus replay fails.
[[noreturn]] void PropertyBroken(const char* target, const std::string& what);

// Takes values off the front of the input; once it runs dry every value reads as zero, so a short
// input is still a whole case.
class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  template <typename T>
  T Take() {
    T value{};
    const size_t count = Remaining() < sizeof(T) ? Remaining() : sizeof(T);
    if (count != 0) std::memcpy(&value, data_ + offset_, count);  // an empty input may have no data
    offset_ += count;
    return value;
  }
  bool TakeBool() { return (Take<uint8_t>() & 1) != 0; }
  // Up to `count` bytes; fewer when the input ends first.
  std::span<const uint8_t> TakeBytes(size_t count) {
    if (count > Remaining()) count = Remaining();
    std::span<const uint8_t> bytes(data_ + offset_, count);
    offset_ += count;
    return bytes;
  }
  std::span<const uint8_t> Rest() { return TakeBytes(Remaining()); }
  size_t Remaining() const { return size_ - offset_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

}  // namespace fuzz
