#pragma once

#include <compare>
#include <cstdint>
#include <cstdio>
#include <string>

namespace sim {

// Where a function sits: PCI domain (segment; VMD domains from 0x10000), bus, device, function.
struct PciAddress {
  uint32_t domain = 0;
  uint8_t bus = 0;
  uint8_t device = 0;
  uint8_t function = 0;

  auto operator<=>(const PciAddress&) const = default;

  // "0000:22:00.0", the form lspci prints.
  std::string ToString() const {
    char text[24];
    std::snprintf(text, sizeof text, "%04x:%02x:%02x.%u", domain, bus, device, function);
    return text;
  }
};

}  // namespace sim
