#pragma once

#include <array>
#include <bit>
#include <cstring>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "machine/cost_ledger.h"
#include "machine/simulator_errors.h"
#include "machine/unclaimed_accesses.h"

namespace sim {

// What a read of `width` bytes from nothing returns: every bit floats high.
inline uint64_t AllOnes(unsigned width) { return width >= 8 ? ~0ULL : (1ULL << (width * 8)) - 1; }

// A device that answers memory accesses inside its region. Offsets are from the region's base;
// width is 1, 2, 4 or 8 bytes and reaches the device as one access.
class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  virtual uint64_t Read(uint64_t offset, unsigned width) = 0;
  virtual void Write(uint64_t offset, unsigned width, uint64_t value) = 0;
  // Whether the device answers at all now (a BAR whose decode is off does not); when it does not,
  // the access goes to nothing.
  virtual bool Decodes() const { return true; }
  // Whether Decodes() is true whatever happens, asked once when the device is placed: the bus
  // then skips asking on each access.
  virtual bool AlwaysDecodes() const { return false; }
};

// The processor's physical address space: a map of RAM and MMIO regions. RAM is sparse (pages
// appear on first write and read as zero before). An access to nothing reads all ones and a write
// to nothing is dropped, as on the real bus.
class PhysicalAddressSpace {
 public:
  PhysicalAddressSpace(SimulatorErrorLog& errors, UnclaimedAccesses& unclaimed) : errors_(errors), unclaimed_(unclaimed) {}

  void AddRam(uint64_t base, uint64_t size, std::string name);
  // `operation` is what an access to the region costs like: configuration windows are slower
  // than other device registers.
  MmioDevice& AddMmio(uint64_t base, uint64_t size, std::string name, std::unique_ptr<MmioDevice> device,
                      BusOperation operation = BusOperation::MmioAccess);

  // What kind of access one at this address is; an address nothing decodes is device space.
  BusOperation OperationAt(uint64_t address) const {
    const Region* region = last_region_;
    if (region != nullptr && address - region->base < region->size) return region->operation;
    return OperationAtSlow(address);
  }

  // A RAM read inside the stretch of RAM the last RAM read reached (one page of one RAM region),
  // answered without looking anything up: firmware scans memory a word at a time, and most reads
  // land next to the one before. False leaves the read to Read. Never answers while reads are
  // watched, so a processor read answered here needs no trace of its own.
  bool ReadNearLastRam(uint64_t address, unsigned width, uint64_t& value) const {
    if (!std::has_single_bit(width) || width > 8) return false;
    const uint64_t offset = address - near_start_;
    if (offset >= near_reach_[std::countr_zero(width)]) return false;
    value = LoadWidth(near_bytes_ + offset, width);
    return true;
  }
  // While the processor's reads are watched (traced), every read goes the long way, where the
  // processor records it.
  void WatchReads(bool watched) {
    reads_watched_ = watched;
    ForgetNearRam();
  }

  uint64_t Read(uint64_t address, unsigned width) {
    uint64_t value;
    if (ReadNearLastRam(address, width, value)) return value;
    return ReadSlow(address, width);
  }
  // A processor read, counted in `costs` by what it costs like before it is made. A read in the
  // device region the last access reached goes straight to the device, while the device decodes it
  // (a window behind an enable bit is asked).
  uint64_t ReadCounted(uint64_t address, unsigned width, CostLedger& costs) {
    const Region* region = last_region_;
    if (region != nullptr && region->device && (width == 1 || width == 2 || width == 4 || width == 8) &&
        address - region->base < region->size && width <= region->size - (address - region->base) &&
        (region->always_decodes || region->device->Decodes())) {
      costs.Count(region->operation);
      return region->device->Read(address - region->base, width) & AllOnes(width);
    }
    return ReadCountedThroughMap(address, width, costs);
  }
  void Write(uint64_t address, unsigned width, uint64_t value);

  // RAM in [start, end) holds what earlier code left there: noise, never zero for long, so that code
  // relying on freshly reserved memory being cleared shows it. The same at every boot, and made
  // page by page when first touched so that a boot pays only for the pages it uses.
  void FillWithLeftovers(uint64_t start, uint64_t end);

  // Byte-wise copies for peers and tests; each byte is one access.
  void ReadBytes(uint64_t address, std::span<uint8_t> destination);
  void WriteBytes(uint64_t address, std::span<const uint8_t> source);

 private:
  static constexpr uint64_t kPageSize = 4096;
  using Page = std::array<uint8_t, kPageSize>;

  // Pages hold the bus's little-endian bytes, as the host does. Each width is loaded at its own
  // size: copying fewer bytes into a wider variable would make the processor wait for the store
  // before the load, which cost more than the rest of a RAM read.
  static_assert(std::endian::native == std::endian::little);
  template <typename Value>
  static Value Load(const uint8_t* bytes) {
    Value value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }
  static uint64_t LoadWidth(const uint8_t* bytes, unsigned width) {
    switch (width) {
      case 1: return *bytes;
      case 2: return Load<uint16_t>(bytes);
      case 4: return Load<uint32_t>(bytes);
      default: return Load<uint64_t>(bytes);
    }
  }

  struct Region {
    uint64_t base;
    uint64_t size;
    std::string name;
    std::unique_ptr<MmioDevice> device;  // null for RAM
    BusOperation operation;
    bool always_decodes;  // RAM, or a device that says so
  };

  void AddRegion(Region region);
  uint64_t ReadSlow(uint64_t address, unsigned width);
  // Kept out of line so that ReadCounted stays small enough to be inlined where it is called.
  uint64_t ReadCountedThroughMap(uint64_t address, unsigned width, CostLedger& costs);
  BusOperation OperationAtSlow(uint64_t address) const;
  // The region holding the whole access, or null (after reporting a straddling access).
  Region* RegionFor(uint64_t address, unsigned width);
  // The region that decodes the access, or null after counting an access to nothing.
  Region* Claimant(uint64_t address, unsigned width, AccessKind kind);
  uint8_t ReadRamByte(uint64_t address);
  void WriteRamByte(uint64_t address, uint8_t value);
  // The page holding a RAM address, null before its first write (or first touch, among the
  // leftovers); the last page found is kept, since accesses come in runs.
  Page* FindPage(uint64_t page_number);
  Page& MakePage(uint64_t page_number);
  bool HoldsLeftovers(uint64_t page_number) const;
  Page& PageFor(uint64_t page_number);
  // Whether [address, address + size) lies in one RAM region.
  bool InOneRamRegion(uint64_t address, uint64_t size);

  SimulatorErrorLog& errors_;
  UnclaimedAccesses& unclaimed_;
  std::map<uint64_t, Region> regions_;  // by base; regions never overlap
  std::unordered_map<uint64_t, std::unique_ptr<Page>> ram_pages_;  // by page number
  // The region of the last access: the next is most often in it. Regions are never removed.
  Region* last_region_ = nullptr;
  uint64_t last_page_number_ = ~0ULL;
  Page* last_page_ = nullptr;
  // The stretch of RAM the last RAM read reached, from near_start_, read from near_bytes_: a page's
  // bytes, or zeros for a page not yet made. near_reach_[k] counts the offsets at which a read of
  // 2^k bytes lies wholly inside it, so that a read is checked with one comparison. Empty until a
  // read sets it, whenever a page is made or the leftovers change (so that it never shows bytes
  // other than the page's own), and while reads are watched.
  uint64_t near_start_ = 0;
  std::array<uint64_t, 4> near_reach_{};
  const uint8_t* near_bytes_ = nullptr;
  bool reads_watched_ = false;
  void ForgetNearRam() { near_reach_ = {}; }
  void RememberNearRam(const Region& region, uint64_t page_number, const Page* page);
  struct Leftovers {
    uint64_t start;
    uint64_t end;
  };
  std::vector<Leftovers> leftovers_;
  // The range's bytes that fall in the page (none when it lies elsewhere).
  static void LayLeftovers(const Leftovers& range, uint64_t page_number, Page& page);
};

}  // namespace sim
