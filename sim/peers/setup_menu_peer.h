#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "form_customization_protocol.h"
#include "machine/simulator_errors.h"

namespace sim {

// One question of a form set: shown or hidden, and the label the menu prints for it.
struct SetupQuestion {
  uint16_t id = 0;
  std::string_view family_label;     // the menus' own text, printed with the id: "Boot option 1200"
  std::optional<std::string> label;  // what the board's code set instead
  bool hidden = false;
};

// What the board's code did to one form set, in call order.
struct FormSetChanges {
  std::vector<uint16_t> hidden;              // every HideQuestion call, in order
  std::map<uint16_t, std::string> labels;    // the last label set per question
  std::vector<uint16_t> unknown;             // questions the form set does not have
  std::vector<std::string> calls;            // "hide 1370", "label 1339": every call, in order
};

// The Setup browser's menus built by the firmware's other modules for the board family, and the
// form customization protocol through which a board adapts them. The form sets "Setup" and
// "Platform Configuration" hold the family's questions; asking for another form set or a question
// the form set does not hold answers EFI_NOT_FOUND and is a simulator error: the board's code names
// a question its menus do not have.
class SetupMenuPeer {
 public:
  explicit SetupMenuPeer(SimulatorErrorLog& errors);
  SetupMenuPeer(const SetupMenuPeer&) = delete;
  SetupMenuPeer& operator=(const SetupMenuPeer&) = delete;

  FORM_CUSTOMIZATION_PROTOCOL* Protocol() { return &protocol_; }
  // The form set's question, or null when the form set or the question does not exist.
  const SetupQuestion* Question(const std::string& form_set, uint16_t id) const;
  const std::map<std::string, FormSetChanges>& Changes() const { return changes_; }

  EFI_STATUS HideQuestion(const CHAR8* form_set, UINT16 question);
  EFI_STATUS SetQuestionLabel(const CHAR8* form_set, UINT16 question, const CHAR8* label);

 private:
  // The form set's question, or null after recording why not.
  SetupQuestion* Find(const CHAR8* form_set, UINT16 question, const char* operation);

  SimulatorErrorLog& errors_;
  FORM_CUSTOMIZATION_PROTOCOL protocol_{};
  // Each form set's questions in id order: made for every boot, so kept flat.
  std::map<std::string, std::vector<SetupQuestion>> form_sets_;
  std::map<std::string, FormSetChanges> changes_;
};

}  // namespace sim
