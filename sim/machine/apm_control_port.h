#pragma once

#include <cstdint>
#include <functional>

#include "machine/io_port_space.h"

namespace sim {

// The chipset's APM control and status ports, 0xB2 and 0xB3. A write to the control port raises a
// software SMI with the byte written, and the SMI has run by the time the write instruction ends;
// the status port is a scratch byte that callers use to pass a value along.
class ApmControlPort : public IoDevice {
 public:
  static constexpr uint16_t kControlPort = 0xB2;
  static constexpr uint32_t kPortCount = 2;

  explicit ApmControlPort(std::function<void(uint8_t command, uint8_t data)> raise_software_smi)
      : raise_software_smi_(std::move(raise_software_smi)) {}

  uint32_t Read(uint16_t offset, unsigned width) override;
  void Write(uint16_t offset, unsigned width, uint32_t value) override;

 private:
  std::function<void(uint8_t command, uint8_t data)> raise_software_smi_;
  uint8_t bytes_[kPortCount] = {};
};

}  // namespace sim
