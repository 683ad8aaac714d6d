#include "peers/bmc_names.h"

#include <cstdio>

#include "bmc_messages.h"
#include "util/hex.h"

namespace sim {
namespace {

std::string LowerHex(uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", value);
  return text;
}

}  // namespace

std::string BmcMessageName(uint8_t netfn, uint8_t cmd, std::span<const uint8_t> data) {
  if (netfn == IPMI_NETFN_APP && cmd == IPMI_CMD_MASTER_WRITE_READ) return "Master Write-Read";
  if (netfn == BMC_NETFN_OEM && cmd == BMC_CMD_OEM && !data.empty()) {
    if (data[0] == BMC_OEM_ITEM_WRITE && data.size() >= 4) {
      return "write item " + Hex(data[1], 2) + " = " + std::to_string(data[3]);
    }
    if (data[0] == BMC_OEM_ITEM_READ && data.size() >= 2) return "read back item " + Hex(data[1], 2);
    if (data[0] == BMC_OEM_PHASE_MARK && data.size() >= 2) {
      return std::string("boot phase mark: ") + (data[1] == BMC_PHASE_EARLY           ? "early"
                                                 : data[1] == BMC_PHASE_READY_TO_BOOT ? "ready to boot"
                                                                                      : Hex(data[1], 2));
    }
  }
  return "netfn " + Hex(netfn, 2) + " cmd " + Hex(cmd, 2);
}

std::string CompletionCodeName(uint8_t netfn, uint8_t cmd, uint8_t completion) {
  if (netfn == IPMI_NETFN_APP && cmd == IPMI_CMD_MASTER_WRITE_READ) {
    switch (completion) {
      case 0x81: return "Lost Arbitration";
      case 0x82: return "Bus Error";
      case 0x83: return "NAK on Write";
      case 0x84: return "Truncated Read";
      default: break;
    }
  }
  switch (completion) {
    case 0x00: return "Normal";
    case 0xC0: return "Node Busy";
    case 0xC1: return "Invalid Command";
    case 0xC2: return "Command invalid for given LUN";
    case 0xC3: return "Timeout";
    case 0xC4: return "Out of space";
    case 0xC5: return "Reservation Canceled or Invalid Reservation ID";
    case 0xC6: return "Request data truncated";
    case 0xC7: return "Request data length invalid";
    case 0xC8: return "Request data field length limit exceeded";
    case 0xC9: return "Parameter out of range";
    case 0xCA: return "Cannot return number of requested data bytes";
    case 0xCB: return "Requested Sensor, data, or record not present";
    case 0xCC: return "Invalid data field in Request";
    case 0xCD: return "Command illegal for specified sensor or record type";
    case 0xCE: return "Command response could not be provided";
    case 0xCF: return "Cannot execute duplicated request";
    case 0xD0: return "SDR Repository in update mode";
    case 0xD1: return "Device in firmware update mode";
    case 0xD2: return "BMC initialization in progress";
    case 0xD3: return "Destination unavailable";
    case 0xD4: return "Insufficient privilege level";
    case 0xD5: return "Command not supported in present state";
    case 0xD6: return "Command sub-function has been disabled or is unavailable";
    case 0xFF: return "Unspecified error";
    default: return (completion >= 0x01 && completion <= 0x7E ? "OEM " : "command-specific ") + Hex(completion, 2);
  }
}

std::string IpmitoolRaw(uint8_t netfn, uint8_t cmd, std::span<const uint8_t> data) {
  std::string text = "ipmitool raw " + LowerHex(netfn) + " " + LowerHex(cmd);
  for (const uint8_t byte : data) text += " " + LowerHex(byte);
  return text;
}

}  // namespace sim
