#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "iio_topology_protocol.h"

namespace sim {

struct IioSocket {
  bool present = false;
  uint8_t stack_bus = 0;
};

// The silicon initialisation's IIO topology: which sockets are present and each one's stack bus.
class IioTopologyPeer {
 public:
  IioTopologyPeer() { protocol_.TopologyData = data_.data(); }
  IioTopologyPeer(const IioTopologyPeer&) = delete;
  IioTopologyPeer& operator=(const IioTopologyPeer&) = delete;

  void SetSockets(const std::vector<IioSocket>& sockets);
  IIO_TOPOLOGY_PROTOCOL* Protocol() { return &protocol_; }

 private:
  std::array<UINT8, IIO_TOPOLOGY_DATA_SIZE> data_{};
  IIO_TOPOLOGY_PROTOCOL protocol_{};
};

}  // namespace sim
