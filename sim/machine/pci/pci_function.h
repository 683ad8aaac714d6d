#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace sim {

// A register the model knows by name, for reporting what changed.
struct PciRegister {
  uint16_t offset;
  uint8_t width;  // bytes
  std::string name;
};

// One PCI function's 4 KiB configuration space, modelled as mature emulators do: the bytes, a mask of
// bits software may change, a mask of bits a written 1 clears (status bits), and side effects that run
// after the bytes have changed. Reads and writes are single aligned accesses of 1, 2 or 4 bytes.
class PciFunction {
 public:
  static constexpr uint16_t kConfigSize = 4096;
  using WriteHook = std::function<void(PciFunction&, uint16_t offset, unsigned width)>;

  uint32_t Read(uint16_t offset, unsigned width) const;
  void Write(uint16_t offset, unsigned width, uint32_t value);

  // Building: raw values and masks, bypassing the register behaviour.
  void Set(uint16_t offset, unsigned width, uint32_t value);
  void SetMasks(uint16_t offset, unsigned width, uint32_t writable, uint32_t write1_clear = 0);
  // A named register: its masks and, for reports, its name and width.
  void DefineRegister(uint16_t offset, unsigned width, std::string name, uint32_t writable, uint32_t write1_clear = 0);
  void OnWrite(WriteHook hook) { hooks_.push_back(std::move(hook)); }

  // Capability allocator: places a capability after the previous one and links it into the
  // standard list (from 0x34) or the extended list (from 0x100). Returns its offset.
  uint16_t AddCapability(uint8_t id, uint8_t size);
  uint16_t AddExtendedCapability(uint16_t id, uint8_t version, uint16_t size);

  std::span<const uint8_t> Bytes() const { return config_; }
  const std::vector<PciRegister>& Registers() const { return registers_; }

 private:
  std::array<uint8_t, kConfigSize> config_{};
  std::array<uint8_t, kConfigSize> writable_{};
  std::array<uint8_t, kConfigSize> write1_clear_{};
  std::vector<PciRegister> registers_;
  std::vector<WriteHook> hooks_;
  uint16_t next_capability_ = 0x40;
  uint16_t last_capability_ = 0;
  uint16_t next_extended_ = 0x100;
  uint16_t last_extended_ = 0;
};

}  // namespace sim
