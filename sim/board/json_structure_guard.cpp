#include "board/json_structure_guard.h"

#include "board/json_reader.h"

namespace sim {

using nlohmann::json;

std::variant<json, JsonReadFailure> JsonDocumentReader::Read(const std::string& text, int max_depth, bool refuse_duplicate_keys) {
  JsonDocumentReader reader(max_depth, refuse_duplicate_keys);
  const bool read = json::sax_parse(text, &reader);
  if (reader.failure_) return *reader.failure_;
  if (!read) return JsonReadFailure{JsonReadFailure::Kind::Syntax, text.size(), "", "the text ended early"};
  return std::move(reader.root_);
}

// The key's place is made in the object at once: a key the object already holds is a duplicate
// (or, where duplicates are let through, the place whose value the last one sets).
bool JsonDocumentReader::key(string_t& value) {
  Frame& frame = frames_.back();
  const auto [place, made] = frame.value->get_ref<json::object_t&>().emplace(std::move(value), nullptr);
  frame.slot = &place->second;
  frame.key = &place->first;
  if (!made && refuse_duplicate_keys_) return Fail({JsonReadFailure::Kind::DuplicateKey, 0, Path(), ""});
  return true;
}

// A value goes where the parser is: the root, the next element of an array, or the current key of
// an object. The containers are filled in place, so each value is placed once, whatever the size of
// its parent.
bool JsonDocumentReader::Value(json value) {
  if (frames_.empty()) {
    root_ = std::move(value);
    return true;
  }
  Frame& frame = frames_.back();
  if (frame.value->is_array()) {
    frame.value->push_back(std::move(value));
    ++frame.index;
  } else {
    *frame.slot = std::move(value);
  }
  return true;
}

bool JsonDocumentReader::Open(json container) {
  if (static_cast<int>(frames_.size()) >= max_depth_) return Fail({JsonReadFailure::Kind::TooDeep, 0, Path(), ""});
  json* placed = nullptr;
  if (frames_.empty()) {
    root_ = std::move(container);
    placed = &root_;
  } else {
    Frame& parent = frames_.back();
    if (parent.value->is_array()) {
      parent.value->push_back(std::move(container));
      placed = &parent.value->back();
    } else {
      placed = &(*parent.slot = std::move(container));
    }
  }
  frames_.push_back(Frame{placed, 0, nullptr, nullptr});
  return true;
}

bool JsonDocumentReader::Close() {
  frames_.pop_back();
  if (!frames_.empty() && frames_.back().value->is_array()) ++frames_.back().index;
  return true;
}

bool JsonDocumentReader::parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) {
  std::string reason = error.what();
  // A number too large for any numeric type is the one kind of JSON the parser takes but cannot hold.
  const bool overflow = error.id == 406;
  if (overflow) {
    if (auto bracket = reason.find("] "); bracket != std::string::npos) reason = reason.substr(bracket + 2);
  } else if (auto colon = reason.rfind(": "); colon != std::string::npos) {
    reason = reason.substr(colon + 2);
  }
  return Fail({overflow ? JsonReadFailure::Kind::NumberTooLarge : JsonReadFailure::Kind::Syntax, position, Path(), reason});
}

bool JsonDocumentReader::Fail(JsonReadFailure failure) {
  if (!failure_) failure_ = std::move(failure);
  return false;
}

std::string JsonDocumentReader::Path() const {
  std::string path;
  for (const Frame& frame : frames_) {
    path = frame.value->is_array() ? JsonReader::Index(path, frame.index) : JsonReader::Child(path, frame.key ? *frame.key : "");
  }
  return path;
}

}  // namespace sim
