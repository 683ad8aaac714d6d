#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// Where a byte of DRAM sits: socket, memory controller within the socket, channel within the
// controller, DIMM slot within the channel, all counted from 0.
struct DimmPosition {
  unsigned socket = 0;
  unsigned controller = 0;
  unsigned channel = 0;
  unsigned slot = 0;
  auto operator<=>(const DimmPosition&) const = default;
};

// The label printed beside the slot on the board: "P1-DIMMA1" is socket 0, controller 0, channel 0,
// slot 0; the second controller's channels continue the letters (D, E, F with three channels).
std::string DimmLabel(const DimmPosition& dimm);

struct MemoryMapConfig {
  unsigned sockets = 2;
  unsigned controllers = 2;
  unsigned channels = 3;
  unsigned slots = 2;
  uint64_t dimm_gib = 16;
  std::vector<DimmPosition> absent;
  uint64_t tolm = 0x80000000;
  uint64_t channel_granularity = 256;
  // SMRAM; unset means 16 MiB directly below tolm.
  std::optional<uint64_t> smram_base;
  std::optional<uint64_t> smram_size;
  // The legacy SMRAM window at 0xA0000 to 0xBFFFF is open as well, right above the EBDA.
  bool aseg = false;
};

constexpr uint64_t kFourGiB = uint64_t{1} << 32;
constexpr uint64_t kDefaultSmramSize = 16u << 20;

enum class DecodeFailure { InMmioHole, BeyondMemory, AbsentDimm };
const char* DecodeFailureText(DecodeFailure failure);

struct DecodedAddress {
  DimmPosition dimm;
  uint64_t offset = 0;  // within the DIMM
};

// How the board's memory controllers decode a system physical address:
// - addresses from tolm to 4 GiB are the MMIO hole; memory resumes at 4 GiB, moved down by the
//   hole's size, so memory address = system address below tolm, system address - (4 GiB - tolm)
//   from 4 GiB on;
// - memory is contiguous per socket: socket = memory address / socket size;
// - within a socket, line n (channel_granularity bytes) goes to channel n mod (controllers x
//   channels), counted controller by controller (controller = k / channels, channel = k mod
//   channels);
// - a channel's own bytes, in order, are its slots' DIMMs one after the other.
class MemoryMap {
 public:
  explicit MemoryMap(MemoryMapConfig config = {});

  const MemoryMapConfig& Config() const { return config_; }
  uint64_t DimmBytes() const { return config_.dimm_gib << 30; }
  uint64_t SocketBytes() const;
  uint64_t InstalledBytes() const { return SocketBytes() * config_.sockets; }
  uint64_t HoleBytes() const { return kFourGiB - config_.tolm; }
  // One past the highest system address backed by DRAM.
  uint64_t TopOfMemory() const;
  uint64_t SmramBase() const;
  uint64_t SmramSize() const;
  bool IsAbsent(const DimmPosition& dimm) const;
  std::vector<DimmPosition> AllDimms() const;

  struct Range {
    uint64_t base;
    uint64_t size;
  };
  // DRAM from 1 MiB to the MMIO hole (or the end of what is installed), apart from SMRAM: one or two
  // stretches, in address order.
  std::vector<Range> DramAboveOneMiB() const;
  // PEI's permanent memory: the largest of those stretches (the lower one when they are equal).
  std::optional<Range> PermanentMemory() const;

  // The DIMM and offset that hold a system address, or why none does.
  struct Decoded {
    std::optional<DecodedAddress> location;
    std::optional<DecodeFailure> failure;
  };
  Decoded Decode(uint64_t system_address) const;
  // An absent DIMM that would hold some byte from first to last (system addresses below tolm), if
  // any: the first of them in the board's list.
  std::optional<DimmPosition> AbsentDimmIn(uint64_t first, uint64_t last) const;
  // The system address of a byte of a DIMM; the inverse of Decode.
  uint64_t Encode(const DimmPosition& dimm, uint64_t offset) const;

 private:
  MemoryMapConfig config_;
};

}  // namespace sim
