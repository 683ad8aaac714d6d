#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "machine/pci/pci_function.h"
#include "machine/physical_address_space.h"

namespace sim {

// One function of the onboard LAN controller: its BAR 0 register space, which holds the port's MAC
// address at 0x1E4440 (bytes 0 to 3) and 0x1E44C0 (bytes 4 and 5). The space answers only while the
// function decodes memory and its BAR still points here.
class LanRegisterWindow : public MmioDevice {
 public:
  static constexpr uint64_t kSize = 0x200000;  // 2 MiB; the next function's BAR follows at this stride
  static constexpr uint64_t kMacLow = 0x1E4440;
  static constexpr uint64_t kMacHigh = 0x1E44C0;

  LanRegisterWindow(const PciFunction& function, uint64_t base, const std::array<uint8_t, 6>& mac);
  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, unsigned width, uint64_t value) override;
  bool Decodes() const override;

 private:

  const PciFunction& function_;
  uint64_t base_;
  std::map<uint64_t, uint8_t> registers_;  // bytes software or the MAC loader wrote; the rest read 0
};

}  // namespace sim
