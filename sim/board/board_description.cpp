#include "board/board_description.h"

namespace sim {

const char* InstallPointName(InstallPoint point) {
  switch (point) {
    case InstallPoint::BeforeEntry: return "before-entry";
    case InstallPoint::AfterEntry: return "after-entry";
    case InstallPoint::Never: return "never";
  }
  return "?";
}

const char* BootStartProtocolName(BootStartProtocol protocol) {
  return protocol == BootStartProtocol::BeforeBoot ? "before-boot" : "legacy-boot";
}

BoardError::BoardError(const std::string& file, const std::string& path, const std::string& problem)
    : std::runtime_error(file + ": " + (path.empty() ? "" : path + ": ") + problem) {}

}  // namespace sim
