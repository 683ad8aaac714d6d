#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "peers/smbios_store.h"

namespace sim {

// The SMBIOS table as `dmidecode --dump-bin` writes it and `dmidecode --from-dump` reads it: a
// 64-bit (SMBIOS 3) entry point at offset 0 whose table address is 0x20, and the structures from
// there, ended by an end-of-table structure (type 127).
std::vector<uint8_t> SmbiosDumpImage(const SmbiosStore& smbios);

class SmbiosDumpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The structures of such an image, from any of the entry points dmidecode writes (SMBIOS 3 "_SM3_",
// 32-bit "_SM_", legacy "_DMI_"), up to the end-of-table structure, which is not kept. Throws
// SmbiosDumpError naming the offset of what is wrong.
std::vector<SmbiosStructure> ParseSmbiosDump(const std::vector<uint8_t>& image);

}  // namespace sim
