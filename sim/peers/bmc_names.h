#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace sim {

// What a message to the board's BMC does, in words: "Master Write-Read", the board's OEM commands by
// their effect ("write item 0x51 = 1", "read back item 0x51", "boot phase mark: ready to boot");
// "netfn 0x0A cmd 0x01" for anything else.
std::string BmcMessageName(uint8_t netfn, uint8_t cmd, std::span<const uint8_t> data);

// An IPMI completion code by its name in the IPMI specification ("Normal", "Invalid Command", ...),
// Master Write-Read's own codes included ("NAK on Write"); "OEM 0x01" or "command-specific 0x80" in
// the ranges the IPMI specification leaves to others.
std::string CompletionCodeName(uint8_t netfn, uint8_t cmd, uint8_t completion);

// The request as `ipmitool raw` takes it: "ipmitool raw 0x30 0x70 0xc2 0x51 0x00 0x00 0x00".
std::string IpmitoolRaw(uint8_t netfn, uint8_t cmd, std::span<const uint8_t> data);

}  // namespace sim
