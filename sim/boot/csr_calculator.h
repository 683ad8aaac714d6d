#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "board/board_description.h"
#include "boot/boot_session.h"

namespace sim {

// A processor configuration register as an engineer names it.
struct CsrQuery {
  uint8_t socket = 0;
  uint8_t box = 0;
  uint8_t instance = 0;
  uint8_t block = 0;  // functional block
  uint32_t offset = 0;
  uint8_t size = 2;  // size code: 0 8-bit, 1 16-bit, 2 32-bit, 3 64-bit
};

// Where the board's firmware finds that register, or the halt it would stop with.
struct CsrAnswer {
  REGISTER_ADDRESS record{};  // as the firmware received it
  unsigned bus = 0;
  unsigned device = 0;
  unsigned function = 0;
  uint32_t address = 0;
  std::optional<Halt> halt;
};

// Translates the CSR with the PEI module's register-access service against the board's host data
// record, on a machine built from the board, as the silicon code would ask at the end of PEI.
// Throws BoardError when the board has no host data record.
CsrAnswer CalculateCsrAddress(const BoardDescription& board, const CsrQuery& query);

}  // namespace sim
