#include "peers/memory_map.h"

#include <algorithm>

namespace sim {

std::string DimmLabel(const DimmPosition& dimm) {
  const char letter = static_cast<char>((dimm.controller == 1 ? 'D' : 'A') + dimm.channel);
  return "P" + std::to_string(dimm.socket + 1) + "-DIMM" + letter + std::to_string(dimm.slot + 1);
}

const char* DecodeFailureText(DecodeFailure failure) {
  switch (failure) {
    case DecodeFailure::InMmioHole: return "in the MMIO hole";
    case DecodeFailure::BeyondMemory: return "beyond the installed memory";
    case DecodeFailure::AbsentDimm: return "on an absent DIMM";
  }
  return "?";
}

MemoryMap::MemoryMap(MemoryMapConfig config) : config_(std::move(config)) {}

uint64_t MemoryMap::SocketBytes() const {
  return DimmBytes() * config_.controllers * config_.channels * config_.slots;
}

uint64_t MemoryMap::TopOfMemory() const {
  const uint64_t installed = InstalledBytes();
  return installed <= config_.tolm ? installed : installed + HoleBytes();
}

uint64_t MemoryMap::SmramSize() const { return config_.smram_size.value_or(kDefaultSmramSize); }

uint64_t MemoryMap::SmramBase() const { return config_.smram_base.value_or(config_.tolm - SmramSize()); }

std::vector<MemoryMap::Range> MemoryMap::DramAboveOneMiB() const {
  constexpr uint64_t kOneMiB = 1 << 20;
  const uint64_t top = std::min(InstalledBytes(), config_.tolm);
  const uint64_t lower_end = std::min(top, SmramBase());
  const uint64_t upper_start = std::max(kOneMiB, SmramBase() + SmramSize());
  std::vector<Range> ranges;
  if (lower_end > kOneMiB) ranges.push_back({kOneMiB, lower_end - kOneMiB});
  if (top > upper_start) ranges.push_back({upper_start, top - upper_start});
  return ranges;
}

std::optional<MemoryMap::Range> MemoryMap::PermanentMemory() const {
  std::optional<Range> largest;
  for (const Range& range : DramAboveOneMiB()) {
    if (!largest || range.size > largest->size) largest = range;
  }
  return largest;
}

bool MemoryMap::IsAbsent(const DimmPosition& dimm) const {
  return std::find(config_.absent.begin(), config_.absent.end(), dimm) != config_.absent.end();
}

std::vector<DimmPosition> MemoryMap::AllDimms() const {
  std::vector<DimmPosition> dimms;
  for (unsigned socket = 0; socket < config_.sockets; ++socket)
    for (unsigned controller = 0; controller < config_.controllers; ++controller)
      for (unsigned channel = 0; channel < config_.channels; ++channel)
        for (unsigned slot = 0; slot < config_.slots; ++slot) dimms.push_back({socket, controller, channel, slot});
  return dimms;
}

MemoryMap::Decoded MemoryMap::Decode(uint64_t system_address) const {
  if (system_address >= config_.tolm && system_address < kFourGiB) return {std::nullopt, DecodeFailure::InMmioHole};
  const uint64_t memory_address = system_address < config_.tolm ? system_address : system_address - HoleBytes();
  if (memory_address >= InstalledBytes()) return {std::nullopt, DecodeFailure::BeyondMemory};

  const uint64_t granularity = config_.channel_granularity;
  const uint64_t channels_per_socket = uint64_t{config_.controllers} * config_.channels;
  const uint64_t socket_offset = memory_address % SocketBytes();
  const uint64_t line = socket_offset / granularity;
  const uint64_t channel_index = line % channels_per_socket;
  const uint64_t channel_offset = (line / channels_per_socket) * granularity + socket_offset % granularity;

  DecodedAddress decoded;
  decoded.dimm.socket = static_cast<unsigned>(memory_address / SocketBytes());
  decoded.dimm.controller = static_cast<unsigned>(channel_index / config_.channels);
  decoded.dimm.channel = static_cast<unsigned>(channel_index % config_.channels);
  decoded.dimm.slot = static_cast<unsigned>(channel_offset / DimmBytes());
  decoded.offset = channel_offset % DimmBytes();
  if (IsAbsent(decoded.dimm)) return {std::nullopt, DecodeFailure::AbsentDimm};
  return {decoded, std::nullopt};
}

std::optional<DimmPosition> MemoryMap::AbsentDimmIn(uint64_t first, uint64_t last) const {
  const uint64_t granularity = config_.channel_granularity;
  const uint64_t channels_per_socket = uint64_t{config_.controllers} * config_.channels;
  const uint64_t lines_per_dimm = DimmBytes() / granularity;
  for (const DimmPosition& dimm : config_.absent) {
    // The socket offsets of the range that fall in the DIMM's socket.
    const uint64_t socket_base = dimm.socket * SocketBytes();
    if (last < socket_base || first >= socket_base + SocketBytes()) continue;
    const uint64_t low_line = (std::max(first, socket_base) - socket_base) / granularity;
    const uint64_t high_line = (std::min(last, socket_base + SocketBytes() - 1) - socket_base) / granularity;
    // The DIMM's lines are channel_index + j x channels_per_socket for j over its slot's share.
    const uint64_t channel_index = uint64_t{dimm.controller} * config_.channels + dimm.channel;
    if (high_line < channel_index) continue;
    const uint64_t first_j = low_line <= channel_index ? 0 : (low_line - channel_index + channels_per_socket - 1) / channels_per_socket;
    const uint64_t last_j = (high_line - channel_index) / channels_per_socket;
    const uint64_t slot_first_j = dimm.slot * lines_per_dimm;
    const uint64_t slot_last_j = slot_first_j + lines_per_dimm - 1;
    if (std::max(first_j, slot_first_j) <= std::min(last_j, slot_last_j)) return dimm;
  }
  return std::nullopt;
}

uint64_t MemoryMap::Encode(const DimmPosition& dimm, uint64_t offset) const {
  const uint64_t granularity = config_.channel_granularity;
  const uint64_t channels_per_socket = uint64_t{config_.controllers} * config_.channels;
  const uint64_t channel_index = uint64_t{dimm.controller} * config_.channels + dimm.channel;
  const uint64_t channel_offset = uint64_t{dimm.slot} * DimmBytes() + offset;
  const uint64_t line = (channel_offset / granularity) * channels_per_socket + channel_index;
  const uint64_t memory_address = dimm.socket * SocketBytes() + line * granularity + channel_offset % granularity;
  return memory_address < config_.tolm ? memory_address : memory_address + HoleBytes();
}

}  // namespace sim
