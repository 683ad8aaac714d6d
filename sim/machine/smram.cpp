#include "machine/smram.h"

#include <array>
#include <unordered_map>

#include "util/hex.h"

namespace sim {

class Smram::Window : public MmioDevice {
 public:
  explicit Window(Smram& smram) : smram_(smram) {}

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
                                       std::to_string(width * 8) + "-bit access at " + Hex(smram_.base_ + offset));
  }

  uint8_t Byte(uint64_t offset) const {
    auto page = pages_.find(offset / kPageSize);
    return page == pages_.end() ? 0 : (*page->second)[offset % kPageSize];
  }

  Smram& smram_;
  std::unordered_map<uint64_t, std::unique_ptr<Page>> pages_;
};

void Smram::Place(PhysicalAddressSpace& memory, uint64_t base, uint64_t size) {
  if (Placed()) throw ConfigurationError("SMRAM is placed twice");
  memory.AddMmio(base, size, "SMRAM", std::make_unique<Window>(*this), BusOperation::MemoryAccess);
  base_ = base;
  size_ = size;
}

bool Smram::IsOutside(uint64_t address, uint64_t length) const {
  if (length != 0 && address + (length - 1) < address) return false;
  if (!Placed()) return true;
  const uint64_t last_smram = base_ + (size_ - 1);
  if (length == 0) return address < base_ || address > last_smram;
  return address + (length - 1) < base_ || address > last_smram;
}

}  // namespace sim
