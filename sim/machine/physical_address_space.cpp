#include "machine/physical_address_space.h"

#include <algorithm>
#include <cstring>

#include "util/hex.h"

namespace sim {
namespace {

void CheckWidth(unsigned width) {
  if (width != 1 && width != 2 && width != 4 && width != 8) {
    throw ConfigurationError("memory access of " + std::to_string(width) + " bytes: widths are 1, 2, 4 or 8");
  }
}

}  // namespace

void PhysicalAddressSpace::AddRam(uint64_t base, uint64_t size, std::string name) {
  AddRegion({base, size, std::move(name), nullptr, BusOperation::MemoryAccess, true});
}

MmioDevice& PhysicalAddressSpace::AddMmio(uint64_t base, uint64_t size, std::string name,
                                          std::unique_ptr<MmioDevice> device, BusOperation operation) {
  if (!device) throw ConfigurationError("MMIO region " + name + " has no device");
  MmioDevice& reference = *device;
  const bool always_decodes = device->AlwaysDecodes();
  AddRegion({base, size, std::move(name), std::move(device), operation, always_decodes});
  return reference;
}

BusOperation PhysicalAddressSpace::OperationAtSlow(uint64_t address) const {
  auto after = regions_.upper_bound(address);
  if (after == regions_.begin()) return BusOperation::MmioAccess;
  const Region& before = std::prev(after)->second;
  return address - before.base < before.size ? before.operation : BusOperation::MmioAccess;
}

void PhysicalAddressSpace::AddRegion(Region region) {
  if (region.size == 0 || region.base + region.size - 1 < region.base) {
    throw ConfigurationError("region " + region.name + " at " + Hex(region.base) + " has an invalid size");
  }
  const uint64_t last = region.base + region.size - 1;
  auto next = regions_.lower_bound(region.base);
  if (next != regions_.end() && next->second.base <= last) {
    throw ConfigurationError(region.name + " at " + Hex(region.base) + " overlaps " + next->second.name +
                             "; expected it apart from every other window");
  }
  if (next != regions_.begin()) {
    const Region& previous = std::prev(next)->second;
    if (previous.base + previous.size - 1 >= region.base) {
      throw ConfigurationError(region.name + " at " + Hex(region.base) + " overlaps " + previous.name +
                               "; expected it apart from every other window");
    }
  }
  const uint64_t base = region.base;
  regions_.emplace(base, std::move(region));
  last_region_ = nullptr;
  ForgetNearRam();
}

PhysicalAddressSpace::Region* PhysicalAddressSpace::RegionFor(uint64_t address, unsigned width) {
  if (last_region_ != nullptr && address - last_region_->base < last_region_->size &&
      width <= last_region_->size - (address - last_region_->base)) {
    return last_region_;
  }
  auto after = regions_.upper_bound(address);
  Region* region = nullptr;
  if (after != regions_.begin()) {
    Region& before = std::prev(after)->second;
    if (address - before.base < before.size) region = &before;
  }
  if (region == nullptr) {
    // An access that starts on nothing but runs into a region is as wrong as one that runs out of it.
    if (after != regions_.end() && after->second.base - address < width) {
      errors_.Report("memory", std::to_string(width * 8) + "-bit access at " + Hex(address) + " runs into " +
                                   after->second.name + " at " + Hex(after->second.base));
    }
    return nullptr;
  }
  const uint64_t offset = address - region->base;
  if (width > region->size - offset) {
    // RAM runs on into RAM that follows without a gap (the BIOS area into DRAM at 1 MiB): RAM
    // bytes are kept by address, so the access is served across both.
    const bool into_ram = !region->device && after != regions_.end() && !after->second.device &&
                          after->second.base == region->base + region->size &&
                          width - (region->size - offset) <= after->second.size;
    if (into_ram) return region;  // not kept as the last region: the access does not fit in it
    errors_.Report("memory", std::to_string(width * 8) + "-bit access at " + Hex(address) +
                                 " runs past the end of " + region->name);
    return nullptr;
  }
  last_region_ = region;
  return region;
}

PhysicalAddressSpace::Page* PhysicalAddressSpace::FindPage(uint64_t page_number) {
  if (page_number == last_page_number_) return last_page_;
  auto page = ram_pages_.find(page_number);
  if (page == ram_pages_.end() && HoldsLeftovers(page_number)) return &MakePage(page_number);
  // A page never written is kept as absent too; MakePage replaces that when it creates the page.
  last_page_number_ = page_number;
  last_page_ = page == ram_pages_.end() ? nullptr : page->second.get();
  return last_page_;
}

PhysicalAddressSpace::Page& PhysicalAddressSpace::PageFor(uint64_t page_number) {
  if (Page* page = FindPage(page_number)) return *page;
  return MakePage(page_number);
}

PhysicalAddressSpace::Page& PhysicalAddressSpace::MakePage(uint64_t page_number) {
  auto& page = ram_pages_[page_number];
  page = std::make_unique<Page>(Page{});
  for (const Leftovers& range : leftovers_) LayLeftovers(range, page_number, *page);
  last_page_number_ = page_number;
  last_page_ = page.get();
  ForgetNearRam();  // it may be showing this page as zeros
  return *page;
}

bool PhysicalAddressSpace::HoldsLeftovers(uint64_t page_number) const {
  const uint64_t first = page_number * kPageSize;
  for (const Leftovers& range : leftovers_) {
    if (range.start < first + kPageSize && first < range.end) return true;
  }
  return false;
}

namespace {

// Eight bytes of noise for the aligned quadword at `address`: a pure function of the address, so
// pages can be made in any order and read the same.
uint64_t LeftoverQuadword(uint64_t address) {
  uint64_t value = address + 0x9E3779B97F4A7C15ULL;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
  return value ^ (value >> 31);
}

}  // namespace

void PhysicalAddressSpace::LayLeftovers(const Leftovers& range, uint64_t page_number, Page& page) {
  const uint64_t first = page_number * kPageSize;
  const uint64_t from = std::max(range.start, first);
  const uint64_t to = std::min(range.end, first + kPageSize);
  if (from >= to) return;  // the range misses the page
  const auto lay_byte = [&](uint64_t address) {
    page[address - first] = static_cast<uint8_t>(LeftoverQuadword(address & ~7ULL) >> (8 * (address & 7)));
  };
  // A range's unaligned ends byte by byte, the quadwords between whole (the page holds the bus's
  // little-endian bytes, as the host does).
  uint64_t address = from;
  for (; address < to && (address & 7) != 0; ++address) lay_byte(address);
  for (; to - address >= 8; address += 8) {
    const uint64_t noise = LeftoverQuadword(address);
    std::memcpy(page.data() + (address - first), &noise, sizeof noise);
  }
  for (; address < to; ++address) lay_byte(address);
}

void PhysicalAddressSpace::FillWithLeftovers(uint64_t start, uint64_t end) {
  if (end <= start) return;
  if (!InOneRamRegion(start, end - start)) {
    throw ConfigurationError("leftovers from " + Hex(start) + " to " + Hex(end) + " are not in one RAM region");
  }
  leftovers_.push_back({start, end});
  // Pages already written take the leftovers now, over what they held, as the fill would.
  for (auto& [page_number, page] : ram_pages_) LayLeftovers(leftovers_.back(), page_number, *page);
  // A page remembered as absent would now be made on touch.
  last_page_number_ = ~0ULL;
  last_page_ = nullptr;
  ForgetNearRam();
}

uint8_t PhysicalAddressSpace::ReadRamByte(uint64_t address) {
  const Page* page = FindPage(address / kPageSize);
  return page == nullptr ? 0 : (*page)[address % kPageSize];
}

void PhysicalAddressSpace::WriteRamByte(uint64_t address, uint8_t value) {
  PageFor(address / kPageSize)[address % kPageSize] = value;
}

bool PhysicalAddressSpace::InOneRamRegion(uint64_t address, uint64_t size) {
  auto after = regions_.upper_bound(address);
  if (after == regions_.begin()) return false;
  const Region& region = std::prev(after)->second;
  return !region.device && address - region.base < region.size && size <= region.size - (address - region.base);
}

PhysicalAddressSpace::Region* PhysicalAddressSpace::Claimant(uint64_t address, unsigned width, AccessKind kind) {
  Region* region = RegionFor(address, width);
  if (region != nullptr && region->device && !region->device->Decodes()) region = nullptr;
  if (region == nullptr) unclaimed_.Record(kind, address, width * 8);
  return region;
}

void PhysicalAddressSpace::RememberNearRam(const Region& region, uint64_t page_number, const Page* page) {
  static constexpr Page kNeverWritten{};
  if (reads_watched_) return;
  const uint64_t page_start = page_number * kPageSize;
  near_start_ = std::max(page_start, region.base);
  const uint64_t size = std::min(page_start + (kPageSize - 1), region.base + (region.size - 1)) - near_start_ + 1;
  for (unsigned log_width = 0; log_width < near_reach_.size(); ++log_width) {
    const uint64_t width = uint64_t{1} << log_width;
    near_reach_[log_width] = size >= width ? size - width + 1 : 0;
  }
  near_bytes_ = (page == nullptr ? kNeverWritten.data() : page->data()) + (near_start_ - page_start);
}

uint64_t PhysicalAddressSpace::ReadCountedThroughMap(uint64_t address, unsigned width, CostLedger& costs) {
  costs.Count(OperationAt(address));
  return Read(address, width);
}

uint64_t PhysicalAddressSpace::ReadSlow(uint64_t address, unsigned width) {
  CheckWidth(width);
  Region* region = Claimant(address, width, AccessKind::MemoryRead);
  if (region == nullptr) return AllOnes(width);
  if (region->device) return region->device->Read(address - region->base, width) & AllOnes(width);
  // Not in one page of this region only when the access runs on into the page or the RAM region
  // that follows.
  const uint64_t offset_in_page = address % kPageSize;
  if (offset_in_page + width <= kPageSize && address - region->base + width <= region->size) {
    const Page* page = FindPage(address / kPageSize);
    RememberNearRam(*region, address / kPageSize, page);
    return page == nullptr ? 0 : LoadWidth(page->data() + offset_in_page, width);
  }
  uint64_t value = 0;
  for (unsigned index = 0; index < width; ++index) {
    value |= static_cast<uint64_t>(ReadRamByte(address + index)) << (8 * index);
  }
  return value;
}

void PhysicalAddressSpace::Write(uint64_t address, unsigned width, uint64_t value) {
  CheckWidth(width);
  Region* region = Claimant(address, width, AccessKind::MemoryWrite);
  if (region == nullptr) return;
  value &= AllOnes(width);
  if (region->device) {
    region->device->Write(address - region->base, width, value);
    return;
  }
  if (address % kPageSize + width <= kPageSize) {
    // Stored the way the bus holds it: little-endian, as the host.
    std::memcpy(PageFor(address / kPageSize).data() + address % kPageSize, &value, width);
    return;
  }
  for (unsigned index = 0; index < width; ++index) {
    WriteRamByte(address + index, static_cast<uint8_t>(value >> (8 * index)));
  }
}

void PhysicalAddressSpace::ReadBytes(uint64_t address, std::span<uint8_t> destination) {
  if (!destination.empty() && InOneRamRegion(address, destination.size())) {
    size_t done = 0;
    while (done < destination.size()) {
      const uint64_t at = address + done;
      const size_t chunk = std::min<size_t>(destination.size() - done, kPageSize - at % kPageSize);
      const auto into = destination.begin() + static_cast<std::ptrdiff_t>(done);
      if (const Page* page = FindPage(at / kPageSize)) {
        std::copy_n(page->begin() + at % kPageSize, chunk, into);
      } else {
        std::fill_n(into, chunk, uint8_t{0});
      }
      done += chunk;
    }
    return;
  }
  for (size_t index = 0; index < destination.size(); ++index) {
    destination[index] = static_cast<uint8_t>(Read(address + index, 1));
  }
}

void PhysicalAddressSpace::WriteBytes(uint64_t address, std::span<const uint8_t> source) {
  // Within one RAM region nothing decodes differently byte by byte: the bytes go straight to the pages.
  if (!source.empty() && InOneRamRegion(address, source.size())) {
    size_t done = 0;
    while (done < source.size()) {
      const uint64_t at = address + done;
      const size_t chunk = std::min<size_t>(source.size() - done, kPageSize - at % kPageSize);
      std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(done), chunk, PageFor(at / kPageSize).begin() + at % kPageSize);
      done += chunk;
    }
    return;
  }
  for (size_t index = 0; index < source.size(); ++index) Write(address + index, 1, source[index]);
}

}  // namespace sim
