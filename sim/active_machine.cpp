/*
 * Keeps the running machine in one static pointer; each guard saves and restores it, so guards
 * must end in reverse order.
 */
#include "active_machine.h"

#include "machine/simulator_errors.h"

namespace sim {

ActiveMachine::ActiveMachine(Machine& machine) : previous_(running_) { running_ = &machine; }

ActiveMachine::~ActiveMachine() { running_ = previous_; }

void ActiveMachine::NoMachineRunning() {
  throw ConfigurationError("firmware called a platform service while no simulated machine is running");
}

}  // namespace sim
