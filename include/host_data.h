// The silicon initialisation's host data record, as far as the register-access service reads it.
// The record is packed and belongs to the silicon code; only these fields have a fixed place. The
// topology part, which the CSR translation steps receive, begins at HOST_DATA_TOPOLOGY.
#pragma once

#include "uefi_base_types.h"

constexpr UINT32 HOST_DATA_SOCKETS = 4;
constexpr UINT32 HOST_DATA_BUS_SLOTS = 6;

// Configuration-window bases, 4 x UINT32 each, by segment (PCI Express) or socket (CSR).
constexpr UINT32 HOST_DATA_PCIE_BASE_HIGH = 0x35894;
constexpr UINT32 HOST_DATA_PCIE_BASE_LOW = 0x358A4;

constexpr UINT32 HOST_DATA_TOPOLOGY = 0x358D0;
// Relative to the topology part.
constexpr UINT32 TOPOLOGY_BUS_NUMBER = 0x04;  // [socket][bus slot], UINT8
constexpr UINT32 TOPOLOGY_CPU_TYPE = 0x2C;  // UINT8
constexpr UINT32 TOPOLOGY_SOCKET_PRESENT_MASK = 0x2E;  // UINT32, unaligned
constexpr UINT32 TOPOLOGY_FPGA_PRESENT_MASK = 0x32;  // UINT32
constexpr UINT32 TOPOLOGY_INSTANCES_PER_GROUP = 0x3C;  // UINT8

// The one-entry CSR translation cache.
constexpr UINT32 HOST_DATA_CSR_CACHE_OFFSET_PAGE = 0x8EED8;  // UINT32
constexpr UINT32 HOST_DATA_CSR_CACHE_LOCATION = 0x8EEDC;  // UINT32
constexpr UINT32 HOST_DATA_CSR_CACHE_PAGE_ADDRESS = 0x8EEE0;  // UINT32
constexpr UINT32 HOST_DATA_CSR_CACHE_ENABLE = 0x8EEE4;  // UINT8
constexpr UINT32 HOST_DATA_SIZE = HOST_DATA_CSR_CACHE_ENABLE + 1;
