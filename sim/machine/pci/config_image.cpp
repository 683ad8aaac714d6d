#include "machine/pci/config_image.h"

#include <algorithm>
#include <bit>

namespace sim {

ConfigImage::ConfigImage(std::span<const uint8_t> bytes) {
  for (size_t block = 0; block < kBlocks; ++block) Keep(block, bytes.subspan(block * kBlockSize, kBlockSize));
}

ConfigImage::ConfigImage(const SparseConfigBytes& bytes) {
  // Room for every block that might be kept, made once: a boot copies every function twice.
  size_t stored = 0;
  for (size_t block = 0; block < kBlocks; ++block) stored += bytes.Block(block) != nullptr ? 1 : 0;
  blocks_.reserve(stored * kBlockSize);
  for (size_t block = 0; block < kBlocks; ++block) {
    if (const uint8_t* content = bytes.Block(block)) Keep(block, {content, kBlockSize});
  }
}

void ConfigImage::Keep(size_t index, std::span<const uint8_t> block) {
  if (std::all_of(block.begin(), block.end(), [](uint8_t byte) { return byte == 0; })) return;
  kept_ |= static_cast<uint16_t>(1u << index);
  blocks_.insert(blocks_.end(), block.begin(), block.end());
}

const uint8_t* ConfigImage::Block(size_t index) const {
  if ((kept_ >> index & 1) == 0) return nullptr;
  const auto before = static_cast<size_t>(std::popcount(static_cast<unsigned>(kept_ & ((1u << index) - 1))));
  return blocks_.data() + before * kBlockSize;
}

uint8_t ConfigImage::operator[](size_t offset) const {
  const uint8_t* block = Block(offset / kBlockSize);
  return block == nullptr ? 0 : block[offset % kBlockSize];
}

void ConfigImage::CopyTo(std::span<uint8_t> destination) const {
  for (size_t block = 0; block < kBlocks; ++block) {
    const auto start = destination.begin() + static_cast<std::ptrdiff_t>(block * kBlockSize);
    if (const uint8_t* content = Block(block)) {
      std::copy_n(content, kBlockSize, start);
    } else {
      std::fill_n(start, kBlockSize, uint8_t{0});
    }
  }
}

std::array<uint8_t, ConfigImage::kSize> ConfigImage::Expanded() const {
  std::array<uint8_t, kSize> bytes;
  CopyTo(bytes);
  return bytes;
}

void SparseConfigBytes::SetInNewBlock(size_t offset, uint8_t value) {
  std::unique_ptr<Storage>& block = later_[offset / ConfigImage::kBlockSize - 1];
  block = std::make_unique<Storage>();
  block->fill(0);
  (*block)[offset % ConfigImage::kBlockSize] = value;
}

void SparseConfigBytes::Assign(const ConfigImage& image) {
  for (size_t index = 0; index < ConfigImage::kBlocks; ++index) {
    const uint8_t* content = image.Block(index);
    uint8_t* block = MutableBlock(index);
    if (content == nullptr) {
      if (block != nullptr) std::fill_n(block, ConfigImage::kBlockSize, uint8_t{0});
      continue;
    }
    if (block == nullptr) block = (later_[index - 1] = std::make_unique<Storage>())->data();
    std::copy_n(content, ConfigImage::kBlockSize, block);
  }
}

}  // namespace sim
