#include "peers/acpi_tables.h"

#include <cstring>

namespace sim {
namespace {

constexpr uint32_t kHeaderSize = 36;
constexpr uint32_t kChecksum = 9;
constexpr uint32_t kFadtSize = 276;
constexpr uint32_t kFadtFlags = 112;
constexpr uint64_t kRootSlotAlignment = 0x100;
constexpr uint64_t kTableAlignment = 64;  // a FACS must start on a 64-byte boundary
constexpr const char* kRootPointer = "RSD PTR";

uint64_t Align(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

void Put(std::vector<uint8_t>& bytes, size_t offset, uint64_t value, size_t size) {
  for (size_t index = 0; index < size; ++index) bytes[offset + index] = static_cast<uint8_t>(value >> (8 * index));
}

uint64_t Get(const std::vector<uint8_t>& bytes, size_t offset, size_t size) {
  uint64_t value = 0;
  for (size_t index = 0; index < size; ++index) value |= static_cast<uint64_t>(bytes[offset + index]) << (8 * index);
  return value;
}

uint8_t Sum(const std::vector<uint8_t>& bytes, size_t length) {
  uint8_t sum = 0;
  for (size_t index = 0; index < length; ++index) sum = static_cast<uint8_t>(sum + bytes[index]);
  return sum;
}

uint8_t Checksum(const std::vector<uint8_t>& bytes, size_t length) { return static_cast<uint8_t>(0x100 - Sum(bytes, length)); }

// Sets the checksum byte so the table sums to what it did before an edit: a right checksum stays
// right and a wrong one stays wrong.
void KeepChecksum(std::vector<uint8_t>& bytes, uint8_t sum_before) {
  bytes[kChecksum] = 0;
  bytes[kChecksum] = static_cast<uint8_t>(sum_before - Sum(bytes, bytes.size()));
}

std::vector<uint8_t> Header(const char* signature, uint32_t length, uint8_t revision) {
  std::vector<uint8_t> bytes(length, 0);
  std::memcpy(bytes.data(), signature, 4);
  Put(bytes, 4, length, 4);
  bytes[8] = revision;
  std::memcpy(&bytes[10], "ZEPHYR", 6);
  std::memcpy(&bytes[16], "ZEPH2S  ", 8);
  Put(bytes, 24, 1, 4);
  std::memcpy(&bytes[28], "BSIM", 4);
  Put(bytes, 32, 1, 4);
  return bytes;
}

AcpiTableImage GeneratedFadt(const FadtConfig& config) {
  std::vector<uint8_t> fadt = Header("FACP", kFadtSize, config.revision);
  Put(fadt, kFadtFlags, config.flags, 4);
  // The chipset's ACPI I/O blocks, which every FADT must name: PM1a event and control, the PM
  // timer, GPE0.
  Put(fadt, 46, 9, 2);        // SCI interrupt
  Put(fadt, 48, 0xB2, 4);     // SMI command port
  Put(fadt, 56, 0x1800, 4);   // PM1a event block
  Put(fadt, 64, 0x1804, 4);   // PM1a control block
  Put(fadt, 76, 0x1808, 4);   // PM timer block
  Put(fadt, 80, 0x1820, 4);   // GPE0 block
  fadt[88] = 4;               // PM1 event length
  fadt[89] = 2;               // PM1 control length
  fadt[91] = 4;               // PM timer length
  fadt[92] = 0x10;            // GPE0 length
  fadt[kChecksum] = static_cast<uint8_t>(Checksum(fadt, fadt.size()) + (config.checksum_valid ? 0 : 1));
  return {"FACP", 0, std::move(fadt)};
}

bool ListedInRoots(const AcpiTableImage& table) { return table.signature != "FACS" && table.signature != "DSDT"; }

// Where every table goes. `body` is every table but the root pointer and the root tables in use;
// the captured ones come first, then the board's further tables from `extras_start`.
struct Layout {
  std::vector<AcpiTableImage> body;
  size_t extras_start = 0;
  const AcpiTableImage* captured_rsdt = nullptr;
  const AcpiTableImage* captured_xsdt = nullptr;
  size_t rsdt_entries = 0;
  size_t xsdt_entries = 0;
  uint64_t base = 0;
  uint64_t rsdt = 0;
  uint64_t xsdt = 0;
  std::vector<uint64_t> at;
  uint64_t end = 0;
};

void PlaceFrom(Layout& layout, uint64_t base) {
  layout.base = base;
  uint64_t cursor = base;
  layout.rsdt = cursor;
  cursor = Align(cursor + kHeaderSize + 4 * layout.rsdt_entries, kRootSlotAlignment);
  layout.xsdt = cursor;
  cursor = Align(cursor + kHeaderSize + 8 * layout.xsdt_entries, kRootSlotAlignment);
  layout.at.clear();
  for (const AcpiTableImage& table : layout.body) {
    cursor = Align(cursor, kTableAlignment);
    layout.at.push_back(cursor);
    cursor += table.bytes.size();
  }
  layout.end = cursor;
}

// Whether every captured table but the root pointer lay in the first KiB of the system BIOS area.
bool CaptureLayInBiosArea(const std::vector<AcpiTableImage>& capture) {
  for (const AcpiTableImage& table : capture) {
    if (table.signature == kRootPointer) continue;
    const bool inside = table.address >= AcpiTables::kTablesBase &&
                        table.address + table.bytes.size() <= AcpiTables::kTablesBase + AcpiTables::kTablesSize;
    if (!inside) return false;
  }
  return true;
}

Layout Plan(const AcpiConfig& config) {
  Layout layout;
  if (config.capture) {
    for (const AcpiTableImage& table : *config.capture) {
      if (table.signature == kRootPointer) continue;
      if (table.signature == "RSDT" && layout.captured_rsdt == nullptr) {
        layout.captured_rsdt = &table;
      } else if (table.signature == "XSDT" && layout.captured_xsdt == nullptr) {
        layout.captured_xsdt = &table;
      } else {
        layout.body.push_back(table);
      }
    }
  } else if (config.fadt) {
    layout.body.push_back(GeneratedFadt(*config.fadt));
  }
  layout.extras_start = layout.body.size();
  layout.body.insert(layout.body.end(), config.tables.begin(), config.tables.end());

  size_t listed = 0;
  for (const AcpiTableImage& table : layout.body) listed += ListedInRoots(table) ? 1 : 0;
  const size_t extras = config.tables.size();
  layout.rsdt_entries = layout.captured_rsdt ? (layout.captured_rsdt->bytes.size() - kHeaderSize) / 4 + extras : listed;
  layout.xsdt_entries = layout.captured_xsdt ? (layout.captured_xsdt->bytes.size() - kHeaderSize) / 8 + extras : listed;

  const bool from_files = config.capture || !config.tables.empty();
  if (config.above_4gib) {
    PlaceFrom(layout, AcpiTables::kHighTablesBase);
  } else if (!from_files) {
    PlaceFrom(layout, AcpiTables::kTablesBase);
  } else {
    // A capture of tables that lay in the system BIOS area, as generated ones do, goes back there
    // when they fit; tables from other places lie in DRAM.
    PlaceFrom(layout, AcpiTables::kTablesBase);
    const bool fits = layout.end <= AcpiTables::kTablesBase + AcpiTables::kTablesSize;
    if (!fits || !config.tables.empty() || !CaptureLayInBiosArea(*config.capture)) PlaceFrom(layout, AcpiTables::kFileTablesBase);
  }
  return layout;
}

// Where a captured table that lay at `old` lies now, when exactly one captured table lay there.
std::optional<uint64_t> Moved(const Layout& layout, uint64_t old) {
  if (old == 0) return std::nullopt;
  std::optional<uint64_t> found;
  for (size_t index = 0; index < layout.extras_start; ++index) {
    if (layout.body[index].address != old) continue;
    if (found) return std::nullopt;
    found = layout.at[index];
  }
  return found;
}

std::optional<uint64_t> FirstPlaced(const Layout& layout, const std::string& signature) {
  for (size_t index = 0; index < layout.body.size(); ++index) {
    if (layout.body[index].signature == signature) return layout.at[index];
  }
  return std::nullopt;
}

// A captured FADT's pointers to the FACS and the DSDT, 32- and 64-bit, follow those tables.
void PointFadtAtMovedTables(const Layout& layout, std::vector<uint8_t>& fadt) {
  struct Field {
    size_t offset;
    size_t size;
    const char* signature;
  };
  constexpr Field kFields[] = {{36, 4, "FACS"}, {40, 4, "DSDT"}, {132, 8, "FACS"}, {140, 8, "DSDT"}};
  const uint8_t sum_before = Sum(fadt, fadt.size());
  for (const Field& field : kFields) {
    if (fadt.size() < field.offset + field.size) continue;
    const uint64_t old = Get(fadt, field.offset, field.size);
    if (old == 0) continue;
    std::optional<uint64_t> now = Moved(layout, old);
    if (!now) now = FirstPlaced(layout, field.signature);
    if (now) Put(fadt, field.offset, *now, field.size);
  }
  KeepChecksum(fadt, sum_before);
}

std::vector<uint8_t> Root(const Layout& layout, const char* signature, size_t entry_size, const AcpiTableImage* captured) {
  const size_t entries = entry_size == 4 ? layout.rsdt_entries : layout.xsdt_entries;
  const auto length = static_cast<uint32_t>(kHeaderSize + entry_size * entries);
  if (captured == nullptr) {
    std::vector<uint8_t> root = Header(signature, length, 1);
    size_t entry = 0;
    for (size_t index = 0; index < layout.body.size(); ++index) {
      if (ListedInRoots(layout.body[index])) Put(root, kHeaderSize + entry_size * entry++, layout.at[index], entry_size);
    }
    root[kChecksum] = Checksum(root, root.size());
    return root;
  }
  // The capture's own entries, in order, null and unknown ones as they were, then the board's tables.
  std::vector<uint8_t> root(captured->bytes.begin(), captured->bytes.begin() + kHeaderSize);
  root.resize(length, 0);
  Put(root, 4, length, 4);
  const size_t captured_entries = (captured->bytes.size() - kHeaderSize) / entry_size;
  for (size_t entry = 0; entry < captured_entries; ++entry) {
    const uint64_t old = Get(captured->bytes, kHeaderSize + entry_size * entry, entry_size);
    Put(root, kHeaderSize + entry_size * entry, Moved(layout, old).value_or(old), entry_size);
  }
  for (size_t index = layout.extras_start; index < layout.body.size(); ++index) {
    Put(root, kHeaderSize + entry_size * (captured_entries + index - layout.extras_start), layout.at[index], entry_size);
  }
  KeepChecksum(root, Sum(captured->bytes, captured->bytes.size()));
  return root;
}

}  // namespace

uint64_t AcpiTables::FileTablesFootprint(const AcpiConfig& config) {
  const Layout layout = Plan(config);
  return layout.base == kFileTablesBase ? layout.end - kFileTablesBase : 0;
}

uint64_t AcpiTables::HighTablesFootprint(const AcpiConfig& config) {
  const Layout layout = Plan(config);
  return layout.base == kHighTablesBase ? layout.end - kHighTablesBase : 0;
}

void AcpiTables::Build(const AcpiConfig& config) {
  Layout layout = Plan(config);
  std::vector<PlacedTable> tables;
  if (config.rsdt) {
    const std::vector<uint8_t> rsdt = Root(layout, "RSDT", 4, layout.captured_rsdt);
    memory_.WriteBytes(layout.rsdt, rsdt);
    tables.push_back({"RSDT", layout.rsdt, static_cast<uint32_t>(rsdt.size())});
  }
  if (config.xsdt) {
    const std::vector<uint8_t> xsdt = Root(layout, "XSDT", 8, layout.captured_xsdt);
    memory_.WriteBytes(layout.xsdt, xsdt);
    tables.push_back({"XSDT", layout.xsdt, static_cast<uint32_t>(xsdt.size())});
  }
  for (size_t index = 0; index < layout.body.size(); ++index) {
    AcpiTableImage& table = layout.body[index];
    if (table.signature == "FACP") {
      if (index < layout.extras_start && config.capture) PointFadtAtMovedTables(layout, table.bytes);
      std::optional<uint32_t> flags;
      if (table.bytes.size() >= kFadtFlags + 4) flags = static_cast<uint32_t>(Get(table.bytes, kFadtFlags, 4));
      const uint8_t checksum = table.bytes.size() > kChecksum ? table.bytes[kChecksum] : 0;
      fadts_.push_back({layout.at[index], flags, static_cast<uint32_t>(table.bytes.size()), checksum});
    }
    memory_.WriteBytes(layout.at[index], table.bytes);
    tables.push_back({table.signature, layout.at[index], static_cast<uint32_t>(table.bytes.size())});
  }
  if (config.rsdp_address) {
    // Revision 2 (ACPI 2.0 and later) adds the length, the XSDT address and the extended checksum;
    // an ACPI 1.0 pointer ends after the RSDT address.
    const bool extended = config.rsdp_revision >= 2;
    std::vector<uint8_t> rsdp(extended ? kRsdpSize : kRsdp10Size, 0);
    std::memcpy(rsdp.data(), "RSD PTR ", 8);
    std::memcpy(&rsdp[9], "ZEPHYR", 6);
    rsdp[15] = config.rsdp_revision;
    Put(rsdp, 16, config.rsdt ? layout.rsdt : 0, 4);
    if (extended) {
      Put(rsdp, 20, kRsdpSize, 4);
      Put(rsdp, 24, config.xsdt ? layout.xsdt : 0, 8);
    }
    rsdp[8] = Checksum(rsdp, kRsdp10Size);
    if (extended) rsdp[32] = Checksum(rsdp, kRsdpSize);
    memory_.WriteBytes(*config.rsdp_address, rsdp);
    tables.insert(tables.begin(), {kRootPointer, *config.rsdp_address, static_cast<uint32_t>(rsdp.size())});
  }
  placed_ = std::move(tables);
}

std::optional<uint32_t> AcpiTables::Flags(const BuiltFadt& fadt) {
  if (fadt.size < kFadtFlags + 4) return std::nullopt;
  return static_cast<uint32_t>(memory_.Read(fadt.address + kFadtFlags, 4));
}

uint8_t AcpiTables::ChecksumByte(const BuiltFadt& fadt) {
  return fadt.size > kChecksum ? static_cast<uint8_t>(memory_.Read(fadt.address + kChecksum, 1)) : 0;
}

bool AcpiTables::ChecksumValid(const BuiltFadt& fadt) {
  const auto length = static_cast<uint32_t>(memory_.Read(fadt.address + 4, 4));
  // A length that reaches past the table would sum the bytes of whatever follows it.
  if (length > fadt.size) return false;
  uint8_t sum = 0;
  for (uint32_t index = 0; index < length; ++index) {
    sum = static_cast<uint8_t>(sum + memory_.Read(fadt.address + index, 1));
  }
  return sum == 0;
}

}  // namespace sim
