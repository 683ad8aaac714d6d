#include "peers/setup_menu_peer.h"

#include <algorithm>

#include "active_machine.h"
#include "machine.h"
#include "util/printable.h"

namespace sim {
namespace {

// Longer names and labels than this are not text the menu was given: the string has no end.
constexpr size_t kMaxText = 256;

EFI_STATUS EFIAPI HideQuestionService(const CHAR8* form_set, UINT16 question) {
  return ActiveMachine::Current().SetupMenu().HideQuestion(form_set, question);
}

EFI_STATUS EFIAPI SetQuestionLabelService(const CHAR8* form_set, UINT16 question, const CHAR8* label) {
  return ActiveMachine::Current().SetupMenu().SetQuestionLabel(form_set, question, label);
}

// Reads a NUL-terminated string of at most kMaxText characters; false when it has no end there.
bool ReadText(const CHAR8* text, std::string& out) {
  if (text == nullptr) return false;
  out.clear();
  for (size_t index = 0; index < kMaxText; ++index) {
    if (text[index] == '\0') return true;
    out.push_back(text[index]);
  }
  return false;
}

struct QuestionRange {
  uint16_t first;
  uint16_t last;
  uint16_t step;
  const char* label;
};

// The family's menus: what the board's code names and questions of its own around them.
constexpr QuestionRange kSetupQuestions[] = {
    {1200, 1236, 2, "Boot option"},
    {1238, 1238, 1, "Serial debug message level"},
    {1297, 1297, 1, "Onboard video"},
    {1339, 1359, 2, "Slot option ROM"},
    {1369, 1370, 1, "Onboard LAN option ROM"},
    {1372, 1376, 2, "Onboard device"},
    {1389, 1413, 2, "Onboard device"},
};
constexpr QuestionRange kPlatformQuestions[] = {
    {700, 712, 1, "IIO port option"},
    {748, 751, 1, "IIO port option"},
    {755, 758, 1, "IIO port option"},
    {767, 770, 1, "IIO port option"},
};

// The ranges are in id order and do not overlap, so the questions come out sorted.
template <size_t N>
std::vector<SetupQuestion> Build(const QuestionRange (&ranges)[N]) {
  size_t count = 0;
  for (const QuestionRange& range : ranges) count += (range.last - range.first) / range.step + 1;
  std::vector<SetupQuestion> questions;
  questions.reserve(count);
  for (const QuestionRange& range : ranges) {
    for (unsigned id = range.first; id <= range.last; id += range.step) {
      questions.push_back({static_cast<uint16_t>(id), range.label, std::nullopt, false});
    }
  }
  return questions;
}

template <typename Questions>
auto FindQuestion(Questions& questions, uint16_t id) -> decltype(&questions.front()) {
  const auto found = std::lower_bound(questions.begin(), questions.end(), id,
                                      [](const SetupQuestion& question, uint16_t wanted) { return question.id < wanted; });
  return found != questions.end() && found->id == id ? &*found : nullptr;
}

}  // namespace

SetupMenuPeer::SetupMenuPeer(SimulatorErrorLog& errors) : errors_(errors) {
  protocol_.HideQuestion = HideQuestionService;
  protocol_.SetQuestionLabel = SetQuestionLabelService;
  form_sets_["Setup"] = Build(kSetupQuestions);
  form_sets_["Platform Configuration"] = Build(kPlatformQuestions);
}

SetupQuestion* SetupMenuPeer::Find(const CHAR8* form_set, UINT16 question, const char* operation) {
  std::string name;
  if (!ReadText(form_set, name)) {
    errors_.Report("setup menu", std::string(operation) + " was given a form-set name that is not a NUL-terminated string");
    return nullptr;
  }
  // The form browser answers EFI_NOT_FOUND; on the board it is a question id or form set the code
  // has wrong, so it is reported as well as listed.
  auto set = form_sets_.find(name);
  if (set == form_sets_.end()) {
    changes_[name].unknown.push_back(question);
    errors_.Report("setup menu", std::string(operation) + " of question " + std::to_string(question) + ": there is no form set \"" +
                                     Printable(name) + "\"");
    return nullptr;
  }
  SetupQuestion* found = FindQuestion(set->second, question);
  if (found == nullptr) {
    changes_[name].unknown.push_back(question);
    errors_.Report("setup menu", std::string(operation) + " of question " + std::to_string(question) + ": form set \"" +
                                     Printable(name) + "\" has no such question");
    return nullptr;
  }
  return found;
}

const SetupQuestion* SetupMenuPeer::Question(const std::string& form_set, uint16_t id) const {
  const auto set = form_sets_.find(form_set);
  return set == form_sets_.end() ? nullptr : FindQuestion(set->second, id);
}

EFI_STATUS SetupMenuPeer::HideQuestion(const CHAR8* form_set, UINT16 question) {
  SetupQuestion* found = Find(form_set, question, "HideQuestion");
  if (found == nullptr) return EFI_NOT_FOUND;
  found->hidden = true;
  changes_[form_set].hidden.push_back(question);
  changes_[form_set].calls.push_back("hide " + std::to_string(question));
  return EFI_SUCCESS;
}

EFI_STATUS SetupMenuPeer::SetQuestionLabel(const CHAR8* form_set, UINT16 question, const CHAR8* label) {
  std::string text;
  if (!ReadText(label, text)) {
    errors_.Report("setup menu", "SetQuestionLabel was given a label that is not a NUL-terminated string of at most " +
                                     std::to_string(kMaxText) + " characters");
    return EFI_INVALID_PARAMETER;
  }
  SetupQuestion* found = Find(form_set, question, "SetQuestionLabel");
  if (found == nullptr) return EFI_NOT_FOUND;
  found->label = text;
  changes_[form_set].labels[question] = text;
  changes_[form_set].calls.push_back("label " + std::to_string(question));
  return EFI_SUCCESS;
}

}  // namespace sim
