#pragma once

#include <cstdint>
#include <map>

#include "machine/physical_address_space.h"
#include "machine/simulator_errors.h"
#include "pch_gpio.h"

namespace sim {

// The PCH's sideband register window at 0xFD000000: 64 KiB per sideband port. Only the GPIO
// groups' pad-ownership and pad configuration registers of the pads a board describes are there;
// any other access reads all ones, as an unimplemented sideband register does. The board's
// firmware only reads pads, so a write is reported and dropped.
class PchSideband {
 public:
  static constexpr uint64_t kWindowBase = PCH_SIDEBAND_WINDOW_BASE;
  static constexpr uint64_t kWindowSize = uint64_t{256} * PCH_SIDEBAND_PORT_SIZE;  // one per port id

  explicit PchSideband(SimulatorErrorLog& errors) : errors_(errors) {}
  PchSideband(const PchSideband&) = delete;
  PchSideband& operator=(const PchSideband&) = delete;

  void Place(PhysicalAddressSpace& memory);

  // A pad of the server PCH (chipset code 1): its owner (0 = host) and input level. Throws
  // ConfigurationError for a pad the PCH does not have. Pads sharing an ownership register with a
  // described pad, but not described themselves, read as owned by someone other than the host.
  void DescribePad(uint32_t pad, uint8_t owner, bool input);
  static bool PadExists(uint32_t pad);

 private:
  class Window;

  SimulatorErrorLog& errors_;
  std::map<uint32_t, uint32_t> registers_;  // by offset in the window, dword aligned
};

}  // namespace sim
