#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "board/board_parser.h"
#include "board_guids.h"
#include "board/machine_builder.h"
#include "boot/boot_session.h"
#include "board_policy/board_hooks_dxe.h"
#include "boot/dxe_driver.h"
#include "active_machine.h"
#include "machine.h"
#include "support/simulator_hygiene.h"

namespace sim::testing {

// A machine built from a board description and running for the life of the object, optionally
// with the DXE platform protocols installed and BoardHooksDxe started. When it ends it checks that the
// simulator logged no errors and no pool is leaked, unless the test said it expects them.
class SimulatedBoard : public SimulatorHygiene {
 public:
  enum class Driver { Started, NotStarted };

  explicit SimulatedBoard(const std::string& description, Driver driver = Driver::Started)
      : board_(ParseBoardText(description, "test-board.json")), machine_(std::make_unique<Machine>()) {
    ConfigureMachine(*machine_, board_);
    running_ = std::make_unique<ActiveMachine>(*machine_);
    if (driver == Driver::Started) {
      InstallDxePlatformProtocols(*machine_, board_);
      DxeDriverImage::LoadAndStart(*machine_);
    }
  }

  ~SimulatedBoard() { Check(*machine_); }
  SimulatedBoard(const SimulatedBoard&) = delete;
  SimulatedBoard& operator=(const SimulatedBoard&) = delete;

  Machine& machine() { return *machine_; }
  const BoardDescription& board() const { return board_; }

  // Configuration registers straight from the model, bypassing the trace: "BB:DD.F" or "DDDD:BB:DD.F".
  uint32_t Read(const std::string& bdf, uint16_t offset, unsigned width) { return Function(bdf).Read(offset, width); }
  PciFunction& Function(const std::string& bdf) {
    unsigned domain = 0, bus = 0, device = 0, function = 0;
    if (std::sscanf(bdf.c_str(), "%x:%x:%x.%u", &domain, &bus, &device, &function) != 4) {
      domain = 0;
      std::sscanf(bdf.c_str(), "%x:%x.%u", &bus, &device, &function);
    }
    for (PciDomain* candidate : machine_->Pci().Domains()) {
      if (candidate->Number() != domain) continue;
      for (const auto& [address, model] : candidate->Functions()) {
        if (address.bus == bus && address.device == device && address.function == function) return *model;
      }
    }
    throw std::logic_error("no function " + bdf + " on the test board");
  }

 private:
  BoardDescription board_;
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<ActiveMachine> running_;
};

}  // namespace sim::testing
