/*
 * Turns recorded accesses into text for the trace, one line each.
 */
#include "machine/access_trace.h"

#include "util/hex.h"

namespace sim {

const char* AccessKindName(AccessKind kind) {
  switch (kind) {
    case AccessKind::MemoryRead: return "mem-read";
    case AccessKind::MemoryWrite: return "mem-write";
    case AccessKind::IoRead: return "io-read";
    case AccessKind::IoWrite: return "io-write";
  }
  // Reached only by a value outside the enumeration.
  return "unknown";
}

std::string FormatAccess(const Access& access) {
  // Four bits make one hex digit, so a 32-bit access asks for 8 digits and a byte for 2.
  return std::to_string(access.time_us) + " " + AccessKindName(access.kind) + " " + Hex(access.address) + " " +
         std::to_string(access.width_bits) + " " + Hex(access.value, static_cast<int>(access.width_bits / 4));
}

}  // namespace sim
