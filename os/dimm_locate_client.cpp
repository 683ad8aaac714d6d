/*
 * Asks the firmware which DIMM holds a physical address, using a request block in the EBDA as a
 * mailbox, and turns the resulting status into text. A request takes the mailbox lock, finds the
 * block, writes the address and a placeholder status, raises the SMI and reads the answer from the
 * same block. The block's position is remembered between requests but checked again before each
 * use. The status functions touch no memory and can be called without a client.
 */
#include "dimm_locate_client.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ebda_tables.h"
#include "uefi_status.h"

namespace os {
namespace {

constexpr uint64_t kBaseMemoryTop = 0xA0000;
// Below this the interrupt vectors and the BIOS data area lie, never an EBDA.
constexpr uint64_t kLowestEbdaStart = 0x500;

// Eleven bytes hold "0x", eight digits and the terminating zero.
std::string Hex32(uint32_t value) {
  char text[11];
  std::snprintf(text, sizeof(text), "0x%08X", value);
  return text;
}

}  // namespace

std::string LocateStatusName(uint32_t status) {
  // These three values are tested first because they are not UEFI codes; OR-ing in the error bit
  // below would make them look like one.
  if (status == TRANSLATION_STATUS_NO_SERVICE) return "NO_TRANSLATION_SERVICE";
  if (status == kNoAnswerStatus) return "NO_ANSWER";
  if (status == kRequestOverwrittenStatus) return "REQUEST_OVERWRITTEN";
  // The block keeps the low 32 bits of a 64-bit status, so the error bit is gone.
  const EFI_STATUS full = status == 0 ? EFI_SUCCESS : EFI_ERROR_BIT | status;
  if (const CHAR8* name = EfiStatusName(full)) return name;
  return "status " + Hex32(status);
}

std::string LocateStatusText(uint32_t status) {
  if (status == TRANSLATION_STATUS_NO_SERVICE || status == kNoAnswerStatus || status == kRequestOverwrittenStatus) {
    return Hex32(status) + " " + LocateStatusName(status);
  }
  // A UEFI status is shown as UEFI writes it, error bit included, beside the 32 bits the block holds.
  const EFI_STATUS full = EFI_ERROR_BIT | status;
  const CHAR8* name = EfiStatusName(full);
  if (name == nullptr) return "Status " + Hex32(status);
  char value[24];
  std::snprintf(value, sizeof(value), "0x%016llX", static_cast<unsigned long long>(full));
  return std::string(value) + " " + name + " (Status " + Hex32(status) + ", its low 32 bits)";
}

uint64_t DimmLocateClient::FindBlock() {
  const uint16_t segment = access_.Read16(EBDA_SEGMENT_ADDRESS);
  // A real-mode segment counts 16-byte units, so 0x9FC0 gives 0x9FC00. The largest result,
  // 0xFFFF0, still fits the 32-bit cast in the error text.
  const uint64_t ebda = uint64_t{segment} * 16;
  if (ebda < kLowestEbdaStart || ebda >= kBaseMemoryTop) {
    found_.reset();
    throw ClientError("no EBDA: the segment word at 0x40E points to " + Hex32(static_cast<uint32_t>(ebda)) +
                      ", outside base memory (0x500 to 0x9FFFF)");
  }
  if (found_ && found_->first == segment) {
    uint8_t signature[sizeof(TRANSLATION_REQUEST_SIGNATURE)];
    access_.ReadBytes(found_->second, signature);
    if (std::memcmp(signature, TRANSLATION_REQUEST_SIGNATURE, sizeof(signature)) == 0) return found_->second;
  }
  // Scan throws when it finds nothing, so the stale position is dropped first.
  found_.reset();
  const uint64_t block = Scan(ebda);
  found_ = std::make_pair(segment, block);
  return block;
}

// The signature may sit at any byte of the EBDA; the block must fit below 640 KiB.
uint64_t DimmLocateClient::Scan(uint64_t ebda) {
  std::vector<uint8_t> bytes(kBaseMemoryTop - ebda);
  access_.ReadBytes(ebda, bytes);
  const size_t length = sizeof(TRANSLATION_REQUEST_SIGNATURE);
  // The sum stays on the left so that an EBDA shorter than the block's 34 bytes ends the loop at
  // once; subtracting from the unsigned size would wrap.
  for (size_t offset = 0; offset + sizeof(TRANSLATION_REQUEST_BLOCK) <= bytes.size(); ++offset) {
    if (std::memcmp(&bytes[offset], TRANSLATION_REQUEST_SIGNATURE, length) == 0) return ebda + offset;
  }
  throw ClientError("no DIMM locator: the EBDA at " + Hex32(static_cast<uint32_t>(ebda)) +
                    " holds no \"TLDIGET$\" block (firmware without the DIMM locator, or a boot that did not reserve it)");
}

LocateAnswer DimmLocateClient::Locate(uint64_t address) {
  // Held until return or exception, so another client that takes the lock cannot replace the block
  // before the answer is read.
  const std::unique_ptr<MailboxLock> lock = access_.LockMailbox();
  const uint64_t block = FindBlock();
  access_.PermitWrites(block, sizeof(TRANSLATION_REQUEST_BLOCK));
  access_.Write64(block + offsetof(TRANSLATION_REQUEST_BLOCK, RequestAddress), address);
  // Must precede the SMI: a status left from an earlier request could otherwise pass for this
  // one's answer.
  access_.Write32(block + offsetof(TRANSLATION_REQUEST_BLOCK, Status), kNoAnswerStatus);
  access_.WritePort8(SMI_COMMAND_PORT, TRANSLATION_SMI_VALUE);

  LocateAnswer answer;
  answer.address = address;
  // Checked before Status, since a changed address means even a success may belong to another
  // request.
  if (access_.Read64(block + offsetof(TRANSLATION_REQUEST_BLOCK, RequestAddress)) != address) {
    answer.status = kRequestOverwrittenStatus;
    return answer;
  }
  answer.status = access_.Read32(block + offsetof(TRANSLATION_REQUEST_BLOCK, Status));
  if (answer.status != 0) return answer;
  DimmLocation location;
  location.socket = access_.Read8(block + offsetof(TRANSLATION_REQUEST_BLOCK, Socket));
  location.controller = access_.Read8(block + offsetof(TRANSLATION_REQUEST_BLOCK, MemoryController));
  location.channel = access_.Read8(block + offsetof(TRANSLATION_REQUEST_BLOCK, Channel));
  location.dimm = access_.Read8(block + offsetof(TRANSLATION_REQUEST_BLOCK, Dimm));
  const uint64_t label = block + offsetof(TRANSLATION_REQUEST_BLOCK, Label);
  // A label that fills all ten bytes needs no terminating zero.
  for (size_t index = 0; index < sizeof(TRANSLATION_REQUEST_BLOCK::Label); ++index) {
    const uint8_t byte = access_.Read8(label + index);
    if (byte == 0) break;
    // The label is for a terminal: anything unprintable is shown escaped, never sent raw.
    if (byte >= 0x20 && byte < 0x7F) {
      location.label += static_cast<char>(byte);
    } else {
      // Four characters and the terminator: byte 0x1B becomes \x1B.
      char escaped[5];
      std::snprintf(escaped, sizeof(escaped), "\\x%02X", byte);
      location.label += escaped;
    }
  }
  answer.location = location;
  return answer;
}

}  // namespace os
