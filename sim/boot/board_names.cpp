#include "boot/board_names.h"

#include "board_tokens.h"

namespace sim {

std::optional<std::string> BoardTokenName(unsigned long token) {
  switch (token) {
    case TOKEN_PCIE_WINDOW_BASE: return "PCIE_WINDOW_BASE";
    case TOKEN_PCIE_SEGMENT_TABLE: return "PCIE_SEGMENT_TABLE";
    case TOKEN_LAN_ROOT_PORT: return "LAN_ROOT_PORT";
    case TOKEN_CHIPSET_M2_SLOT: return "CHIPSET_M2_SLOT";
    case TOKEN_RISER_SLOT1: return "RISER_SLOT1";
    case TOKEN_RISER_SLOT2: return "RISER_SLOT2";
    case TOKEN_IO_MODULE_SLOT: return "IO_MODULE_SLOT";
    case TOKEN_IO_MODULE_SECOND_LINK: return "IO_MODULE_SECOND_LINK";
    default: break;
  }
  if (token >= TOKEN_SOCKET0_BUS && token < TOKEN_SOCKET0_BUS + TOKEN_SOCKET_BUS_COUNT) {
    return "SOCKET" + std::to_string(token - TOKEN_SOCKET0_BUS) + "_BUS";
  }
  return std::nullopt;
}

std::optional<std::string> SetupQuestionName(unsigned long question) {
  // The DXE driver keeps one of the two LAN option ROM questions, by the controller it finds.
  switch (question) {
    case 1369: return "LAN option ROM, other controller";
    case 1370: return "LAN option ROM, onboard controller";
    default: return std::nullopt;
  }
}

}  // namespace sim
