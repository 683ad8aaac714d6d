#pragma once

#include <span>
#include <string_view>

namespace boardsim {

// `boardsim help TOPIC`: one topic per section of the board description, and the exports.
struct HelpTopic {
  std::string_view name;
  std::string_view summary;
  std::string_view text;
};

std::span<const HelpTopic> HelpTopics();
const HelpTopic* FindHelpTopic(std::string_view name);

}  // namespace boardsim
