#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <array>
#include <filesystem>

#include "firmware/pcd_database.h"
#include "machine/pci/lspci_format.h"
#include "machine/pci/pci_address.h"
#include "machine/pci/pci_capabilities.h"
#include "peers/memory_map.h"
#include "peers/bmc_model.h"
#include "peers/iio_topology_peer.h"
#include "peers/legacy_bios_ext_peer.h"
#include "peers/acpi_tables.h"
#include "peers/silicon_init_peer.h"
#include "peers/smbios_store.h"

namespace sim {

// A board description, as read from its JSON file. It says what the board's hardware and the rest
// of its firmware look like when the board's modules run.
struct SetupVariableDescription {
  size_t size = 341;
  std::map<size_t, uint8_t> bytes;
};

struct TokenSetting {
  uint64_t number = 0;                                   // 32- and 64-bit tokens
  std::optional<std::vector<SegmentTableEntry>> segment_table;  // token 6
};

enum class InstallPoint { BeforeEntry, AfterEntry, Never };
enum class BootStartProtocol { BeforeBoot, LegacyBoot };

// When the SMM driver is loaded, relative to the legacy BIOS extension's arrival (or, when that
// never arrives, relative to where after-entry protocols arrive).
enum class SmmDriverPlacement { BeforeLegacyBiosExt, AfterLegacyBiosExt, Never };

// When the IPMI transport PPI appears in PEI, relative to the board module's entry and the silicon
// initialisation.
enum class IpmiPpiPlacement { BeforeEntry, AfterEntry, AfterSiliconInit, Never };

// A PEI service call of the board's firmware that fails: the `call`th (from 1) of that service.
struct PeiFault {
  PeiService service = PeiService::AllocatePool;
  unsigned call = 1;
  EFI_STATUS status = EFI_OUT_OF_RESOURCES;
};

struct BootSequence {
  IpmiPpiPlacement ipmi_ppi = IpmiPpiPlacement::AfterEntry;
  // The PEI core's read-only variable PPI: a core built without variable services has none.
  bool variable_ppi = true;
  std::vector<PeiFault> pei_faults;
  InstallPoint form_customization = InstallPoint::AfterEntry;
  InstallPoint smbios_trigger = InstallPoint::AfterEntry;
  InstallPoint legacy_bios_ext = InstallPoint::AfterEntry;
  SmmDriverPlacement smm_driver = SmmDriverPlacement::AfterLegacyBiosExt;
  std::vector<BootStartProtocol> boot_protocols = {BootStartProtocol::BeforeBoot};
  unsigned ready_to_boot_signals = 1;
};

enum class PciDeviceKind { Endpoint, RootPort, SwitchUpstream, SwitchDownstream, Bridge, Lan, Vmd };
// What a LAN function's BAR 0 decodes: 32-bit or 64-bit memory (BAR 1 then holds the upper half) or I/O ports.
enum class LanBarType { Memory32, Memory64, Io };
// How far apart the functions' BAR 0 bases lie: 2 MiB of registers each, or 32 I/O ports.
constexpr uint64_t LanFunctionStride(LanBarType type) { return type == LanBarType::Io ? 0x20 : 0x200000; }
// The processors' physical address width.
constexpr uint64_t kPhysicalAddressLimit = uint64_t{1} << 52;

struct PciAerDescription {
  bool enabled = true;
  AerConfig registers;
};

struct PciExtraCapability {
  bool extended = false;
  uint16_t id = 0;
  uint16_t size = 8;
};

struct PciDeviceDescription {
  std::string path;  // JSON path, for errors found while building
  PciAddress address;  // inside a VMD: an address in the VMD's own domain
  PciDeviceKind kind = PciDeviceKind::Endpoint;
  uint16_t vendor = 0x8086;
  std::optional<uint16_t> device;
  std::optional<uint32_t> class_code;
  bool pcie = true;
  std::optional<uint16_t> command;
  std::optional<uint16_t> status;
  std::optional<uint16_t> bridge_control;
  uint16_t device_control = 0x000F;
  uint16_t root_control = 0x0007;
  uint8_t link_width = 4;
  std::optional<bool> link_up;  // false: down whatever the slot says, Link Status still showing link_width
  bool misprogrammed = false;    // bus-number registers as given, unchecked and unused for routing
  PciAerDescription aer;
  std::vector<PciExtraCapability> extra_capabilities;
  std::map<uint16_t, std::vector<uint8_t>> config;  // raw bytes written over the result, by offset
  std::optional<uint8_t> secondary;
  std::optional<uint8_t> subordinate;
  std::optional<SlotConfig> slot;  // its physical slot number is the port's device number
  // lan
  unsigned functions = 1;
  uint64_t bar0 = 0;  // 0: left unassigned by the resource allocator
  LanBarType bar0_type = LanBarType::Memory32;
  bool bar0_prefetchable = false;  // memory BARs: the prefetchable type bit
  std::vector<std::array<uint8_t, 6>> macs;
  // vmd
  uint64_t bar = 0;
  bool memory_enabled = false;
  std::vector<PciDeviceDescription> devices;
};

struct EcamDescription {
  uint16_t segment = 0;
  uint64_t base = 0x80000000;
  unsigned buses = 256;
};

struct PciDescription {
  std::vector<EcamDescription> ecam = {EcamDescription{}};
  std::optional<std::filesystem::path> lspci_dump;  // resolved against the description's folder
  std::vector<LspciFunction> dumped_functions;      // read from it
  // What a capture cannot hold: the MAC address behind a captured LAN function's BAR 0.
  std::map<PciAddress, std::array<uint8_t, 6>> lan_macs;
  std::vector<uint8_t> root_buses;                  // of segment 0, besides bus 0 and the IIO stacks
  std::vector<PciDeviceDescription> devices;
};

struct PchDescription {
  uint16_t lpc_vendor = 0x8086;
  uint16_t lpc_device = 0xA1C3;
};

// The board's four-character CMOS signature lies in registers 0x56 to 0x59.
constexpr uint8_t kCmosSignatureRegister = 0x56;

// Initial CMOS contents: the signature registers (unset when null) and other bytes.
struct CmosDescription {
  std::optional<std::array<uint8_t, 4>> signature = std::array<uint8_t, 4>{'Z', 'E', 'P', 'H'};
  std::map<uint8_t, uint8_t> bytes;
};

struct GpioPadDescription {
  uint32_t pad = 0;
  uint8_t owner = 0;
  bool input = false;
};

// What each kind of hardware transaction costs on the real board, for the modelled time budget.
// The defaults are typical of a two-socket server: a configuration access is a non-posted round trip
// through the uncore, a KCS message to the BMC costs a handshake plus every byte both ways.
struct TimingCosts {
  uint64_t configuration_access_ns = 1000;
  uint64_t mmio_access_ns = 500;
  uint64_t memory_access_ns = 100;
  uint64_t port_access_ns = 1000;
  uint64_t bmc_message_us = 100;
  uint64_t bmc_byte_us = 20;
};

struct BoardDescription {
  std::string source;  // the file as the user named it, for errors
  std::string text;    // the description as read, kept with the boot's exports
  // Every file the description names that the run reads (captures, table files), resolved: an
  // output may take the place of none of them.
  std::vector<std::filesystem::path> files_read;
  std::string name;
  std::string description;
  std::optional<SetupVariableDescription> setup = SetupVariableDescription{};
  std::map<unsigned, TokenSetting> tokens;
  BmcScript bmc;
  BootSequence boot;
  PciDescription pci;
  // The LPC bridge at 00:1f.0; explicit when the board gave `pch`.
  PchDescription pch;
  bool pch_given = false;
  // The silicon's IIO topology; without it the topology protocol is not installed.
  std::optional<std::vector<IioSocket>> iio;
  EbdaConfig ebda;
  MemoryMapConfig memory;
  CmosDescription cmos;
  // The GPIO pads the PCH's sideband window shows; by default the board strap pads, all low.
  std::vector<GpioPadDescription> gpio_pads = {{0x01060004, 0, false}, {0x01060005, 0, false},
                                               {0x01060006, 0, false}, {0x01060007, 0, false}};
  // The ACPI tables the firmware core built; none without `acpi`.
  std::optional<AcpiConfig> acpi;
  // The SMBIOS records the firmware's SMBIOS module holds when the board's driver runs.
  std::vector<SmbiosStructure> smbios;
  // The PEI silicon initialisation's side: split codes, the riser PPI and the host data record.
  SiliconConfig silicon;
  TimingCosts timing;
};

// Segment 0's root buses: bus 0, the stack bus of each present IIO socket and `pci.root_buses`.
std::set<uint8_t> SegmentZeroRootBuses(const BoardDescription& board);

const char* InstallPointName(InstallPoint point);
const char* BootStartProtocolName(BootStartProtocol protocol);
const char* SmmDriverPlacementName(SmmDriverPlacement placement);
const char* IpmiPpiPlacementName(IpmiPpiPlacement placement);
const char* PciDeviceKindName(PciDeviceKind kind);
// A root or switch downstream port: a link below it leads to one device.
bool IsDownstreamPort(PciDeviceKind kind);
// Any kind with a type 1 header and bus numbers.
bool IsBridgeKind(PciDeviceKind kind);

// A description that cannot be used: names the file, the JSON path of the field and what was
// expected there.
class BoardError : public std::runtime_error {
 public:
  BoardError(const std::string& file, const std::string& path, const std::string& problem);
};

}  // namespace sim
