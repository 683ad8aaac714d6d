#pragma once

#include <string>
#include <string_view>

namespace sim {

// Text made safe for HTML element content and attribute values: nothing a board names can open a
// tag, end an attribute or start an entity.
std::string HtmlEscape(std::string_view text);

// Builds an HTML document as a string. Every text and attribute value passes through HtmlEscape;
// only tag names and the fixed markup of this program are written as they stand.
class HtmlWriter {
 public:
  // <tag attributes...>; attributes come as name, value pairs.
  HtmlWriter& Open(std::string_view tag, std::initializer_list<std::pair<std::string_view, std::string>> attributes = {});
  HtmlWriter& Close(std::string_view tag);
  // <tag attributes...>text</tag>
  HtmlWriter& Element(std::string_view tag, std::string_view text,
                      std::initializer_list<std::pair<std::string_view, std::string>> attributes = {});
  HtmlWriter& Text(std::string_view text);
  // This program's own markup (styles, fixed SVG definitions); never a board's text.
  HtmlWriter& Raw(std::string_view markup);

  const std::string& Document() const { return out_; }

 private:
  std::string out_;
};

}  // namespace sim
