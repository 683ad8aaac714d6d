#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

// A misuse of the simulated platform by firmware (freeing foreign pool memory, reading a token at
// the wrong width, ...). Real hardware would misbehave silently; the simulator records it, lets the
// boot go on, and the report and exit status show it.
struct SimulatorError {
  std::string component;
  std::string message;
};

class SimulatorErrorLog {
 public:
  void Report(std::string component, std::string message) {
    entries_.push_back({std::move(component), std::move(message)});
  }
  const std::vector<SimulatorError>& Entries() const { return entries_; }
  // For a harness that runs many cases on one machine and judges each on its own.
  void Clear() { entries_.clear(); }

 private:
  std::vector<SimulatorError> entries_;
};

// A machine built wrongly by its owner (overlapping regions, no running machine, ...): a bug in
// the harness, not in firmware.
class ConfigurationError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// CpuDeadLoop: the simulated processor stopped for good.
class ProcessorHalted : public std::exception {
 public:
  explicit ProcessorHalted(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace sim
