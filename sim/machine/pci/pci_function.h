#pragma once

#include <array>
#include <bit>
#include <cstring>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machine/pci/config_image.h"

namespace sim {

// A register the model knows by name, for reporting what changed.
struct PciRegister {
  uint16_t offset;
  uint8_t width;          // bytes
  std::string_view name;  // a literal: thousands of functions define the same few dozen names
};

// One PCI function's 4 KiB configuration space, modelled as mature emulators do: the bytes, a mask of
// bits software may change, a mask of bits a written 1 clears (status bits), and side effects that run
// after the bytes have changed. An access is 1, 2 or 4 bytes inside one dword, as a configuration
// request's byte enables allow.
class PciFunction {
 public:
  static constexpr uint16_t kConfigSize = 4096;
  using WriteHook = std::function<void(PciFunction&, uint16_t offset, unsigned width)>;
  using Hook = std::function<void(PciFunction&)>;

  // Whether an access of `width` bytes at `offset` is one a configuration request can carry.
  static bool LegalAccess(uint16_t offset, unsigned width) {
    return (width == 1 || width == 2 || width == 4) && (offset % 4) + width <= 4 && offset + width <= kConfigSize;
  }

  [[noreturn]] static void RejectAccess(uint16_t offset, unsigned width);

  // The bytes as they are, without side effects: for reports, tests and the model itself.
  uint32_t Read(uint16_t offset, unsigned width) const {
    if (!LegalAccess(offset, width)) RejectAccess(offset, width);
    return ReadLegal(offset, width);
  }
  // Read, for an access already known to be legal.
  uint32_t ReadLegal(uint16_t offset, unsigned width) const {
    // An access lies inside one dword, so inside one block.
    const uint8_t* block = config_.Block(offset / ConfigImage::kBlockSize);
    if (block == nullptr) return 0;
    return LoadLittleEndian(block + offset % ConfigImage::kBlockSize, width);
  }
  // A configuration read from the bus: the function first catches up with time (a hot-plug command
  // completing, say), then answers.
  uint32_t BusRead(uint16_t offset, unsigned width) {
    CatchUp();
    return Read(offset, width);
  }
  void Write(uint16_t offset, unsigned width, uint32_t value);

  // Building: raw values and masks, bypassing the register behaviour.
  void Set(uint16_t offset, unsigned width, uint32_t value);
  void SetMasks(uint16_t offset, unsigned width, uint32_t writable, uint32_t write1_clear = 0);
  // A named register: its masks and, for reports, its name and width.
  // `name` is a literal, kept as it is.
  void DefineRegister(uint16_t offset, unsigned width, std::string_view name, uint32_t writable, uint32_t write1_clear = 0);
  void OnWrite(WriteHook hook) { write_hooks_.push_back(std::move(hook)); }
  // Runs before every bus access while the function waits for time to pass (a hot-plug command
  // that completes some microseconds after it was given); whatever starts the wait says so here.
  void OnAccess(Hook hook) { access_hooks_.push_back(std::move(hook)); }
  void WaitForTime(bool waiting) { waiting_for_time_ = waiting; }
  bool WaitingForTime() const { return waiting_for_time_; }
  // Runs after the function has returned to its power-on state.
  void OnReset(Hook hook) { reset_hooks_.push_back(std::move(hook)); }

  // Capability allocator: places a capability after the previous one and links it into the
  // standard list (from 0x34) or the extended list (from 0x100). Returns its offset.
  uint16_t AddCapability(uint8_t id, uint8_t size);
  uint16_t AddExtendedCapability(uint16_t id, uint8_t version, uint16_t size);
  // Where the allocator would place the next extended capability.
  uint16_t ExtendedCapabilitiesEnd() const { return next_extended_; }
  // Whether a register the model knows covers any of these bytes.
  bool DefinesRegisterIn(uint16_t offset, unsigned width) const;

  // The current bytes become what the function holds after a reset.
  void KeepAsPowerOnState() { power_on_ = ConfigImage(config_); }
  // A conventional reset (secondary bus reset, a link going down, power removed): every register
  // returns to its power-on value.
  void ResetToPowerOn();
  // Brings time-driven state up to now (a hot-plug command that has completed), as any access would.
  void CatchUp() {
    if (waiting_for_time_) RunAccessHooks();
  }

  // All 4 KiB as they are now, and a compact copy of them.
  std::array<uint8_t, kConfigSize> Bytes() const { return Image().Expanded(); }
  ConfigImage Image() const { return ConfigImage(config_); }
  const std::vector<PciRegister>& Registers() const { return registers_; }

 private:
  void RunAccessHooks();
  static uint32_t LoadLittleEndian(const uint8_t* bytes, unsigned width) {
    static_assert(std::endian::native == std::endian::little);
    switch (width) {
      case 1: return *bytes;
      case 2: return Load<uint16_t>(bytes);
      default: return Load<uint32_t>(bytes);
    }
  }
  template <typename Value>
  static Value Load(const uint8_t* bytes) {
    Value value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }

  // Kept by block: past its capabilities most of a function's space is zero, and a board may have
  // thousands of functions.
  SparseConfigBytes config_;
  ConfigImage power_on_;
  SparseConfigBytes writable_;
  SparseConfigBytes write1_clear_;
  std::vector<PciRegister> registers_;
  uint16_t highest_register_offset_ = 0;
  std::vector<WriteHook> write_hooks_;
  std::vector<Hook> access_hooks_;
  bool waiting_for_time_ = false;
  std::vector<Hook> reset_hooks_;
  uint16_t next_capability_ = 0x40;
  uint16_t last_capability_ = 0;
  uint16_t next_extended_ = 0x100;
  uint16_t last_extended_ = 0;
};

}  // namespace sim
