#pragma once

#include <cstdint>
#include <map>
#include <string>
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
// top of conventional memory, in whole KiB: its segment is the word at 0x40E, its size in KiB its
// first byte, and the base memory size at 0x413 ends where it starts. A reservation grows it
// downwards, moves the existing contents down with it (so offsets from its start stay valid), adds the
// new area at the old end as POST left that memory (it is not cleared), and updates all three. The
// manager keeps its own record of them; a reservation that finds the memory disagreeing with it
// reports that something overwrote the BIOS's bookkeeping.
class LegacyBiosExtPeer {
 public:
  static constexpr uint32_t kConventionalMemoryTop = 0xA0000;
  static constexpr uint64_t kBaseMemorySizeAddress = 0x413;
  static constexpr uint32_t kKiB = 1024;
  // Below 0x500 lie the interrupt vectors and the BIOS data area.
  static constexpr uint16_t kLowestPossibleSegment = 0x50;

  // Why the EBDA cannot lie where `config` puts it, or empty when it can.
  static std::string Misplacement(const EbdaConfig& config);

  LegacyBiosExtPeer(PhysicalAddressSpace& memory, SimulatorErrorLog& errors);
  LegacyBiosExtPeer(const LegacyBiosExtPeer&) = delete;
  LegacyBiosExtPeer& operator=(const LegacyBiosExtPeer&) = delete;

  // Lays the EBDA and the BIOS data area down in memory as the legacy BIOS left them after POST.
  void Configure(const EbdaConfig& config);
  LEGACY_BIOS_EXT_PROTOCOL* Protocol() { return &protocol_; }

  EFI_STATUS ReserveEbdaArea(LEGACY_BIOS_EXT_PROTOCOL* self, UINT8 size, UINT32* address, UINT32* offset);
  // Makes the `call_number`th reservation (from 1) fail with `status`.
  void FailReservation(unsigned call_number, EFI_STATUS status) { faults_[call_number] = status; }

  const std::vector<EbdaReservation>& Reservations() const { return reservations_; }
  uint16_t Segment();
  uint32_t Start() { return uint32_t{Segment()} * 16; }

 private:
  void CheckBookkeeping();

  PhysicalAddressSpace& memory_;
  SimulatorErrorLog& errors_;
  EbdaConfig config_;
  uint16_t segment_ = 0;   // where the BIOS put the EBDA
  uint8_t size_kib_ = 0;   // and how large it made it
  LEGACY_BIOS_EXT_PROTOCOL protocol_{};
  std::vector<EbdaReservation> reservations_;
  std::map<unsigned, EFI_STATUS> faults_;
};

}  // namespace sim
