#include "active_machine.h"

#include "machine/simulator_errors.h"

namespace sim {
namespace {

Machine* running_machine = nullptr;

}  // namespace

ActiveMachine::ActiveMachine(Machine& machine) : previous_(running_machine) { running_machine = &machine; }

ActiveMachine::~ActiveMachine() { running_machine = previous_; }

Machine& ActiveMachine::Current() {
  if (running_machine == nullptr) {
    throw ConfigurationError("firmware called a platform service while no simulated machine is running");
  }
  return *running_machine;
}

}  // namespace sim
