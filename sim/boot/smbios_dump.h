#pragma once

#include <cstdint>
#include <vector>

#include "peers/smbios_store.h"

namespace sim {

// The SMBIOS table as `dmidecode --dump-bin` writes it and `dmidecode --from-dump` reads it: a
// 64-bit (SMBIOS 3) entry point at offset 0 whose table address is 0x20, and the structures from
// there, ended by an end-of-table structure (type 127).
std::vector<uint8_t> SmbiosDumpImage(const SmbiosStore& smbios);

}  // namespace sim
