#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "board/board_description.h"

namespace sim {

// The fields an object has, for the many "is this field given?" questions a section asks of an
// object of a handful of fields: a scan of their names, shortest test first, instead of a string
// search of the object's tree for every question.
class PresentFields {
 public:
  explicit PresentFields(const nlohmann::json& object) : object_(object) {
    if (!object.is_object() || object.size() > names_.size()) return;
    for (const auto& [key, value] : object.items()) names_[count_++] = key;
    scanned_ = true;
  }
  bool Has(std::string_view name) const {
    if (!scanned_) return object_.contains(name);
    for (size_t index = 0; index < count_; ++index) {
      if (names_[index] == name) return true;
    }
    return false;
  }

 private:
  const nlohmann::json& object_;
  std::array<std::string_view, 32> names_{};
  size_t count_ = 0;
  bool scanned_ = false;
};

// Reads the values of a board description, turning every mismatch into a BoardError that names the
// file, the JSON path and what was expected there.
class JsonReader {
 public:
  using json = nlohmann::json;

  explicit JsonReader(std::string source) : source_(std::move(source)) {}
  const std::string& Source() const { return source_; }

  [[noreturn]] void Fail(const std::string& path, const std::string& problem) const;
  [[noreturn]] void Expected(const std::string& path, const std::string& expected, const json& got) const;

  // The value must be an object whose fields are all among `allowed`.
  void CheckFields(const json& object, const std::string& path, std::initializer_list<std::string_view> allowed) const;
  static std::string Child(const std::string& path, const std::string& key);
  static std::string Index(const std::string& path, size_t index);

  // A JSON integer or a hexadecimal string ("0x1F") from min to max.
  uint64_t Number(const json& value, const std::string& path, uint64_t min, uint64_t max) const;
  // A number written as an object key: decimal ("17") or hex ("0x11").
  uint64_t KeyNumber(const std::string& key, const std::string& path, uint64_t max) const;
  bool Boolean(const json& value, const std::string& path) const;
  std::string String(const json& value, const std::string& path) const;
  // A hex byte string ("00 17 3A") or an array of numbers; `size` bytes, or any count when 0.
  std::vector<uint8_t> Bytes(const json& value, const std::string& path, size_t size) const;

  template <typename Choice>
  Choice OneOf(const json& value, const std::string& path,
               std::initializer_list<std::pair<const char*, Choice>> choices) const {
    std::string expected;
    for (const auto& [name, choice] : choices) {
      if (value.is_string() && value.get<std::string>() == name) return choice;
      expected += (expected.empty() ? "" : " or ") + std::string("\"") + name + "\"";
    }
    Expected(path, expected, value);
  }

  static bool ParseHex(const std::string& text, uint64_t& number);

  // The files the description made the reader read (captures, tables), for the board to list.
  void NoteFileRead(const std::filesystem::path& file) const { files_read_.push_back(file); }
  const std::vector<std::filesystem::path>& FilesRead() const { return files_read_; }

 private:
  std::string source_;
  mutable std::vector<std::filesystem::path> files_read_;
};

}  // namespace sim
