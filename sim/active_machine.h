#pragma once

namespace sim {

class Machine;

// The machine whose processor is running now. Firmware calls plain functions (service tables, the
// hardware access API) that carry no `this`; they reach the machine through here. Set for the span
// of a boot or a test by this guard; nesting restores the outer machine.
class ActiveMachine {
 public:
  explicit ActiveMachine(Machine& machine);
  ~ActiveMachine();
  ActiveMachine(const ActiveMachine&) = delete;
  ActiveMachine& operator=(const ActiveMachine&) = delete;

  // Throws ConfigurationError when no machine is running. Inline: every simulated access asks.
  static Machine& Current() {
    if (running_ == nullptr) [[unlikely]] NoMachineRunning();
    return *running_;
  }
  // The running machine or null, for a hot path that leaves the missing case to a slower one.
  static Machine* RunningOrNull() { return running_; }

 private:
  [[noreturn]] static void NoMachineRunning();

  static inline Machine* running_ = nullptr;
  Machine* previous_;
};

}  // namespace sim
