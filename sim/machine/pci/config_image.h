#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace sim {

class SparseConfigBytes;

// A copy of a function's 4 KiB of configuration bytes that keeps only the 256-byte blocks holding
// a non-zero byte. Most of a function's space is zero past its capabilities, so a copy costs a few
// hundred bytes rather than 4 KiB: a board with thousands of functions keeps several of them.
class ConfigImage {
 public:
  static constexpr size_t kSize = 4096;
  static constexpr size_t kBlockSize = 256;
  static constexpr size_t kBlocks = kSize / kBlockSize;

  ConfigImage() = default;
  // `bytes` is the whole 4 KiB.
  explicit ConfigImage(std::span<const uint8_t> bytes);
  explicit ConfigImage(const SparseConfigBytes& bytes);

  uint8_t operator[](size_t offset) const;
  // The block's 256 bytes, or null when it holds only zeros.
  const uint8_t* Block(size_t index) const;
  // Writes all 4 KiB, zeros included, to `destination`.
  void CopyTo(std::span<uint8_t> destination) const;
  std::array<uint8_t, kSize> Expanded() const;
  bool operator==(const ConfigImage& other) const = default;

 private:
  void Keep(size_t index, std::span<const uint8_t> block);

  std::vector<uint8_t> blocks_;  // the kept blocks, in address order
  uint16_t kept_ = 0;            // bit N: block N is kept
};

// A 4 KiB byte array whose 256-byte blocks are allocated when a non-zero byte is first stored in
// them; the others read as zero. A function's live bytes and its register masks are kept so.
class SparseConfigBytes {
 public:
  uint8_t operator[](size_t offset) const {
    const Storage* block = blocks_[offset / ConfigImage::kBlockSize].get();
    return block == nullptr ? 0 : (*block)[offset % ConfigImage::kBlockSize];
  }
  // Inline: building a board sets every byte of every register and mask one at a time.
  void Set(size_t offset, uint8_t value) {
    if (Storage* block = blocks_[offset / ConfigImage::kBlockSize].get()) {
      (*block)[offset % ConfigImage::kBlockSize] = value;
    } else if (value != 0) {
      SetInNewBlock(offset, value);
    }
  }
  // The block's 256 bytes, or null before anything was stored in it.
  const uint8_t* Block(size_t index) const { return blocks_[index] == nullptr ? nullptr : blocks_[index]->data(); }
  // Every byte becomes the image's.
  void Assign(const ConfigImage& image);

 private:
  using Storage = std::array<uint8_t, ConfigImage::kBlockSize>;
  void SetInNewBlock(size_t offset, uint8_t value);
  std::array<std::unique_ptr<Storage>, ConfigImage::kBlocks> blocks_;
};

}  // namespace sim
