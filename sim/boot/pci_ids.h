#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace sim {

// Device names from the system's PCI ID database (pci.ids, as lspci reads it). The file is searched
// per vendor on demand: a boot names a few dozen distinct devices, and a full parse would cost more
// than the boot.
class PciIdDatabase {
 public:
  // Where Debian and others keep it; BOARDSIM_PCI_IDS names another file (or none, when empty).
  static std::filesystem::path SystemPath();

  // An empty database when the file cannot be read: names are then unknown.
  explicit PciIdDatabase(const std::filesystem::path& file);
  ~PciIdDatabase();
  PciIdDatabase(const PciIdDatabase&) = delete;
  PciIdDatabase& operator=(const PciIdDatabase&) = delete;

  // "Intel Corporation C620 Series Chipset Family PCI Express Root Port #1", as lspci names it;
  // "Intel Corporation Device a190" for a device the database lacks; nothing for an unknown vendor.
  std::optional<std::string> Name(uint16_t vendor, uint16_t device) const;

 private:
  // The file mapped, not read: a boot process pays for every page it touches, and the file is over
  // a megabyte of which a lookup reads a few pages and its vendor's devices.
  const char* mapped_ = nullptr;
  size_t size_ = 0;
  std::pair<size_t, size_t> FindVendor(uint16_t vendor) const;
  size_t VendorsEnd() const;

  mutable std::map<uint32_t, std::optional<std::string>> names_;
  // Each vendor looked up: its line and the end of its devices (npos: not in the file).
  mutable std::map<uint16_t, std::pair<size_t, size_t>> vendors_;
  mutable std::optional<size_t> vendors_end_;
};

}  // namespace sim
