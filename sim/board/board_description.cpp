/*
 * Derives facts from a board description and spells its enum values as text. The name functions
 * return string literals, so the pointers stay valid for the whole run.
 */
#include "board/board_description.h"

#include "util/input_file.h"

namespace sim {

std::set<uint8_t> SegmentZeroRootBuses(const BoardDescription& board) {
  // Bus 0 is there from the start, and the set merges duplicates: a present socket on 0x80 with
  // root_buses 0x80 and 0xC0 gives 0, 0x80 and 0xC0.
  std::set<uint8_t> buses = {0};
  if (board.iio) {
    for (const IioSocket& socket : *board.iio) {
      if (socket.present) buses.insert(socket.stack_bus);
    }
  }
  buses.insert(board.pci.root_buses.begin(), board.pci.root_buses.end());
  return buses;
}

const char* InstallPointName(InstallPoint point) {
  switch (point) {
    case InstallPoint::BeforeEntry: return "before-entry";
    case InstallPoint::AfterEntry: return "after-entry";
    case InstallPoint::Never: return "never";
  }
  // Reached only by a value outside the enumerators; with no default case, compilers can warn when
  // a new one lacks its name.
  return "?";
}

const char* SmmDriverPlacementName(SmmDriverPlacement placement) {
  switch (placement) {
    case SmmDriverPlacement::BeforeLegacyBiosExt: return "before-legacy-bios-ext";
    case SmmDriverPlacement::AfterLegacyBiosExt: return "after-legacy-bios-ext";
    case SmmDriverPlacement::Never: return "never";
  }
  return "?";
}

const char* IpmiPpiPlacementName(IpmiPpiPlacement placement) {
  switch (placement) {
    case IpmiPpiPlacement::BeforeEntry: return "before-entry";
    case IpmiPpiPlacement::AfterEntry: return "after-entry";
    case IpmiPpiPlacement::AfterSiliconInit: return "after-silicon-init";
    case IpmiPpiPlacement::Never: return "never";
  }
  return "?";
}

const char* BootStartProtocolName(BootStartProtocol protocol) {
  // Anything but BeforeBoot reads as legacy-boot, so a third enumerator would need its own case.
  return protocol == BootStartProtocol::BeforeBoot ? "before-boot" : "legacy-boot";
}

const char* PciDeviceKindName(PciDeviceKind kind) {
  switch (kind) {
    case PciDeviceKind::Endpoint: return "endpoint";
    case PciDeviceKind::RootPort: return "root-port";
    case PciDeviceKind::SwitchUpstream: return "switch-upstream";
    case PciDeviceKind::SwitchDownstream: return "switch-downstream";
    case PciDeviceKind::Bridge: return "bridge";
    case PciDeviceKind::Lan: return "lan";
    case PciDeviceKind::Vmd: return "vmd";
  }
  return "?";
}

bool IsDownstreamPort(PciDeviceKind kind) {
  return kind == PciDeviceKind::RootPort || kind == PciDeviceKind::SwitchDownstream;
}

// Builds on IsDownstreamPort, so a kind added there counts as a bridge here too.
bool IsBridgeKind(PciDeviceKind kind) {
  return IsDownstreamPort(kind) || kind == PciDeviceKind::SwitchUpstream || kind == PciDeviceKind::Bridge;
}

// An empty path is left out together with its colon, which suits errors about the whole file.
BoardError::BoardError(const std::string& file, const std::string& path, const std::string& problem)
    : std::runtime_error(Printable(file) + ": " + (path.empty() ? "" : path + ": ") + problem) {}

}  // namespace sim
