#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace sim {

// A copy of a function's 4 KiB of configuration bytes that keeps only the 256-byte blocks holding
// a non-zero byte. Most of a function's space is zero past its capabilities, so a copy costs a few
// hundred bytes rather than 4 KiB: a board with thousands of functions keeps several of them.
class ConfigImage {
 public:
  static constexpr size_t kSize = 4096;
  static constexpr size_t kBlockSize = 256;

  ConfigImage() = default;
  // `bytes` is the whole 4 KiB.
  explicit ConfigImage(std::span<const uint8_t> bytes);

  uint8_t operator[](size_t offset) const;
  // Writes all 4 KiB, zeros included, to `destination`.
  void CopyTo(std::span<uint8_t> destination) const;
  std::array<uint8_t, kSize> Expanded() const;
  bool operator==(const ConfigImage& other) const = default;

 private:
  std::vector<uint8_t> blocks_;  // the kept blocks, in address order
  uint16_t kept_ = 0;            // bit N: block N is kept
};

// A lazily filled 4 KiB byte array for the per-byte masks of a function's registers: blocks that
// no register lies in are never allocated and read as zero.
class SparseConfigBytes {
 public:
  uint8_t operator[](size_t offset) const {
    const Block* block = blocks_[offset / ConfigImage::kBlockSize].get();
    return block == nullptr ? 0 : (*block)[offset % ConfigImage::kBlockSize];
  }
  void Set(size_t offset, uint8_t value);

 private:
  using Block = std::array<uint8_t, ConfigImage::kBlockSize>;
  std::array<std::unique_ptr<Block>, ConfigImage::kSize / ConfigImage::kBlockSize> blocks_;
};

}  // namespace sim
