#pragma once

#include <gtest/gtest.h>

#include <string>

#include "active_machine.h"
#include "machine.h"

namespace sim::testing {

// What every fixture that boots or drives a module checks when it ends: the simulator caught no
// misuse of the platform and no pool memory is left allocated, unless the test said it expects so.
class SimulatorHygiene {
 public:
  void ExpectSimulatorErrors() { errors_expected_ = true; }
  void ExpectLeakedPool() { leaked_pool_expected_ = true; }

  void Check(const Machine& machine) const {
    if (!errors_expected_) {
      for (const SimulatorError& error : machine.Errors().Entries()) {
        ADD_FAILURE() << "simulator error: " << error.component << ": " << error.message;
      }
    }
    if (!leaked_pool_expected_) {
      EXPECT_EQ(machine.Uefi().OutstandingPoolAllocations(), 0u) << "pool memory was allocated and never freed";
    }
  }

 private:
  bool errors_expected_ = false;
  bool leaked_pool_expected_ = false;
};

// A bare machine running for the life of the object, checked when it ends.
class CheckedMachine : public SimulatorHygiene {
 public:
  CheckedMachine() : running_(machine_) {}
  ~CheckedMachine() { Check(machine_); }
  CheckedMachine(const CheckedMachine&) = delete;
  CheckedMachine& operator=(const CheckedMachine&) = delete;

  Machine& machine() { return machine_; }

 private:
  Machine machine_;
  ActiveMachine running_;
};

}  // namespace sim::testing
