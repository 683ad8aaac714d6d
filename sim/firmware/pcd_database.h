#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "board_tokens.h"
#include "machine/simulator_errors.h"
#include "pcd_access.h"

namespace sim {

enum class PcdView { Ppi, Protocol };

struct PcdWrite {
  PcdView view;
  UINTN token;
  uint64_t value;
};

// The platform configuration database: one store of the board's tokens, seen through the PEI PPI
// and the DXE protocol, so what PEI writes, DXE reads. Only the tokens the board's modules know exist;
// an access at the wrong width or to an unknown token is a firmware bug and is reported.
class PcdDatabase {
 public:
  explicit PcdDatabase(SimulatorErrorLog& errors);
  PcdDatabase(const PcdDatabase&) = delete;
  PcdDatabase& operator=(const PcdDatabase&) = delete;

  PCD_PPI* Ppi() { return &ppi_; }
  PCD_PROTOCOL* Protocol() { return &protocol_; }

  static std::optional<BOARD_TOKEN_WIDTH> WidthOf(UINTN token);

  // The platform's side: values as the board is built with them.
  void SetNumber(UINTN token, uint64_t value);
  void SetBuffer(UINTN token, std::vector<uint8_t> bytes);
  uint64_t Number(UINTN token) const;
  const std::vector<uint8_t>& Buffer(UINTN token) const;
  const std::vector<PcdWrite>& Writes() const { return writes_; }

  // Operations as the PPI and the protocol reach them.
  uint64_t Get(PcdView view, UINTN token, unsigned width_bits);
  void* GetPointer(PcdView view, UINTN token);
  UINTN GetSize(PcdView view, UINTN token);
  EFI_STATUS Set(PcdView view, UINTN token, unsigned width_bits, uint64_t value);

 private:
  struct Token {
    BOARD_TOKEN_WIDTH width;
    uint64_t number = 0;
    std::vector<uint8_t> buffer;  // pointer tokens
  };
  // The token's entry, or null when the board does not define it.
  const Token* Lookup(UINTN token) const;
  Token* Lookup(UINTN token);
  // The token's entry; std::out_of_range when the board does not define it.
  const Token& Defined(UINTN token) const;
  Token* Find(PcdView view, UINTN token, const char* operation);
  bool CheckWidth(PcdView view, const Token& entry, UINTN token, unsigned width_bits, const char* operation);

  SimulatorErrorLog& errors_;
  std::vector<std::pair<UINTN, Token>> tokens_;  // in token order: a few dozen, made for every boot
  std::vector<PcdWrite> writes_;
  PCD_PPI ppi_{};
  PCD_PROTOCOL protocol_{};
};

// A configured segment table in the layout token 6 points at: a 16-byte header ("MCFG", length)
// then one 16-byte entry per segment. No entries gives a table of length 0.
struct SegmentTableEntry {
  uint64_t base;
  uint16_t segment;
  uint8_t start_bus;
  uint8_t end_bus;
};
std::vector<uint8_t> EncodeSegmentTable(const std::vector<SegmentTableEntry>& entries);

}  // namespace sim
