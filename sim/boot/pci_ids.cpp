#include "boot/pci_ids.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace sim {
namespace {

// pci.ids is about 1.3 MB; a file far beyond that is not one.
constexpr uintmax_t kLargestDatabase = 64 << 20;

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
  const int descriptor = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return;
  struct stat status {};
  if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 &&
      static_cast<uintmax_t>(status.st_size) <= kLargestDatabase) {
    void* mapping = mmap(nullptr, static_cast<size_t>(status.st_size), PROT_READ, MAP_PRIVATE, descriptor, 0);
    if (mapping != MAP_FAILED) {
      mapped_ = static_cast<const char*>(mapping);
      size_ = static_cast<size_t>(status.st_size);
    }
  }
  close(descriptor);
}

PciIdDatabase::~PciIdDatabase() {
  if (mapped_ != nullptr) munmap(const_cast<char*>(mapped_), size_);
}

std::optional<std::string> PciIdDatabase::Name(uint16_t vendor, uint16_t device) const {
  const uint32_t key = uint32_t{vendor} << 16 | device;
  if (const auto cached = names_.find(key); cached != names_.end()) return cached->second;
  std::optional<std::string> name;
  const std::string_view text(mapped_, size_);
  // A vendor line is the ID at the start of a line and two blanks; its devices follow, one tab in.
  const std::string vendor_key = HexId(vendor) + "  ";
  size_t vendor_line = 0;
  if (!text.starts_with(vendor_key)) {
    vendor_line = text.find("\n" + vendor_key);
    if (vendor_line != std::string_view::npos) ++vendor_line;
  }
  if (vendor_line != std::string_view::npos) {
    const std::string vendor_name = NameAt(text, vendor_line, 4);
    name = vendor_name + " Device " + HexId(device);
    const std::string device_key = "\n\t" + HexId(device) + "  ";
    for (size_t line = text.find('\n', vendor_line); line != std::string_view::npos && line + 1 < text.size();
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
