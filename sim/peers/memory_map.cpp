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
