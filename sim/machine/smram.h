#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "machine/physical_address_space.h"
#include "machine/simulator_errors.h"

namespace sim {

// System management RAM: a range of DRAM that only the processor in SMM reaches. Outside SMM the
// chipset closes it (reads all ones, writes dropped). SMM code has no business touching it through
// physical addresses either: its own data lives there, and an SMI handler that reads or writes
// SMRAM on a caller's say-so is the classic confused deputy. Every such access is a simulator error.
class Smram {
 public:
  struct Range {
    uint64_t base;
    uint64_t size;
  };
  // The legacy SMRAM window (ASEG) that boards may open at 0xA0000 to 0xBFFFF, right above the EBDA.
  static constexpr Range kAseg = {0xA0000, 0x20000};

  explicit Smram(SimulatorErrorLog& errors) : errors_(errors) {}
  Smram(const Smram&) = delete;
  Smram& operator=(const Smram&) = delete;

  // Maps one range into the address space; a machine without any has no SMRAM. Chipsets open more
  // than one (the TSEG below the top of low memory, the legacy ASEG): each call adds one.
  void Place(PhysicalAddressSpace& memory, uint64_t base, uint64_t size);
  bool Placed() const { return !ranges_.empty(); }
  // The first range placed (the TSEG), or 0 without SMRAM.
  uint64_t Base() const { return ranges_.empty() ? 0 : ranges_.front().base; }
  uint64_t Size() const { return ranges_.empty() ? 0 : ranges_.front().size; }
  const std::vector<Range>& Ranges() const { return ranges_; }

  // Whether the length bytes from address lie wholly outside every SMRAM range. A range that wraps
  // round the address space, or an empty one at an address inside SMRAM, is not outside.
  bool IsOutside(uint64_t address, uint64_t length) const;

  bool ProcessorInSmm() const { return in_smm_; }
  void SetProcessorInSmm(bool in_smm) { in_smm_ = in_smm; }

 private:
  class Window;

  SimulatorErrorLog& errors_;
  std::vector<Range> ranges_;
  bool in_smm_ = false;
};

}  // namespace sim
