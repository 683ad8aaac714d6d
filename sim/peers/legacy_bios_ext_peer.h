#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "legacy_bios_ext_protocol.h"
#include "machine/physical_address_space.h"
#include "machine/simulator_errors.h"

namespace sim {

struct EbdaConfig {
  uint16_t segment = 0x9FC0;
  uint8_t size_kib = 1;
  uint16_t lowest_segment = 0x8000;  // the EBDA may not grow below 512 KiB
};

struct EbdaReservation {
  uint8_t size_kib;
  EFI_STATUS status;
  uint32_t address;
  uint32_t offset;
  uint16_t segment_after;
};

// The legacy BIOS's EBDA manager behind the legacy-BIOS extension protocol. The EBDA sits at the
// top of conventional memory: its segment is the word at 0x40E, its size in KiB its first byte. A
// reservation grows it downwards by whole KiB, moves the existing contents down with it (so offsets
// from its start stay valid), adds the new, zeroed area at the old end, and updates 0x40E, the size
// byte and the base memory size at 0x413.
class LegacyBiosExtPeer {
 public:
  static constexpr uint32_t kConventionalMemoryTop = 0xA0000;
  static constexpr uint64_t kBaseMemorySizeAddress = 0x413;

  LegacyBiosExtPeer(PhysicalAddressSpace& memory, SimulatorErrorLog& errors);
  LegacyBiosExtPeer(const LegacyBiosExtPeer&) = delete;
  LegacyBiosExtPeer& operator=(const LegacyBiosExtPeer&) = delete;

  // Lays the EBDA down in memory as the legacy BIOS left it at power-on.
  void Configure(const EbdaConfig& config);
  LEGACY_BIOS_EXT_PROTOCOL* Protocol() { return &protocol_; }

  EFI_STATUS ReserveEbdaArea(LEGACY_BIOS_EXT_PROTOCOL* self, UINT8 size, UINT32* address, UINT32* offset);
  // Makes the `call_number`th reservation (from 1) fail with `status`.
  void FailReservation(unsigned call_number, EFI_STATUS status) { faults_[call_number] = status; }

  const std::vector<EbdaReservation>& Reservations() const { return reservations_; }
  uint16_t Segment();
  uint32_t Start() { return uint32_t{Segment()} * 16; }

 private:
  PhysicalAddressSpace& memory_;
  SimulatorErrorLog& errors_;
  EbdaConfig config_;
  LEGACY_BIOS_EXT_PROTOCOL protocol_{};
  std::vector<EbdaReservation> reservations_;
  std::map<unsigned, EFI_STATUS> faults_;
};

}  // namespace sim
