/*
 * Appends markup to one growing string, in call order. Methods return the writer so calls can be
 * chained; nothing tracks which tags are open, so callers must close them in the right nesting.
 */
#include "report/html_writer.h"

namespace sim {

std::string HtmlEscape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  // Each input character is looked at once, so the ampersand in an entity just written is not
  // escaped again: "a<b" becomes "a&lt;b".
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

HtmlWriter& HtmlWriter::Open(std::string_view tag, std::initializer_list<std::pair<std::string_view, std::string>> attributes) {
  out_ += '<';
  out_ += tag;
  for (const auto& [name, value] : attributes) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    // The value sits between double quotes, which is why HtmlEscape must replace them.
    out_ += HtmlEscape(value);
    out_ += '"';
  }
  out_ += '>';
  return *this;
}

HtmlWriter& HtmlWriter::Close(std::string_view tag) {
  out_ += "</";
  out_ += tag;
  out_ += '>';
  return *this;
}

HtmlWriter& HtmlWriter::Element(std::string_view tag, std::string_view text,
                                std::initializer_list<std::pair<std::string_view, std::string>> attributes) {
  return Open(tag, attributes).Text(text).Close(tag);
}

HtmlWriter& HtmlWriter::Text(std::string_view text) {
  out_ += HtmlEscape(text);
  return *this;
}

HtmlWriter& HtmlWriter::Raw(std::string_view markup) {
  out_ += markup;
  return *this;
}

}  // namespace sim
