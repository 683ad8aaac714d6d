#include "board/json_structure_guard.h"

#include "board/board_description.h"
#include "board/json_reader.h"

namespace sim {

using nlohmann::json;

bool StructureGuard::Accept(int depth, json::parse_event_t event, const json& parsed) {
  switch (event) {
    case json::parse_event_t::object_start:
    case json::parse_event_t::array_start:
      if (depth >= kMaxDepth) {
        throw BoardError(source_, Path(), "nested deeper than " + std::to_string(kMaxDepth) +
                                              " levels; expected the shallow structure of a board description");
      }
      frames_.emplace_back();
      frames_.back().array = event == json::parse_event_t::array_start;
      break;
    case json::parse_event_t::key: {
      Frame& frame = frames_.back();
      frame.key = parsed.get<std::string>();
      if (!frame.keys.insert(frame.key).second) {
        throw BoardError(source_, Path(), "given a second time in the same object; expected each field once");
      }
      break;
    }
    case json::parse_event_t::object_end:
    case json::parse_event_t::array_end:
      frames_.pop_back();
      ValueDone();
      break;
    case json::parse_event_t::value:
      ValueDone();
      break;
  }
  return true;
}

void StructureGuard::ValueDone() {
  if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
}

std::string StructureGuard::Path() const {
  std::string path;
  for (const Frame& frame : frames_) {
    path = frame.array ? JsonReader::Index(path, frame.index) : JsonReader::Child(path, frame.key);
  }
  return path;
}

}  // namespace sim
