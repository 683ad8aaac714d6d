// The IIO topology of the silicon initialisation, as far as the board's modules read it: the first
// member points at the topology data, of which two bytes per socket are used.
#pragma once

#include "uefi_base_types.h"

struct IIO_TOPOLOGY_PROTOCOL {
  const UINT8 *TopologyData;
};

constexpr UINTN IIO_MAX_SOCKETS = 4;
constexpr UINTN IIO_SOCKET_STRIDE = 345;
constexpr UINTN IIO_SOCKET_PRESENT_OFFSET = 296;    // nonzero: the socket is present
constexpr UINTN IIO_SOCKET_STACK_BUS_OFFSET = 466;  // bus of the socket's stack port (device 0, function 0)
constexpr UINTN IIO_TOPOLOGY_DATA_SIZE = IIO_SOCKET_STACK_BUS_OFFSET + IIO_SOCKET_STRIDE * (IIO_MAX_SOCKETS - 1) + 1;

constexpr UINTN IioSocketPresentOffset(UINTN Socket) { return IIO_SOCKET_PRESENT_OFFSET + IIO_SOCKET_STRIDE * Socket; }
constexpr UINTN IioSocketStackBusOffset(UINTN Socket) { return IIO_SOCKET_STACK_BUS_OFFSET + IIO_SOCKET_STRIDE * Socket; }
