#include "peers/legacy_bios_ext_peer.h"

#include "ebda_tables.h"
#include "machine/active_machine.h"
#include "machine/machine.h"

namespace sim {
namespace {

constexpr uint32_t kKiB = 1024;

EFI_STATUS EFIAPI ReserveEbdaAreaService(LEGACY_BIOS_EXT_PROTOCOL* self, UINT8 size, UINT32* address, UINT32* offset) {
  return ActiveMachine::Current().LegacyBiosExt().ReserveEbdaArea(self, size, address, offset);
}

}  // namespace

LegacyBiosExtPeer::LegacyBiosExtPeer(PhysicalAddressSpace& memory, SimulatorErrorLog& errors)
    : memory_(memory), errors_(errors) {
  protocol_.ReserveEbdaArea = ReserveEbdaAreaService;
}

void LegacyBiosExtPeer::Configure(const EbdaConfig& config) {
  const uint32_t start = uint32_t{config.segment} * 16;
  if (config.size_kib == 0 || start + config.size_kib * kKiB > kConventionalMemoryTop ||
      config.lowest_segment > config.segment) {
    throw ConfigurationError("the EBDA must lie in conventional memory, at or above its lowest segment");
  }
  config_ = config;
  memory_.Write(EBDA_SEGMENT_ADDRESS, 2, config.segment);
  memory_.Write(kBaseMemorySizeAddress, 2, start / kKiB);
  memory_.Write(start, 1, config.size_kib);
}

uint16_t LegacyBiosExtPeer::Segment() { return static_cast<uint16_t>(memory_.Read(EBDA_SEGMENT_ADDRESS, 2)); }

EFI_STATUS LegacyBiosExtPeer::ReserveEbdaArea(LEGACY_BIOS_EXT_PROTOCOL* self, UINT8 size, UINT32* address,
                                              UINT32* offset) {
  if (self != &protocol_) {
    errors_.Report("legacy bios", "ReserveEbdaArea called with an interface pointer that is not the protocol's");
    return EFI_INVALID_PARAMETER;
  }
  const auto record = [&](EFI_STATUS status, uint32_t area_address, uint32_t area_offset) {
    reservations_.push_back({size, status, area_address, area_offset, Segment()});
    return status;
  };
  if (size == 0 || address == nullptr || offset == nullptr) return record(EFI_INVALID_PARAMETER, 0, 0);
  if (auto fault = faults_.find(static_cast<unsigned>(reservations_.size() + 1)); fault != faults_.end()) {
    return record(fault->second, 0, 0);
  }

  const uint32_t start = Start();
  const auto size_kib = static_cast<uint32_t>(memory_.Read(start, 1));
  const uint32_t grown_kib = size_kib + size;
  if (grown_kib > 0xFF || start < uint32_t{size} * kKiB || start - size * kKiB < uint32_t{config_.lowest_segment} * 16) {
    return record(EFI_OUT_OF_RESOURCES, 0, 0);
  }

  // Move the whole EBDA down; copying upwards from the lowest byte is safe because it moves down.
  const uint32_t new_start = start - size * kKiB;
  for (uint32_t index = 0; index < size_kib * kKiB; ++index) {
    memory_.Write(new_start + index, 1, memory_.Read(start + index, 1));
  }
  const uint32_t area_offset = size_kib * kKiB;
  for (uint32_t index = 0; index < size * kKiB; ++index) memory_.Write(new_start + area_offset + index, 1, 0);
  memory_.Write(new_start, 1, grown_kib);
  memory_.Write(EBDA_SEGMENT_ADDRESS, 2, new_start / 16);
  memory_.Write(kBaseMemorySizeAddress, 2, new_start / kKiB);

  *address = new_start + area_offset;
  *offset = area_offset;
  return record(EFI_SUCCESS, *address, *offset);
}

}  // namespace sim
