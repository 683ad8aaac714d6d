#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "machine/io_port_space.h"
#include "machine/simulator_errors.h"

namespace sim {

// One write of a CMOS register through the data port.
struct CmosWrite {
  uint8_t index;
  uint8_t value;
};

// The battery-backed CMOS bank behind ports 0x70 (index) and 0x71 (data): 128 registers. Bit 7 of
// the index byte is the NMI mask, not part of the index. A 16-bit write at 0x70 sets the index and
// then writes the data, as the two byte writes do. On the platform controller hub the index port is
// write-only: a read of it returns nothing the firmware may use (all ones here) and is reported, since
// firmware that reads the index back, to keep the NMI mask say, misbehaves on the real board.
class Cmos : public IoDevice {
 public:
  explicit Cmos(SimulatorErrorLog& errors) : errors_(errors) {}

  static constexpr uint16_t kIndexPort = 0x70;
  static constexpr uint32_t kPortCount = 2;
  static constexpr size_t kRegisters = 128;
  static constexpr uint8_t kNmiMask = 0x80;

  void SetRegister(uint8_t index, uint8_t value) { registers_.at(index) = value; }
  uint8_t Register(uint8_t index) const { return registers_.at(index); }
  const std::vector<CmosWrite>& Writes() const { return writes_; }
  bool NmiMasked() const { return (index_port_ & kNmiMask) != 0; }

  uint32_t Read(uint16_t offset, unsigned width) override;
  void Write(uint16_t offset, unsigned width, uint32_t value) override;

 private:
  uint8_t Index() const { return index_port_ & ~kNmiMask & 0xFF; }
  void WriteByte(uint16_t offset, uint8_t value);

  SimulatorErrorLog& errors_;
  std::array<uint8_t, kRegisters> registers_{};
  uint8_t index_port_ = 0;
  std::vector<CmosWrite> writes_;
};

}  // namespace sim
