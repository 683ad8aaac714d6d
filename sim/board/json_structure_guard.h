#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

// Where and why a JSON text could not be read as a document.
struct JsonReadFailure {
  enum class Kind { Syntax, NumberTooLarge, TooDeep, DuplicateKey } kind;
  size_t byte = 0;     // syntax errors: where the parser stopped, from 1
  std::string path;    // the JSON path of what was being read
  std::string reason;  // the parser's own words, for syntax and number errors
};

// Builds a document from a JSON text in one pass, in time linear in the text, and refuses what a
// JSON parser lets through but our inputs must not have: nesting deeper than `max_depth` (which
// would only exhaust the stack of whatever walks the document later) and, where asked, an object
// that names a key twice (the parser would keep the last silently). It keeps the JSON path of what
// it reads, so a refusal can name the field.
class JsonDocumentReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  JsonDocumentReader(int max_depth, bool refuse_duplicate_keys)
      : max_depth_(max_depth), refuse_duplicate_keys_(refuse_duplicate_keys) {}

  // The document, or the first failure.
  static std::variant<nlohmann::json, JsonReadFailure> Read(const std::string& text, int max_depth, bool refuse_duplicate_keys);

  bool null() override { return Value(nullptr); }
  bool boolean(bool value) override { return Value(value); }
  bool number_integer(number_integer_t value) override { return Value(value); }
  bool number_unsigned(number_unsigned_t value) override { return Value(value); }
  bool number_float(number_float_t value, const string_t&) override { return Value(value); }
  bool string(string_t& value) override { return Value(std::move(value)); }
  bool binary(binary_t& value) override { return Value(nlohmann::json::binary(std::move(value))); }
  bool start_object(std::size_t) override { return Open(nlohmann::json::object()); }
  bool key(string_t& value) override;
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(nlohmann::json::array()); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& error) override;

 private:
  struct Frame {
    nlohmann::json* value;
    size_t index = 0;                // arrays: the next element's index
    nlohmann::json* slot = nullptr;  // objects: where the current key's value goes, made at the key
    const std::string* key = nullptr;  // objects: the current key, as the object holds it
  };
  // Where the parser is now, as a JSON path.
  std::string Path() const;
  bool Value(nlohmann::json value);
  bool Open(nlohmann::json container);
  bool Close();
  bool Fail(JsonReadFailure failure);

  int max_depth_;
  bool refuse_duplicate_keys_;
  nlohmann::json root_;
  std::vector<Frame> frames_;
  std::optional<JsonReadFailure> failure_;
};

}  // namespace sim
