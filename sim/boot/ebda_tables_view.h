#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "machine.h"

namespace sim {

struct SwitchPortTableView {
  uint32_t offset;
  uint32_t address;
  uint8_t revision;
  uint32_t count;
  uint32_t length;
  bool checksum_ok;
  std::vector<uint16_t> entries;
};

struct TranslationBlockView {
  uint32_t offset;
  uint32_t address;
};

// The EBDA as a caller after the firmware finds it: the tables located by their signatures at
// wherever the EBDA is now.
struct EbdaView {
  uint16_t segment;
  uint32_t start;
  std::optional<SwitchPortTableView> switch_port_table;
  std::optional<TranslationBlockView> translation_block;
};

EbdaView ReadEbda(Machine& machine);
// The EBDA from its start over the KiB its size byte gives, as ebda.bin holds it.
std::vector<uint8_t> EbdaImage(Machine& machine);

}  // namespace sim
