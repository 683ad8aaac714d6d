#include "machine/pci/pci_function.h"

#include <algorithm>

#include "machine/simulator_errors.h"
#include "util/hex.h"

namespace sim {
namespace {

void CheckRange(uint16_t offset, unsigned width) {
  if (!PciFunction::LegalAccess(offset, width)) PciFunction::RejectAccess(offset, width);
}

}  // namespace

void PciFunction::RejectAccess(uint16_t offset, unsigned width) {
  throw ConfigurationError("configuration access of " + std::to_string(width) + " bytes at " + Hex(offset));
}

void PciFunction::RunAccessHooks() {
  for (const Hook& hook : access_hooks_) hook(*this);
}

bool PciFunction::DefinesRegisterIn(uint16_t offset, unsigned width) const {
  for (const PciRegister& known : registers_) {
    if (known.offset < offset + width && offset < known.offset + known.width) return true;
  }
  return false;
}

void PciFunction::ResetToPowerOn() {
  config_.Assign(power_on_);
  for (const Hook& hook : reset_hooks_) hook(*this);
}

void PciFunction::Write(uint16_t offset, unsigned width, uint32_t value) {
  CheckRange(offset, width);
  CatchUp();
  for (unsigned index = 0; index < width; ++index) {
    const uint16_t at = offset + index;
    const auto byte = static_cast<uint8_t>(value >> (8 * index));
    const auto kept = static_cast<uint8_t>((config_[at] & ~writable_[at]) | (byte & writable_[at]));
    config_.Set(at, static_cast<uint8_t>(kept & ~(byte & write1_clear_[at])));
  }
  for (const WriteHook& hook : write_hooks_) hook(*this, offset, width);
}

void PciFunction::Set(uint16_t offset, unsigned width, uint32_t value) {
  if (width > 4 || offset + width > kConfigSize) {
    throw ConfigurationError("configuration bytes at " + Hex(offset) + " run past the function's 4 KiB");
  }
  config_.SetLittleEndian(offset, width, value);
}

void PciFunction::SetMasks(uint16_t offset, unsigned width, uint32_t writable, uint32_t write1_clear) {
  if (width > 4 || offset + width > kConfigSize) {
    throw ConfigurationError("a register at " + Hex(offset) + " of " + std::to_string(width) +
                             " bytes runs past the function's 4 KiB of configuration space");
  }
  writable_.SetLittleEndian(offset, width, writable);
  write1_clear_.SetLittleEndian(offset, width, write1_clear);
}

void PciFunction::DefineRegister(uint16_t offset, unsigned width, std::string_view name, uint32_t writable,
                                 uint32_t write1_clear) {
  SetMasks(offset, width, writable, write1_clear);
  // Registers come mostly in rising order: only one at or below the highest so far can redefine one.
  if (!registers_.empty() && offset <= highest_register_offset_) {
    for (PciRegister& known : registers_) {
      if (known.offset == offset) {
        known = {offset, static_cast<uint8_t>(width), name};
        return;
      }
    }
  }
  // A function with its capabilities defines a few dozen: room for them at once.
  if (registers_.empty()) registers_.reserve(32);
  registers_.push_back({offset, static_cast<uint8_t>(width), name});
  highest_register_offset_ = std::max(highest_register_offset_, offset);
}

uint16_t PciFunction::AddCapability(uint8_t id, uint8_t size) {
  const uint16_t offset = next_capability_;
  if (offset + size > 0x100) {
    throw ConfigurationError("the capabilities run past the first 256 bytes; expected them to fit below 0x100");
  }
  config_.Set(offset, id);
  config_.Set(offset + 1, 0);
  if (last_capability_ == 0) {
    config_.Set(0x34, static_cast<uint8_t>(offset));
    config_.Set(0x06, static_cast<uint8_t>(config_[0x06] | 0x10));  // status: capabilities list
  } else {
    config_.Set(last_capability_ + 1, static_cast<uint8_t>(offset));
  }
  last_capability_ = offset;
  next_capability_ = static_cast<uint16_t>((offset + size + 3) & ~3);
  return offset;
}

uint16_t PciFunction::AddExtendedCapability(uint16_t id, uint8_t version, uint16_t size) {
  const uint16_t offset = next_extended_;
  if (offset + size > kConfigSize) {
    throw ConfigurationError("the extended capabilities run past 4 KiB; expected them to fit below 0x1000");
  }
  Set(offset, 4, uint32_t{id} | uint32_t{version & 0xFu} << 16);
  if (last_extended_ != 0) {
    const uint32_t header = Read(last_extended_, 4);
    Set(last_extended_, 4, (header & 0x000FFFFF) | uint32_t{offset} << 20);
  }
  last_extended_ = offset;
  next_extended_ = static_cast<uint16_t>((offset + size + 3) & ~3);
  return offset;
}

}  // namespace sim
