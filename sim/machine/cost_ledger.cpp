#include "machine/cost_ledger.h"

namespace sim {

OperationCounts& OperationCounts::operator+=(const OperationCounts& other) {
  configuration += other.configuration;
  mmio += other.mmio;
  memory += other.memory;
  port += other.port;
  bmc_messages += other.bmc_messages;
  bmc_bytes += other.bmc_bytes;
  stall_us += other.stall_us;
  return *this;
}

void CostLedger::CountBmcMessage(uint64_t bytes) {
  bmc_message_moments_.push_back(Now());
  ++current_->bmc_messages;
  current_->bmc_bytes += bytes;
  bmc_message_senders_.push_back(current_index_);
}

void CostLedger::CountStall(uint64_t microseconds) {
  stalls_.push_back({current_index_, Now(), microseconds});
  current_->stall_us += microseconds;
}

OperationCounts CostLedger::Total() const {
  Settle();
  OperationCounts total = outside_;
  for (const Entry& entry : entries_) total += entry.counts;
  return total;
}

bool CostLedger::Entry::Is(const void* called, std::string_view called_as) const {
  return called != nullptr ? function == called : function == nullptr && label == called_as;
}

size_t CostLedger::EntryFor(const void* function, std::string_view label) {
  // The same function is often called many times in a row (a register access in a loop).
  if (last_found_ < entries_.size() && entries_[last_found_].Is(function, label)) return last_found_;
  for (size_t index = 0; index < entries_.size(); ++index) {
    if (entries_[index].Is(function, label)) return last_found_ = index;
  }
  // The label is copied only here: a call of a known function allocates nothing.
  entries_.push_back({function, std::string(label), {}});
  return last_found_ = entries_.size() - 1;
}

}  // namespace sim
