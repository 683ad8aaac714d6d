#include "machine/io_port_space.h"

#include "util/hex.h"

namespace sim {
namespace {

void CheckWidth(unsigned width) {
  if (width != 1 && width != 2 && width != 4) {
    throw ConfigurationError("I/O access of " + std::to_string(width) + " bytes: widths are 1, 2 or 4");
  }
}

uint32_t PortAllOnes(unsigned width) { return width == 4 ? 0xFFFFFFFFu : (1u << (width * 8)) - 1; }

}  // namespace

IoDevice& IoPortSpace::Add(uint16_t first_port, uint32_t count, std::string name, std::unique_ptr<IoDevice> device) {
  if (!device || count == 0 || first_port + count > 0x10000) {
    throw ConfigurationError("I/O range " + name + " at " + Hex(first_port) + " is invalid");
  }
  for (const auto& [first, range] : ranges_) {
    if (first < first_port + count && first_port < first + range.count) {
      throw ConfigurationError("I/O range " + name + " overlaps " + range.name);
    }
  }
  IoDevice& reference = *device;
  ranges_.emplace(first_port, Range{first_port, count, std::move(name), std::move(device)});
  return reference;
}

IoPortSpace::Range* IoPortSpace::RangeFor(uint16_t port, unsigned width) {
  auto after = ranges_.upper_bound(port);
  if (after == ranges_.begin()) return nullptr;
  Range& range = std::prev(after)->second;
  if (port - range.first + width > range.count) return nullptr;
  return &range;
}

uint32_t IoPortSpace::Read(uint16_t port, unsigned width) {
  CheckWidth(width);
  Range* range = RangeFor(port, width);
  if (range == nullptr) {
    unclaimed_.Record(AccessKind::IoRead, port, width * 8);
    return PortAllOnes(width);
  }
  return range->device->Read(static_cast<uint16_t>(port - range->first), width) & PortAllOnes(width);
}

void IoPortSpace::Write(uint16_t port, unsigned width, uint32_t value) {
  CheckWidth(width);
  Range* range = RangeFor(port, width);
  if (range == nullptr) {
    unclaimed_.Record(AccessKind::IoWrite, port, width * 8);
    return;
  }
  range->device->Write(static_cast<uint16_t>(port - range->first), width, value & PortAllOnes(width));
}

}  // namespace sim
