#include "boot/pci_ids.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

namespace sim {
namespace {

constexpr const char* kSystemLocations[] = {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids", "/usr/share/pci.ids"};

std::string HexId(uint16_t id) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", id);
  return text;
}

// The text after "ID  " up to the line's end.
std::string NameAt(std::string_view text, size_t line_start, size_t id_length) {
  const size_t start = line_start + id_length + 2;
  const size_t end = text.find('\n', start);
  std::string name(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
  while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
  return name;
}

}  // namespace

std::filesystem::path PciIdDatabase::SystemPath() {
  if (const char* chosen = std::getenv("BOARDSIM_PCI_IDS"); chosen != nullptr) return chosen;
  for (const char* location : kSystemLocations) {
    std::error_code error;
    if (std::filesystem::is_regular_file(location, error)) return location;
  }
  return {};
}

PciIdDatabase::PciIdDatabase(const std::filesystem::path& file) {
  if (file.empty()) return;
  std::ifstream stream(file, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  text_ = "\n" + text.str();
}

std::optional<std::string> PciIdDatabase::Name(uint16_t vendor, uint16_t device) const {
  const uint32_t key = uint32_t{vendor} << 16 | device;
  if (const auto cached = names_.find(key); cached != names_.end()) return cached->second;
  std::optional<std::string> name;
  const std::string_view text(text_);
  // A vendor line is the ID at the start of a line and two blanks; its devices follow, one tab in.
  const size_t vendor_line = text.find("\n" + HexId(vendor) + "  ");
  if (vendor_line != std::string_view::npos) {
    const std::string vendor_name = NameAt(text, vendor_line + 1, 4);
    name = vendor_name + " Device " + HexId(device);
    const std::string device_key = "\n\t" + HexId(device) + "  ";
    for (size_t line = text.find('\n', vendor_line + 1); line != std::string_view::npos && line + 1 < text.size();
         line = text.find('\n', line + 1)) {
      const char first = text[line + 1];
      if (first != '\t' && first != '#') break;  // the next vendor
      if (text.compare(line, device_key.size(), device_key) == 0) {
        name = vendor_name + " " + NameAt(text, line + 2, 4);
        break;
      }
    }
  }
  names_[key] = name;
  return name;
}

}  // namespace sim
