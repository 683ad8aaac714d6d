#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "machine/simulator_errors.h"
#include "machine/unclaimed_accesses.h"

namespace sim {

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual uint32_t Read(uint16_t offset, unsigned width) = 0;
  virtual void Write(uint16_t offset, unsigned width, uint32_t value) = 0;
};

// The 64 KiB x86 I/O port space. A port nobody decodes reads all ones; writes to it are dropped.
class IoPortSpace {
 public:
  explicit IoPortSpace(UnclaimedAccesses& unclaimed) : unclaimed_(unclaimed) {}

  IoDevice& Add(uint16_t first_port, uint32_t count, std::string name, std::unique_ptr<IoDevice> device);
  uint32_t Read(uint16_t port, unsigned width);
  void Write(uint16_t port, unsigned width, uint32_t value);

 private:
  struct Range {
    uint16_t first;
    uint32_t count;
    std::string name;
    std::unique_ptr<IoDevice> device;
  };
  Range* RangeFor(uint16_t port, unsigned width);

  UnclaimedAccesses& unclaimed_;
  std::map<uint16_t, Range> ranges_;
};

}  // namespace sim
