#include "smi_mailbox_case.h"

#include <cstdio>

#include "ebda_tables.h"

namespace os {
namespace {

constexpr size_t kBlockSize = sizeof(TRANSLATION_REQUEST_BLOCK);
constexpr uint64_t kLowestBlock = 0x500;  // above the interrupt vectors and the BIOS data area
constexpr uint64_t kBaseMemoryTop = 0xA0000;

// The fuzz target's reader: little-endian values, short at the input's end, never past it.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> input) : input_(input) {}
  uint64_t Take(size_t bytes) {
    uint64_t value = 0;
    for (size_t index = 0; index < bytes && offset_ < input_.size(); ++index) value |= uint64_t{input_[offset_++]} << (8 * index);
    return value;
  }
  std::vector<uint8_t> TakeBytes(size_t count) {
    const size_t available = std::min(count, input_.size() - offset_);
    std::vector<uint8_t> bytes(input_.begin() + static_cast<std::ptrdiff_t>(offset_),
                               input_.begin() + static_cast<std::ptrdiff_t>(offset_ + available));
    offset_ += available;
    return bytes;
  }

 private:
  std::span<const uint8_t> input_;
  size_t offset_ = 0;
};

}  // namespace

SmiMailboxCase ParseSmiMailboxInput(std::span<const uint8_t> input) {
  Reader reader(input);
  SmiMailboxCase test_case;
  reader.Take(1);                                                    // where SMRAM lies
  const uint32_t segment = static_cast<uint32_t>(reader.Take(2));    // the EBDA segment word
  const uint32_t offset = static_cast<uint32_t>(reader.Take(4));     // the driver's block offset
  test_case.block_address = segment * 16U + offset;  // in 32 bits, as the handler computes it
  reader.Take(1);                                               // whether the translation service is there
  if ((reader.Take(1) & 1) == 0) reader.Take(1);                // its status: success, or an error code
  reader.Take(4);                                               // the location it answers
  test_case.block = reader.TakeBytes(kBlockSize);
  return test_case;
}

SmiMailboxOutcome RunSmiMailboxCase(PhysicalAccess& access, const SmiMailboxCase& test_case, uint32_t block_offset) {
  SmiMailboxOutcome outcome;
  const uint64_t block = test_case.block_address;
  if (block < kLowestBlock || block + kBlockSize > kBaseMemoryTop) {
    outcome.skipped = "the block would lie outside conventional memory between 0x500 and 640 KiB";
    return outcome;
  }
  if (block < block_offset || (block - block_offset) % 16 != 0 || (block - block_offset) / 16 > 0xFFFF) {
    outcome.skipped = "no segment word puts the firmware's block offset there";
    return outcome;
  }
  outcome.segment = static_cast<uint16_t>((block - block_offset) / 16);
  const uint16_t segment_before = access.Read16(EBDA_SEGMENT_ADDRESS);
  std::vector<uint8_t> bytes_before(kBlockSize);
  access.ReadBytes(block, bytes_before);
  // Whatever happens from here, the EBDA's segment word and the bytes under the case's block are
  // put back: every later client on the machine relies on them.
  struct Restore {
    PhysicalAccess& access;
    uint64_t block;
    uint16_t segment;
    const std::vector<uint8_t>& bytes;
    ~Restore() {
      try {
        access.PermitWrites(EBDA_SEGMENT_ADDRESS, 2);
        access.Write16(EBDA_SEGMENT_ADDRESS, segment);
        access.PermitWrites(block, kBlockSize);
        for (size_t index = 0; index < kBlockSize; ++index) access.Write8(block + index, bytes[index]);
        access.PermitWrites(0, 0);
      } catch (const ClientError&) {
        // Nothing more can be done than the failure the case already reports.
      }
    }
  } restore{access, block, segment_before, bytes_before};

  // The input gives the block's first bytes; the kernel places a whole block, the rest zero, so that
  // what the two machines held there before does not show in the answer.
  access.PermitWrites(block, kBlockSize);
  for (size_t index = 0; index < kBlockSize; ++index) {
    access.Write8(block + index, index < test_case.block.size() ? test_case.block[index] : 0);
  }
  access.PermitWrites(EBDA_SEGMENT_ADDRESS, 2);
  access.Write16(EBDA_SEGMENT_ADDRESS, outcome.segment);
  access.WritePort8(SMI_COMMAND_PORT, TRANSLATION_SMI_VALUE);
  outcome.after.resize(kBlockSize);
  access.ReadBytes(block, outcome.after);
  return outcome;
}

std::string FormatSmiMailboxOutcome(const std::string& name, const SmiMailboxCase& test_case, const SmiMailboxOutcome& outcome) {
  char head[64];
  std::snprintf(head, sizeof(head), " block 0x%08X", test_case.block_address);
  std::string line = name + head;
  if (!outcome.skipped.empty()) return line + " skipped: " + outcome.skipped;
  std::snprintf(head, sizeof(head), " segment 0x%04X after", outcome.segment);
  line += head;
  for (uint8_t byte : outcome.after) {
    char hex[4];
    std::snprintf(hex, sizeof(hex), " %02X", byte);
    line += hex;
  }
  return line;
}

}  // namespace os
