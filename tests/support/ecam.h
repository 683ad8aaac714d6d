#pragma once

#include <cstdint>

namespace sim::testing {

// Segment 0's configuration window on test boards that do not move it.
constexpr uint64_t kEcam = 0x80000000;

constexpr uint64_t Ecam(unsigned bus, unsigned device, unsigned function, unsigned offset) {
  return kEcam + (uint64_t{bus} << 20) + (uint64_t{device} << 15) + (uint64_t{function} << 12) + offset;
}

}  // namespace sim::testing
