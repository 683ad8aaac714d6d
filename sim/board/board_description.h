#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "firmware/pcd_database.h"
#include "peers/bmc_model.h"

namespace sim {

// A board description, as read from its JSON file. It says what the board's hardware and the rest
// of its firmware look like when the board's modules run.
struct SetupVariableDescription {
  size_t size = 341;
  std::map<size_t, uint8_t> bytes;
};

struct TokenSetting {
  uint64_t number = 0;                                   // 32- and 64-bit tokens
  std::optional<std::vector<SegmentTableEntry>> segment_table;  // token 6
};

enum class InstallPoint { BeforeEntry, AfterEntry, Never };
enum class BootStartProtocol { BeforeBoot, LegacyBoot };

struct BootSequence {
  InstallPoint form_customization = InstallPoint::AfterEntry;
  std::vector<BootStartProtocol> boot_protocols = {BootStartProtocol::BeforeBoot};
  unsigned ready_to_boot_signals = 1;
};

struct BoardDescription {
  std::string name;
  std::string description;
  std::optional<SetupVariableDescription> setup = SetupVariableDescription{};
  std::map<unsigned, TokenSetting> tokens;
  BmcScript bmc;
  BootSequence boot;
};

const char* InstallPointName(InstallPoint point);
const char* BootStartProtocolName(BootStartProtocol protocol);

// A description that cannot be used: names the file, the JSON path of the field and what was
// expected there.
class BoardError : public std::runtime_error {
 public:
  BoardError(const std::string& file, const std::string& path, const std::string& problem);
};

}  // namespace sim
