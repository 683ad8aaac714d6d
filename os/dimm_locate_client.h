#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "physical_access.h"

namespace os {

struct DimmLocation {
  unsigned socket = 0;
  unsigned controller = 0;
  unsigned channel = 0;
  unsigned dimm = 0;
  std::string label;
};

// One answer of the DIMM locator: the block's Status after the SMI, and the DIMM when it is 0.
struct LocateAnswer {
  uint64_t address = 0;
  uint32_t status = 0;
  std::optional<DimmLocation> location;
};

// Status the client leaves in the block before raising the SMI: no handler writes it, so finding it
// afterwards means that nothing answered (no SMM driver, or a block it refused to touch).
constexpr uint32_t kNoAnswerStatus = 0xFFFFFFFF;
// What the client reports when the block's RequestAddress no longer holds its address after the SMI:
// another client that did not take the lock wrote the block meanwhile, so the answer there may be
// for that client's address. Not a value the firmware writes.
constexpr uint32_t kRequestOverwrittenStatus = 0xFFFFFFFE;

// "EFI_SUCCESS", "EFI_NOT_FOUND", ...: the UEFI name of a block status (its low 32 bits), or what
// the firmware means by the values that are not UEFI codes.
std::string LocateStatusName(uint32_t status);
// The failed answer's status for a reader: "0x800000000000000E EFI_NOT_FOUND (Status 0x0000000E, its
// low 32 bits)", "0x8FFFFFFF NO_TRANSLATION_SERVICE", or "Status 0x00000123" for a value UEFI does not name.
std::string LocateStatusText(uint32_t status);

// The operating system's side of the DIMM locator: find "TLDIGET$" in the EBDA, write the address,
// raise software SMI 0x18 through port 0xB2, read Status, and only on success the location and label.
// Each request holds the machine's mailbox lock from before it writes until it has read its answer.
class DimmLocateClient {
 public:
  explicit DimmLocateClient(PhysicalAccess& access) : access_(access) {}

  // The block's physical address. The EBDA may move between requests: the block found before is
  // used again only while the segment word and the signature there are unchanged. Throws ClientError.
  uint64_t FindBlock();
  // Throws ClientError when there is no block to ask.
  LocateAnswer Locate(uint64_t address);

 private:
  uint64_t Scan(uint64_t ebda);

  PhysicalAccess& access_;
  std::optional<std::pair<uint16_t, uint64_t>> found_;  // segment word and block address
};

}  // namespace os
