#pragma once

#include <cstdint>
#include <memory>

#include "machine/physical_address_space.h"
#include "machine/simulator_errors.h"

namespace sim {

// System management RAM: a range of DRAM that only the processor in SMM reaches. Outside SMM the
// chipset closes it (reads all ones, writes dropped). SMM code has no business touching it through
// physical addresses either: its own data lives there, and an SMI handler that reads or writes
// SMRAM on a caller's say-so is the classic confused deputy. Every such access is a simulator error.
class Smram {
 public:
  explicit Smram(SimulatorErrorLog& errors) : errors_(errors) {}
  Smram(const Smram&) = delete;
  Smram& operator=(const Smram&) = delete;

  // Maps the range into the address space; a machine without this has no SMRAM.
  void Place(PhysicalAddressSpace& memory, uint64_t base, uint64_t size);
  bool Placed() const { return size_ != 0; }
  uint64_t Base() const { return base_; }
  uint64_t Size() const { return size_; }

  // Whether the length bytes from address lie wholly outside SMRAM. A range that wraps round the
  // address space, or an empty one at an address inside SMRAM, is not outside.
  bool IsOutside(uint64_t address, uint64_t length) const;

  bool ProcessorInSmm() const { return in_smm_; }
  void SetProcessorInSmm(bool in_smm) { in_smm_ = in_smm; }

 private:
  class Window;

  SimulatorErrorLog& errors_;
  uint64_t base_ = 0;
  uint64_t size_ = 0;
  bool in_smm_ = false;
};

}  // namespace sim
