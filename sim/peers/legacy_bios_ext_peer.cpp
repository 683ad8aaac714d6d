#include "peers/legacy_bios_ext_peer.h"

#include <vector>

#include "ebda_tables.h"
#include "active_machine.h"
#include "machine.h"
#include "peers/bios_data_area.h"
#include "util/hex.h"

namespace sim {
namespace {

EFI_STATUS EFIAPI ReserveEbdaAreaService(LEGACY_BIOS_EXT_PROTOCOL* self, UINT8 size, UINT32* address, UINT32* offset) {
  return ActiveMachine::Current().LegacyBiosExt().ReserveEbdaArea(self, size, address, offset);
}

}  // namespace

LegacyBiosExtPeer::LegacyBiosExtPeer(PhysicalAddressSpace& memory, SimulatorErrorLog& errors)
    : memory_(memory), errors_(errors) {
  protocol_.ReserveEbdaArea = ReserveEbdaAreaService;
}

std::string LegacyBiosExtPeer::Misplacement(const EbdaConfig& config) {
  const uint32_t start = uint32_t{config.segment} * 16;
  if (start % kKiB != 0) {
    return "the EBDA at segment " + Hex(config.segment, 4) + " does not start on a whole KiB; expected a segment that is a multiple of 0x40";
  }
  if (start + uint32_t{config.size_kib} * kKiB != kConventionalMemoryTop) {
    return "the EBDA at segment " + Hex(config.segment, 4) + " with " + std::to_string(config.size_kib) +
           " KiB ends at " + Hex(start + uint32_t{config.size_kib} * kKiB) +
           "; expected it to end at the top of base memory, 0xA0000";
  }
  if (config.lowest_segment > config.segment) return "the EBDA's lowest segment lies above the EBDA itself";
  if (config.lowest_segment < kLowestPossibleSegment) return "the EBDA may not grow into the BIOS data area below 0x500";
  return {};
}

void LegacyBiosExtPeer::Configure(const EbdaConfig& config) {
  if (config.size_kib == 0 || !Misplacement(config).empty()) {
    throw ConfigurationError(config.size_kib == 0 ? "an EBDA of no KiB" : Misplacement(config));
  }
  config_ = config;
  segment_ = config.segment;
  size_kib_ = config.size_kib;
  const uint32_t start = uint32_t{config.segment} * 16;
  LayBiosDataArea(memory_, config.segment, static_cast<uint16_t>(start / kKiB));
  // Below the EBDA lies what POST left; inside it, the legacy BIOS's own data.
  memory_.FillWithLeftovers(uint32_t{config.lowest_segment} * 16, kConventionalMemoryTop);
  memory_.Write(start, 1, config.size_kib);
}

void LegacyBiosExtPeer::CheckBookkeeping() {
  const auto report = [&](const std::string& what, uint64_t found, uint64_t kept) {
    if (found != kept) {
      errors_.Report("legacy bios", what + " reads " + Hex(found) + " where the legacy BIOS keeps " + Hex(kept) +
                                        ": firmware overwrote the BIOS's bookkeeping before this reservation");
    }
  };
  report("the EBDA segment at 0x40E", memory_.Read(EBDA_SEGMENT_ADDRESS, 2), segment_);
  report("the EBDA's size byte", memory_.Read(uint32_t{segment_} * 16, 1), size_kib_);
  report("the base memory size at 0x413", memory_.Read(kBaseMemorySizeAddress, 2), uint32_t{segment_} * 16 / kKiB);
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

  CheckBookkeeping();
  const uint32_t start = uint32_t{segment_} * 16;
  const uint32_t size_kib = size_kib_;
  const uint32_t grown_kib = size_kib + size;
  if (grown_kib > 0xFF || start < uint32_t{size} * kKiB || start - size * kKiB < uint32_t{config_.lowest_segment} * 16) {
    return record(EFI_OUT_OF_RESOURCES, 0, 0);
  }

  // Move the whole EBDA down, as the BIOS's own copy does.
  const uint32_t new_start = start - size * kKiB;
  std::vector<uint8_t> ebda(size_kib * kKiB);
  memory_.ReadBytes(start, ebda);
  memory_.WriteBytes(new_start, ebda);
  // The new area keeps whatever the old top of base memory held: the BIOS does not clear it.
  const uint32_t area_offset = size_kib * kKiB;
  segment_ = static_cast<uint16_t>(new_start / 16);
  size_kib_ = static_cast<uint8_t>(grown_kib);
  memory_.Write(new_start, 1, grown_kib);
  memory_.Write(EBDA_SEGMENT_ADDRESS, 2, new_start / 16);
  memory_.Write(kBaseMemorySizeAddress, 2, new_start / kKiB);

  *address = new_start + area_offset;
  *offset = area_offset;
  return record(EFI_SUCCESS, *address, *offset);
}

}  // namespace sim
