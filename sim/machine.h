/*
 * Holds the parts of a simulated board in one object and hands out references to them through
 * accessors. Members are built in declaration order and destroyed in reverse, whatever order the
 * constructor's initializer list uses. Many are given references to earlier members when they are
 * built, so the order of the private section matters. A reference obtained here is good only while
 * the machine lives.
 */
#pragma once

#include "firmware/pcd_database.h"
#include "firmware/pei_core.h"
#include "firmware/smm_core.h"
#include "firmware/uefi_core.h"
#include "machine/access_trace.h"
#include "machine/cmos.h"
#include "machine/debug_console.h"
#include "machine/io_port_space.h"
#include "machine/pci/pci_domain.h"
#include "machine/pch_sideband.h"
#include "machine/physical_address_space.h"
#include "machine/simulator_errors.h"
#include "machine/smram.h"
#include "machine/virtual_clock.h"
#include "peers/acpi_tables.h"
#include "peers/address_translation_peer.h"
#include "peers/bmc_model.h"
#include "peers/iio_topology_peer.h"
#include "peers/legacy_bios_ext_peer.h"
#include "peers/ipmi_transport_service.h"
#include "peers/marker_protocol.h"
#include "peers/register_access_peer.h"
#include "peers/network_stack_peer.h"
#include "peers/setup_menu_peer.h"
#include "peers/silicon_init_peer.h"
#include "peers/smbios_store.h"

namespace sim {

// One simulated board: its hardware, the firmware core and the peers the board's modules talk to.
// It owns everything; nothing of it outlives it.
class Machine {
 public:
  Machine();
  // Copying would leave the new parts referring to the old machine's, and the callbacks set up in
  // the constructor would still point at the old machine. Declaring these also rules out moving.
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  SimulatorErrorLog& Errors() { return errors_; }
  const UnclaimedAccesses& Unclaimed() const { return unclaimed_; }
  VirtualClock& Clock() { return clock_; }
  AccessTrace& Trace() { return trace_; }
  CostLedger& Costs() { return costs_; }
  const CostLedger& Costs() const { return costs_; }
  PhysicalAddressSpace& Memory() { return memory_; }
  IoPortSpace& Io() { return io_; }
  PciExpress& Pci() { return pci_; }
  // Dereferences a pointer that is null until the constructor body has added the device, so no
  // member's constructor may call this; the same holds for Debug().
  Cmos& CmosBank() { return *cmos_; }
  DebugConsole& Debug() { return *debug_console_; }
  PchSideband& Sideband() { return sideband_; }
  Smram& SmramRange() { return smram_; }
  const Smram& SmramRange() const { return smram_; }
  UefiCore& Uefi() { return uefi_; }
  SmmCore& Smm() { return smm_; }
  PeiCore& Pei() { return pei_; }
  PcdDatabase& Pcd() { return pcd_; }
  BmcModel& Bmc() { return bmc_; }
  IpmiTransport& Ipmi() { return ipmi_; }
  MarkerProtocols& Markers() { return markers_; }
  RegisterAccessPeer& RegisterAccess() { return register_access_; }
  IioTopologyPeer& IioTopology() { return iio_topology_; }
  LegacyBiosExtPeer& LegacyBiosExt() { return legacy_bios_ext_; }
  AddressTranslationPeer& AddressTranslation() { return address_translation_; }
  SiliconInitPeer& Silicon() { return silicon_; }
  NetworkStackPeer& NetworkStack() { return network_stack_; }
  SetupMenuPeer& SetupMenu() { return setup_menu_; }
  SmbiosStore& Smbios() { return smbios_; }
  AcpiTables& Acpi() { return acpi_; }
  const SmbiosStore& Smbios() const { return smbios_; }
  const SetupMenuPeer& SetupMenu() const { return setup_menu_; }
  const NetworkStackPeer& NetworkStack() const { return network_stack_; }
  const SiliconInitPeer& Silicon() const { return silicon_; }

  // The const overloads let code holding a const Machine inspect these parts; a part without one
  // here or above can be reached only through a mutable machine.
  const SimulatorErrorLog& Errors() const { return errors_; }
  const VirtualClock& Clock() const { return clock_; }
  const AccessTrace& Trace() const { return trace_; }
  const UefiCore& Uefi() const { return uefi_; }
  const PcdDatabase& Pcd() const { return pcd_; }
  const BmcModel& Bmc() const { return bmc_; }
  const IpmiTransport& Ipmi() const { return ipmi_; }
  const PciExpress& Pci() const { return pci_; }
  const SmmCore& Smm() const { return smm_; }
  const PeiCore& Pei() const { return pei_; }
  const Cmos& CmosBank() const { return *cmos_; }
  const AddressTranslationPeer& AddressTranslation() const { return address_translation_; }

 private:
  // Comes first because nearly every part below takes a reference to it: it must exist before them
  // and is destroyed after them.
  SimulatorErrorLog errors_;
  UnclaimedAccesses unclaimed_;
  VirtualClock clock_;
  AccessTrace trace_;
  CostLedger costs_;
  // memory_, io_ and pci_ must keep this order, as the PCI domain is constructed from the other
  // two.
  PhysicalAddressSpace memory_;
  IoPortSpace io_;
  PciExpress pci_;
  // Must stay below io_: these pointers are filled from devices that io_ owns, and they dangle
  // once it is gone.
  Cmos* cmos_ = nullptr;  // owned by the I/O port space
  DebugConsole* debug_console_ = nullptr;  // owned by the I/O port space
  PchSideband sideband_;
  Smram smram_;
  // Needs the clock and the cost ledger from above, and in turn comes before pei_, network_stack_
  // and smbios_, which are constructed with it.
  UefiCore uefi_;
  SmmCore smm_;
  PeiCore pei_;
  PcdDatabase pcd_;
  // Before ipmi_, which is constructed with a reference to this model.
  BmcModel bmc_;
  IpmiTransport ipmi_;
  // Takes nothing from the other parts, so it is default-constructed and absent from the
  // initializer list, as is iio_topology_.
  MarkerProtocols markers_;
  RegisterAccessPeer register_access_;
  IioTopologyPeer iio_topology_;
  LegacyBiosExtPeer legacy_bios_ext_;
  AddressTranslationPeer address_translation_;
  // Built from pei_ and memory_, so it cannot move above either.
  SiliconInitPeer silicon_;
  NetworkStackPeer network_stack_;
  SetupMenuPeer setup_menu_;
  SmbiosStore smbios_;
  AcpiTables acpi_;
};

}  // namespace sim
