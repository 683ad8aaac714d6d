#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "board_guids.h"
#include "board/machine_builder.h"
#include "board_policy/board_hooks_dxe.h"
#include "boot/dxe_driver.h"
#include "active_machine.h"
#include "machine.h"
#include "support/simulator_hygiene.h"

namespace sim::testing {

// A bare board (conventional memory with its EBDA, segment 0's configuration window, no Setup
// variable) running for the span of one test, with the DXE platform protocols the driver expects
// (PCD and register access; the IPMI transport when asked for). When the test ends it checks that the
// simulator logged no errors and no pool is leaked, unless the test said it expects them.
class SimulatedDxe : public ::testing::Test, public SimulatorHygiene {
 protected:
  void TearDown() override { Check(machine_); }

  SimulatedDxe() : running_(machine_) {
    BoardDescription bare;
    bare.name = "bare";
    bare.setup.reset();
    ConfigureMachine(machine_, bare);
    Uefi().InstallProtocol(gPcdProtocolGuid, machine_.Pcd().Protocol());
    Uefi().InstallProtocol(gRegisterAccessProtocolGuid, machine_.RegisterAccess().Protocol());
  }

  UefiCore& Uefi() { return machine_.Uefi(); }
  EFI_BOOT_SERVICES* BootServices() { return Uefi().SystemTable()->BootServices; }

  EFI_HANDLE InstallLegacyBiosExt() {
    return Uefi().InstallProtocol(gLegacyBiosExtProtocolGuid, machine_.LegacyBiosExt().Protocol());
  }
  EFI_HANDLE InstallFormCustomization() {
    return Uefi().InstallProtocol(gFormCustomizationProtocolGuid, machine_.SetupMenu().Protocol());
  }
  void InstallIpmiTransport() { Uefi().InstallProtocol(gIpmiTransportProtocolGuid, machine_.Ipmi().Protocol()); }
  EFI_HANDLE InstallMarker(const EFI_GUID& protocol) { return Uefi().InstallProtocol(protocol, machine_.Markers().Next()); }

  EFI_STATUS StartDriver() { return DxeDriverImage::LoadAndStart(machine_); }

  // How often the driver's notify function ran so far.
  unsigned RunsOf(EFI_EVENT_NOTIFY function) const {
    unsigned runs = 0;
    for (const NotifyRun& run : machine_.Uefi().NotifyRuns()) runs += run.function == function;
    return runs;
  }

  std::vector<EFI_EVENT_NOTIFY> RunOrder() const {
    std::vector<EFI_EVENT_NOTIFY> order;
    for (const NotifyRun& run : machine_.Uefi().NotifyRuns()) order.push_back(run.function);
    return order;
  }

  Machine machine_;

 private:
  ActiveMachine running_;
};

}  // namespace sim::testing
