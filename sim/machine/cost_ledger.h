#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "machine/virtual_clock.h"

namespace sim {

// The kinds of processor access whose cost differs on a real board.
enum class BusOperation {
  ConfigurationAccess,  // ECAM or VMD configuration windows, and the 0xCFC data port
  MmioAccess,           // device registers, and accesses that nothing decodes
  MemoryAccess,         // RAM and SMRAM through the hardware access API
  PortAccess,           // every other I/O port
};

// What one firmware function made the board do.
struct OperationCounts {
  uint64_t configuration = 0;
  uint64_t mmio = 0;
  uint64_t memory = 0;
  uint64_t port = 0;
  uint64_t bmc_messages = 0;
  uint64_t bmc_bytes = 0;  // every byte of the messages both ways: netfn, command, data, completion code
  uint64_t stall_us = 0;

  OperationCounts& operator+=(const OperationCounts& other);
};

// Counts the processor's work by the module function that did it, so a report can say where the
// modules' boot time goes. The simulator enters every module function it calls through a
// FirmwareCall; work inside nested calls (a notification run from a service the module called)
// counts to the innermost one, and work while none runs counts as outside the modules.
class CostLedger {
 public:
  struct Entry {
    const void* function;  // null where the caller calls several functions under one label
    std::string label;     // what the caller knows of the call: "entry", "event notification"
    OperationCounts counts;

    // Whether this is the entry of a call of `called` (or, when that is null, of one labelled so).
    bool Is(const void* called, std::string_view called_as) const;
  };

  // Where the boot stood at a moment: the virtual clock, and all work counted so far (which the
  // report prices into modelled time).
  struct Moment {
    uint64_t virtual_us = 0;
    OperationCounts work;
  };
  // One call the simulator made while no module function ran: a span on the boot's timeline.
  struct Span {
    size_t entry;
    Moment start;
    Moment end;
  };
  // One stall: the function that waited, and when it began.
  struct Stall {
    size_t entry;
    Moment start;
    uint64_t microseconds;
  };

  class FirmwareCall {
   public:
    // Inline: a module's register access is entered through one for each access.
    FirmwareCall(CostLedger& ledger, const void* function, std::string_view label)
        : ledger_(ledger), previous_(ledger.current_), previous_index_(ledger.current_index_) {
      ledger_.Settle();
      ledger_.Enter(function, label);
      if (previous_ == &ledger_.outside_) span_ = ledger_.OpenSpan();
    }
    ~FirmwareCall() {
      if (span_ != kOutside) ledger_.spans_[span_].end = ledger_.Now();
      ledger_.Settle();
      ledger_.current_ = previous_;
      ledger_.current_index_ = previous_index_;
    }
    FirmwareCall(const FirmwareCall&) = delete;
    FirmwareCall& operator=(const FirmwareCall&) = delete;

   private:
    CostLedger& ledger_;
    OperationCounts* previous_;
    size_t previous_index_;
    size_t span_ = kOutside;
  };

  // The clock that times the spans, stalls and messages; without one they all stand at 0.
  void AttachClock(const VirtualClock& clock) { clock_ = &clock; }

  // A table, not a switch: the processor's read path counts an operation it only knows at run time.
  void Count(BusOperation operation) {
    static constexpr uint64_t OperationCounts::*kCounter[] = {
        &OperationCounts::configuration, &OperationCounts::mmio, &OperationCounts::memory, &OperationCounts::port};
    // Only the running function's count: the processor's hottest loop (a memory scan) carries one
    // increment in memory, not two, and the total is summed when someone asks.
    ++(current_->*kCounter[static_cast<size_t>(operation)]);
  }
  // A RAM read on the processor's short way: held in the ledger itself until the running function
  // changes or someone looks, so that a memory scan's increment needs no load of where the running
  // function's counts are.
  void CountMemoryRead() { ++pending_memory_reads_; }
  void CountBmcMessage(uint64_t bytes);
  // Before the clock advances: the stall is marked where it begins.
  void CountStall(uint64_t microseconds);

  // Functions in the order they were first called.
  const std::deque<Entry>& Entries() const {
    Settle();
    return entries_;
  }
  const OperationCounts& Outside() const {
    Settle();
    return outside_;
  }
  // For each BMC message in the order sent, the index in Entries() of the function that sent it,
  // or kOutside.
  static constexpr size_t kOutside = static_cast<size_t>(-1);
  const std::vector<size_t>& BmcMessageSenders() const { return bmc_message_senders_; }
  // When each BMC message went out, in the order sent.
  const std::vector<Moment>& BmcMessageMoments() const { return bmc_message_moments_; }
  // The outermost calls in the order made (Span::entry indexes Entries()), and every stall.
  const std::vector<Span>& Spans() const { return spans_; }
  const std::vector<Stall>& Stalls() const { return stalls_; }
  // The innermost module function running now (its index in Entries()), or kOutside.
  size_t CurrentEntry() const { return current_index_; }
  Moment Now() const { return {clock_ == nullptr ? 0 : clock_->NowMicroseconds(), Total()}; }
  // All work counted, inside the modules and outside.
  OperationCounts Total() const;

 private:
  size_t EntryFor(const void* function, std::string_view label);
  // The memory reads held back go to the function that made them.
  void Settle() const {
    current_->memory += pending_memory_reads_;
    pending_memory_reads_ = 0;
  }
  size_t OpenSpan() {
    const Moment now = Now();
    spans_.push_back({current_index_, now, now});
    return spans_.size() - 1;
  }
  void Enter(const void* function, std::string_view label) {
    // The same function is often called many times in a row (a register access in a loop).
    if (function != nullptr && function == last_function_) {
      current_index_ = last_found_;
      current_ = last_counts_;
      return;
    }
    current_index_ = EntryFor(function, label);
    current_ = &entries_[current_index_].counts;
    last_function_ = entries_[current_index_].function;
    last_counts_ = current_;
  }

  // A boot calls a few dozen functions, so a linear search stays cheap; a deque keeps the
  // first-call order and the counts where a running call points while later calls are added.
  std::deque<Entry> entries_;
  OperationCounts outside_;
  OperationCounts* current_ = &outside_;
  mutable uint64_t pending_memory_reads_ = 0;  // made while current_ ran
  size_t current_index_ = kOutside;
  size_t last_found_ = kOutside;
  // The function of the entry last_found_ names, and its counts (entries never move in the deque).
  const void* last_function_ = nullptr;
  OperationCounts* last_counts_ = nullptr;
  std::vector<size_t> bmc_message_senders_;
  std::vector<Moment> bmc_message_moments_;
  const VirtualClock* clock_ = nullptr;
  std::vector<Span> spans_;
  std::vector<Stall> stalls_;
};

}  // namespace sim
