#include "machine/smram.h"

#include <array>
#include <unordered_map>

#include "util/hex.h"

namespace sim {

class Smram::Window : public MmioDevice {
 public:
  Window(Smram& smram, uint64_t base) : smram_(smram), base_(base) {}

  uint64_t Read(uint64_t offset, unsigned width) override {
    if (!smram_.in_smm_) return AllOnes(width);
    Report("read", offset, width);
    uint64_t value = 0;
    for (unsigned index = 0; index < width; ++index) value |= uint64_t{Byte(offset + index)} << (8 * index);
    return value;
  }

  void Write(uint64_t offset, unsigned width, uint64_t value) override {
    if (!smram_.in_smm_) return;
    Report("wrote", offset, width);
    for (unsigned index = 0; index < width; ++index) {
      auto& page = pages_[(offset + index) / kPageSize];
      if (!page) page = std::make_unique<Page>(Page{});
      (*page)[(offset + index) % kPageSize] = static_cast<uint8_t>(value >> (8 * index));
    }
  }

 private:
  static constexpr uint64_t kPageSize = 4096;
  using Page = std::array<uint8_t, kPageSize>;

  void Report(const char* verb, uint64_t offset, unsigned width) {
    smram_.errors_.Report("smram", std::string("SMM code ") + verb + " SMRAM through a physical address: " +
                                       std::to_string(width * 8) + "-bit access at " + Hex(base_ + offset));
  }

  uint8_t Byte(uint64_t offset) const {
    auto page = pages_.find(offset / kPageSize);
    return page == pages_.end() ? 0 : (*page->second)[offset % kPageSize];
  }

  Smram& smram_;
  uint64_t base_;
  std::unordered_map<uint64_t, std::unique_ptr<Page>> pages_;
};

void Smram::Place(PhysicalAddressSpace& memory, uint64_t base, uint64_t size) {
  for (const Range& range : ranges_) {
    if (base < range.base + range.size && range.base < base + size) throw ConfigurationError("SMRAM ranges overlap");
  }
  memory.AddMmio(base, size, "SMRAM", std::make_unique<Window>(*this, base), BusOperation::MemoryAccess);
  ranges_.push_back({base, size});
}

bool Smram::IsOutside(uint64_t address, uint64_t length) const {
  if (length != 0 && address + (length - 1) < address) return false;
  const uint64_t last = length == 0 ? address : address + (length - 1);
  for (const Range& range : ranges_) {
    const uint64_t last_smram = range.base + (range.size - 1);
    if (!(last < range.base || address > last_smram)) return false;
  }
  return true;
}

}  // namespace sim
