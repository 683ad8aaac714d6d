#include "peers/iio_topology_peer.h"

#include "machine/simulator_errors.h"

namespace sim {

void IioTopologyPeer::SetSockets(const std::vector<IioSocket>& sockets) {
  if (sockets.size() > IIO_MAX_SOCKETS) throw ConfigurationError("the IIO topology holds at most four sockets");
  data_.fill(0);
  for (size_t socket = 0; socket < sockets.size(); ++socket) {
    data_[IioSocketPresentOffset(socket)] = sockets[socket].present ? 1 : 0;
    data_[IioSocketStackBusOffset(socket)] = sockets[socket].stack_bus;
  }
}

}  // namespace sim
