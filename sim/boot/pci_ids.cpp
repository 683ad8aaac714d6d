#include "boot/pci_ids.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

std::optional<uint16_t> HexIdAt(std::string_view text, size_t at) {
  uint16_t id = 0;
  for (size_t index = at; index < at + 4; ++index) {
    const char c = text[index];
    // pci.ids writes its IDs in lowercase, and only those lines are IDs.
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    id = static_cast<uint16_t>(id << 4 | digit);
  }
  return id;
}

// "vvvv  name": a vendor; "\tdddd  name": a device of the vendor above; two tabs in, its subsystems.
std::optional<uint16_t> VendorAt(std::string_view text, size_t line) {
  if (line + 6 > text.size() || text[line + 4] != ' ' || text[line + 5] != ' ') return std::nullopt;
  return HexIdAt(text, line);
}

std::optional<uint16_t> DeviceAt(std::string_view text, size_t line) {
  if (line + 7 > text.size() || text[line] != '\t' || text[line + 5] != ' ' || text[line + 6] != ' ') return std::nullopt;
  return HexIdAt(text, line + 1);
}

size_t NextLine(std::string_view text, size_t from) {
  const size_t end = text.find('\n', from);
  return end == std::string_view::npos ? text.size() : end + 1;
}

// The first line starting in [from, to) that does not start with a tab and that `wanted` accepts;
// `to` when there is none. Nearly every line starts with a tab (Intel alone has 8,000 device and
// subsystem lines), so the scan looks at sixteen bytes at a time for a line break followed by
// anything else, where a call of memchr per line would cost more than the boot.
template <typename Wanted>
size_t NextUntabbedLine(std::string_view text, size_t from, size_t to, const Wanted& wanted) {
  size_t at = from == 0 ? 0 : from - 1;  // the line break before a line that starts at `from`
  if (from == 0 && to > 0 && text[0] != '\t' && wanted(0)) return 0;
#if defined(__SSE2__)
  const __m128i newline = _mm_set1_epi8('\n');
  const __m128i tab = _mm_set1_epi8('\t');
  for (; at + 17 <= to; at += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at + 1));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(_mm_cmpeq_epi8(next, tab), _mm_cmpeq_epi8(here, newline))));
    for (; mask != 0; mask &= mask - 1) {
      const size_t line = at + static_cast<size_t>(std::countr_zero(mask)) + 1;
      if (line >= to) return to;
      if (wanted(line)) return line;
    }
  }
#endif
  for (at = text.find('\n', at); at != std::string_view::npos && at + 1 < to; at = text.find('\n', at + 1)) {
    if (text[at + 1] != '\t' && wanted(at + 1)) return at + 1;
  }
  return to;
}

// The first vendor line starting in [from, to); `to` when there is none.
size_t NextVendorLine(std::string_view text, size_t from, size_t to) {
  return NextUntabbedLine(text, from, to, [text](size_t line) { return VendorAt(text, line).has_value(); });
}

// Where the devices of the vendor whose line starts at `vendor_line` end: at the first line after
// it that is neither a device or subsystem line (a tab in) nor a comment, a blank line included.
size_t DeviceListEnd(std::string_view text, size_t vendor_line) {
  const size_t after = text.find('\n', vendor_line);
  if (after == std::string_view::npos) return text.size();
  return NextUntabbedLine(text, after + 1, text.size(), [text](size_t line) { return text[line] != '#'; });
}

// Vendor line by vendor line through [from, to), for a vendor the ordered search missed: the
// line of `wanted`, or npos.
size_t LinearVendorSearch(std::string_view text, size_t from, size_t to, uint16_t wanted) {
  for (size_t line = NextVendorLine(text, from, to); line < to; line = NextVendorLine(text, line + 1, to)) {
    if (VendorAt(text, line) == wanted) return line;
  }
  return std::string_view::npos;
}

// The first line in [from, to) whose ID `id_at` reads as `wanted` or above, on the assumption that
// those lines stand in ID order; `to` when there is none. Each probe looks forward from the middle of
// the window for a line with an ID and no further than the window's end.
template <typename IdAt>
size_t LowerBound(std::string_view text, size_t from, size_t to, uint16_t wanted, const IdAt& id_at) {
  size_t low = from;
  size_t high = to;
  size_t answer = to;
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    std::optional<uint16_t> id;
    size_t line = middle == from ? from : NextLine(text, middle - 1);
    if constexpr (std::is_same_v<IdAt, decltype(&VendorAt)>) {
      line = NextVendorLine(text, middle, high);
      if (line < high) id = VendorAt(text, line);
    } else {
      while (line < high && !(id = id_at(text, line))) line = NextLine(text, line);
    }
    if (line >= high) {
      high = middle;
    } else if (*id >= wanted) {
      answer = line;
      high = middle;
    } else {
      low = line + 1;
    }
  }
  return answer;
}

// Line by line through [from, to), for a file out of order: the line `id_at` reads `wanted` from.
template <typename IdAt>
size_t LinearSearch(std::string_view text, size_t from, size_t to, uint16_t wanted, const IdAt& id_at) {
  for (size_t line = from; line < to; line = NextLine(text, line)) {
    if (id_at(text, line) == wanted) return line;
  }
  return std::string_view::npos;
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
  const auto [vendor_line, devices_end] = FindVendor(vendor);
  if (vendor_line != std::string_view::npos) {
    const std::string vendor_name = NameAt(text, vendor_line, 4);
    name = vendor_name + " Device " + HexId(device);
    const size_t after_vendor = text.find('\n', vendor_line);
    const size_t first = after_vendor == std::string_view::npos ? text.size() : after_vendor + 1;
    size_t line = LowerBound(text, first, devices_end, device, DeviceAt);
    if (line >= devices_end || DeviceAt(text, line) != device) line = LinearSearch(text, first, devices_end, device, DeviceAt);
    if (line != std::string_view::npos) name = vendor_name + " " + NameAt(text, line + 1, 4);
  }
  names_[key] = name;
  return name;
}

// A vendor's line and the end of its devices. The vendors stand in ID order in pci.ids, before the
// device classes, so a binary search there finds one reading a few pages, not the megabyte before
// it; a file out of order, or with vendors of a user's own added after the classes, is still
// answered right: a vendor the search misses is looked for through the whole file.
std::pair<size_t, size_t> PciIdDatabase::FindVendor(uint16_t vendor) const {
  if (const auto known = vendors_.find(vendor); known != vendors_.end()) return known->second;
  const std::string_view text(mapped_, size_);
  const size_t vendors_end = VendorsEnd();
  size_t line = LowerBound(text, 0, vendors_end, vendor, VendorAt);
  if (line >= vendors_end || VendorAt(text, line) != vendor) line = LinearVendorSearch(text, 0, text.size(), vendor);
  std::pair<size_t, size_t> found{std::string_view::npos, 0};
  if (line != std::string_view::npos) found = {line, DeviceListEnd(text, line)};
  vendors_[vendor] = found;
  return found;
}

// Where the device classes begin ("C 00  Unclassified device"), after the last vendor.
size_t PciIdDatabase::VendorsEnd() const {
  if (!vendors_end_) {
    const std::string_view text(mapped_, size_);
    const size_t classes = text.rfind("\nC ");
    vendors_end_ = classes == std::string_view::npos ? text.size() : classes + 1;
  }
  return *vendors_end_;
}

}  // namespace sim
