#pragma once

#include <cstdint>
#include <vector>

#include "machine/access_trace.h"

namespace sim {

// Accesses that nothing decoded: memory where no region or device answers, I/O ports nobody claims.
// The bus stays silent about them (reads float to all ones, writes vanish), as on the real board;
// this tally lets the report show a user that they happened and where the first ones went.
class UnclaimedAccesses {
 public:
  static constexpr size_t kKeptFirst = 16;

  void Record(AccessKind kind, uint64_t address, unsigned width_bits) {
    ++counts_[static_cast<size_t>(kind)];
    if (first_.size() < kKeptFirst) first_.push_back({0, kind, address, width_bits, 0});
  }
  uint64_t Count(AccessKind kind) const { return counts_[static_cast<size_t>(kind)]; }
  uint64_t Total() const { return counts_[0] + counts_[1] + counts_[2] + counts_[3]; }
  // The first accesses, in order (time and value are not kept).
  const std::vector<Access>& First() const { return first_; }

 private:
  uint64_t counts_[4] = {};
  std::vector<Access> first_;
};

}  // namespace sim
