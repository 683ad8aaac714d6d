#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "machine/physical_address_space.h"

namespace sim {

struct FadtConfig {
  uint32_t flags = 0x000004A5;
  uint8_t revision = 6;
  bool checksum_valid = true;
};

// The ACPI tables the firmware core built, as a board describes them.
struct AcpiConfig {
  std::optional<uint32_t> rsdp_address = 0xF0005;  // null: no RSDP
  bool rsdt = true;
  bool xsdt = true;
  std::optional<FadtConfig> fadt = FadtConfig{};
};

// One FADT as built, for the report.
struct BuiltFadt {
  uint64_t address;
  uint32_t flags_before;
};

// Builds the ACPI tables in the system BIOS area: the RSDT, the XSDT and the FADT in the first KiB
// of 0xE0000, the RSDP where the board puts it.
class AcpiTables {
 public:
  static constexpr uint64_t kTablesBase = 0xE0000;
  static constexpr uint64_t kTablesSize = 0x400;
  static constexpr uint64_t kRsdpSize = 36;

  explicit AcpiTables(PhysicalAddressSpace& memory) : memory_(memory) {}
  AcpiTables(const AcpiTables&) = delete;
  AcpiTables& operator=(const AcpiTables&) = delete;

  void Build(const AcpiConfig& config);
  const std::vector<BuiltFadt>& Fadts() const { return fadts_; }
  // The FADT's flags and whether its bytes sum to 0, as memory holds them now.
  uint32_t Flags(const BuiltFadt& fadt);
  bool ChecksumValid(const BuiltFadt& fadt);

 private:
  PhysicalAddressSpace& memory_;
  std::vector<BuiltFadt> fadts_;
};

}  // namespace sim
