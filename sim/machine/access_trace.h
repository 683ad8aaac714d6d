#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

enum class AccessKind { MemoryRead, MemoryWrite, IoRead, IoWrite };

struct Access {
  static constexpr size_t kNoFunction = static_cast<size_t>(-1);

  uint64_t time_us;
  AccessKind kind;
  uint64_t address;
  unsigned width_bits;
  uint64_t value;
  // The module function running then: its index in the cost ledger's entries.
  size_t function = kNoFunction;
};

// The processor's hardware accesses in order. Off unless asked for, because it grows with every
// access and a fast boot does not need it.
class AccessTrace {
 public:
  void Enable(bool enabled) {
    enabled_ = enabled;
    NoteWhetherRecordingReads();
  }
  bool Enabled() const { return enabled_; }
  // Whether a read now would be kept at all (a capture of writes alone keeps none); the hot read
  // path skips building an entry when not.
  bool RecordingReads() const { return recording_reads_; }
  // Told now and whenever RecordingReads() changes: a short way for reads that bypasses Record
  // must close while reads are kept.
  void WhenRecordingReadsChanges(std::function<void(bool)> listener) {
    recording_reads_listener_ = std::move(listener);
    recording_reads_listener_(recording_reads_);
  }
  void Record(const Access& access) {
    if (enabled_) entries_.push_back(access);
    if (capturing_ && (!capturing_writes_only_ || access.kind == AccessKind::MemoryWrite || access.kind == AccessKind::IoWrite)) {
      captured_.push_back(access);
    }
  }
  const std::vector<Access>& Entries() const { return entries_; }
  void Clear() { entries_.clear(); }

  // The accesses of one stretch of firmware code, whether or not the trace is on: from BeginCapture
  // to EndCapture, which hands them over.
  // `writes_only` keeps just the writes: a harness judging what code changed need not hold the
  // hundreds of thousands of reads of a memory scan.
  void BeginCapture(bool writes_only = false) {
    captured_.clear();
    capturing_ = true;
    capturing_writes_only_ = writes_only;
    NoteWhetherRecordingReads();
  }
  std::vector<Access> EndCapture() {
    capturing_ = false;
    NoteWhetherRecordingReads();
    return std::move(captured_);
  }

 private:
  bool enabled_ = false;
  bool capturing_ = false;
  bool capturing_writes_only_ = false;
  bool recording_reads_ = false;  // kept in one flag for the read path to test
  std::function<void(bool)> recording_reads_listener_;
  void NoteWhetherRecordingReads() {
    const bool recording = enabled_ || (capturing_ && !capturing_writes_only_);
    if (recording == recording_reads_) return;
    recording_reads_ = recording;
    if (recording_reads_listener_) recording_reads_listener_(recording);
  }
  std::vector<Access> entries_;
  std::vector<Access> captured_;
};

const char* AccessKindName(AccessKind kind);
// "time_us kind address width value", one access per line of trace.txt.
std::string FormatAccess(const Access& access);

}  // namespace sim
