#pragma once

#include <array>
#include <bit>
#include <cstring>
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
// them; the others read as zero. A function's live bytes and its register masks are kept so. The
// first block, the header every function has, is kept in place.
class SparseConfigBytes {
 public:
  uint8_t operator[](size_t offset) const {
    const uint8_t* block = Block(offset / ConfigImage::kBlockSize);
    return block == nullptr ? 0 : block[offset % ConfigImage::kBlockSize];
  }
  // Inline: building a board sets every byte of every register and mask one at a time.
  void Set(size_t offset, uint8_t value) {
    if (uint8_t* block = MutableBlock(offset / ConfigImage::kBlockSize)) {
      block[offset % ConfigImage::kBlockSize] = value;
    } else if (value != 0) {
      SetInNewBlock(offset, value);
    }
  }
  // `width` bytes of `value`, least significant first: one store when they fall in a block already
  // made (a register's bytes always do).
  void SetLittleEndian(size_t offset, unsigned width, uint32_t value) {
    static_assert(std::endian::native == std::endian::little);
    uint8_t* block = MutableBlock(offset / ConfigImage::kBlockSize);
    if (block != nullptr && width <= sizeof value && offset % ConfigImage::kBlockSize + width <= ConfigImage::kBlockSize) {
      std::memcpy(block + offset % ConfigImage::kBlockSize, &value, width);
      return;
    }
    for (unsigned index = 0; index < width; ++index) Set(offset + index, static_cast<uint8_t>(value >> (8 * index)));
  }
  // The block's 256 bytes, or null before anything was stored in it.
  const uint8_t* Block(size_t index) const {
    if (index == 0) return header_.data();
    return later_[index - 1] == nullptr ? nullptr : later_[index - 1]->data();
  }
  // Every byte becomes the image's.
  void Assign(const ConfigImage& image);

 private:
  using Storage = std::array<uint8_t, ConfigImage::kBlockSize>;
  uint8_t* MutableBlock(size_t index) { return const_cast<uint8_t*>(Block(index)); }
  void SetInNewBlock(size_t offset, uint8_t value);
  Storage header_{};
  std::array<std::unique_ptr<Storage>, ConfigImage::kBlocks - 1> later_;
};

}  // namespace sim
