#include "machine/pci/config_image.h"

#include <algorithm>
#include <bit>

namespace sim {

ConfigImage::ConfigImage(std::span<const uint8_t> bytes) {
  for (size_t block = 0; block < kSize / kBlockSize; ++block) {
    const std::span<const uint8_t> content = bytes.subspan(block * kBlockSize, kBlockSize);
    if (std::all_of(content.begin(), content.end(), [](uint8_t byte) { return byte == 0; })) continue;
    kept_ |= static_cast<uint16_t>(1u << block);
    blocks_.insert(blocks_.end(), content.begin(), content.end());
  }
}

uint8_t ConfigImage::operator[](size_t offset) const {
  const size_t block = offset / kBlockSize;
  if ((kept_ >> block & 1) == 0) return 0;
  const auto before = static_cast<size_t>(std::popcount(static_cast<unsigned>(kept_ & ((1u << block) - 1))));
  return blocks_[before * kBlockSize + offset % kBlockSize];
}

void ConfigImage::CopyTo(std::span<uint8_t> destination) const {
  auto kept = blocks_.begin();
  for (size_t block = 0; block < kSize / kBlockSize; ++block) {
    const auto start = destination.begin() + static_cast<std::ptrdiff_t>(block * kBlockSize);
    if ((kept_ >> block & 1) == 0) {
      std::fill_n(start, kBlockSize, uint8_t{0});
    } else {
      std::copy_n(kept, kBlockSize, start);
      kept += kBlockSize;
    }
  }
}

std::array<uint8_t, ConfigImage::kSize> ConfigImage::Expanded() const {
  std::array<uint8_t, kSize> bytes;
  CopyTo(bytes);
  return bytes;
}

void SparseConfigBytes::Set(size_t offset, uint8_t value) {
  std::unique_ptr<Block>& block = blocks_[offset / ConfigImage::kBlockSize];
  if (block == nullptr) {
    if (value == 0) return;
    block = std::make_unique<Block>();
    block->fill(0);
  }
  (*block)[offset % ConfigImage::kBlockSize] = value;
}

}  // namespace sim
