#pragma once

#include <cstdint>

namespace sim {

// Time as the firmware sees it. Only the simulated machine advances it; nothing sleeps.
class VirtualClock {
 public:
  uint64_t NowMicroseconds() const { return now_us_; }
  void Advance(uint64_t microseconds) { now_us_ += microseconds; }

 private:
  uint64_t now_us_ = 0;
};

}  // namespace sim
