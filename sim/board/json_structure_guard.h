#pragma once

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

// Watches a board description as it is parsed and refuses, with the JSON path, what a JSON parser
// lets through but a description must not have: an object that names a key twice (the parser would
// keep the last silently) and nesting deeper than any description needs (which would only exhaust
// the stack of whatever walks the document later).
class StructureGuard {
 public:
  static constexpr int kMaxDepth = 32;

  explicit StructureGuard(std::string source) : source_(std::move(source)) {}

  // A parser callback: throws BoardError on a refusal; keeps every value.
  bool Accept(int depth, nlohmann::json::parse_event_t event, const nlohmann::json& parsed);
  // Where the parser is now, as a JSON path.
  std::string Path() const;

 private:
  struct Frame {
    bool array = false;
    size_t index = 0;
    std::string key;  // the object's current key
    std::set<std::string> keys;
  };
  void ValueDone();

  std::string source_;
  std::vector<Frame> frames_;
};

}  // namespace sim
