#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "physical_access.h"

namespace os {

// What an operating-system process can place of one input of the SMI mailbox fuzz corpus: where
// the block lies (the input's segment word x 16 + its block offset) and the block's bytes. A kernel
// moves the block only through the segment word, the offset being the firmware's: it writes the
// segment that puts the firmware's offset at that address. The input's other fields (where SMRAM
// lies, whether and how the translation service answers) belong to the firmware and the machine;
// they are read past in the fuzz target's order.
struct SmiMailboxCase {
  uint32_t block_address = 0;
  std::vector<uint8_t> block;  // at most the block's 34 bytes; fewer when the input ended first
};
SmiMailboxCase ParseSmiMailboxInput(std::span<const uint8_t> input);

// The outcome of one case on a machine: the segment word written, and the block's 34 bytes after
// SMI 0x18; or why the case could not be placed.
struct SmiMailboxOutcome {
  uint16_t segment = 0;
  std::vector<uint8_t> after;
  std::string skipped;  // empty when the case ran
};

// Places the case as a kernel would (the block's bytes, then the segment word that puts the
// firmware's block offset at the block), raises SMI 0x18, reads the block back, and puts the EBDA's
// segment word and the bytes it overwrote back as they were. Skipped: a block no segment word can
// put there, and one not wholly in conventional memory between the BIOS data area and 640 KiB:
// elsewhere the two machines the outcome is compared between hold different things (the interrupt
// vectors, video memory, ROM), and Linux's /dev/mem reaches only the first MiB.
SmiMailboxOutcome RunSmiMailboxCase(PhysicalAccess& access, const SmiMailboxCase& test_case, uint32_t block_offset);

// "NAME block 0x0009FC00 segment 0x9F40 after 54 4C ...", or "NAME block 0x... skipped: REASON".
std::string FormatSmiMailboxOutcome(const std::string& name, const SmiMailboxCase& test_case, const SmiMailboxOutcome& outcome);

}  // namespace os
