#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/physical_address_space.h"
#include "peers/acpidump_format.h"

namespace sim {

struct FadtConfig {
  uint32_t flags = 0x000004A5;
  uint8_t revision = 6;
  bool checksum_valid = true;
};

// The ACPI tables the firmware core built, as a board describes them.
struct AcpiConfig {
  std::optional<uint32_t> rsdp_address = 0xF0005;  // null: no RSDP
  // 2 (ACPI 2.0 and later, 36 bytes with the XSDT address) or 0 (ACPI 1.0: 20 bytes, RSDT only).
  uint8_t rsdp_revision = 2;
  bool rsdt = true;
  bool xsdt = true;
  // The root tables and the others in DRAM from 4 GiB up, where only the XSDT's 64-bit entries reach.
  bool above_4gib = false;
  std::optional<FadtConfig> fadt = FadtConfig{};  // the generated FADT; unused with a capture
  std::vector<AcpiTableImage> tables;             // further tables, listed in the root tables
  // Tables of an acpidump capture, in its order, replacing the generated ones. Its RSDT and XSDT
  // are kept (their entries pointed at where the tables now lie); its root pointer is not.
  std::optional<std::vector<AcpiTableImage>> capture;
};

// One FADT as built, for the report. A captured one may be too short to hold its flags.
struct BuiltFadt {
  uint64_t address;
  std::optional<uint32_t> flags_before;
  uint32_t size;  // the table's bytes as placed
  uint8_t checksum_before;
};

// Where a table lies, for the exports.
struct PlacedTable {
  std::string signature;  // "RSD PTR" for the root pointer
  uint64_t address;
  uint32_t length;
};

// Builds the ACPI tables: the generated ones in the first KiB of the system BIOS area; tables that
// come from files in DRAM from 1 MiB, where firmware keeps larger tables (ACPI reclaim memory),
// except a capture of tables that lay in that first KiB, which goes back there; the RSDP where the
// board puts it. A captured table moves, so the pointers between tables (root
// entries, the FADT's FACS and DSDT) are pointed at the tables' new places, and each table's
// checksum is kept as right or as wrong as it was.
class AcpiTables {
 public:
  static constexpr uint64_t kTablesBase = 0xE0000;
  static constexpr uint64_t kTablesSize = 0x400;
  static constexpr uint64_t kFileTablesBase = 0x100000;
  static constexpr uint64_t kRsdpSize = 36;
  static constexpr uint64_t kRsdp10Size = 20;
  static constexpr uint64_t kHighTablesBase = 0x100000000;

  explicit AcpiTables(PhysicalAddressSpace& memory) : memory_(memory) {}
  AcpiTables(const AcpiTables&) = delete;
  AcpiTables& operator=(const AcpiTables&) = delete;

  // The DRAM the tables from files take from kFileTablesBase up; 0 when there are none.
  static uint64_t FileTablesFootprint(const AcpiConfig& config);
  // The DRAM the tables take from kHighTablesBase up; 0 unless they lie above 4 GiB.
  static uint64_t HighTablesFootprint(const AcpiConfig& config);

  void Build(const AcpiConfig& config);
  const std::vector<BuiltFadt>& Fadts() const { return fadts_; }
  // The root pointer first, then the RSDT, the XSDT and the other tables in their order.
  const std::vector<PlacedTable>& Placed() const { return placed_; }
  // The FADT's flags as memory holds them now, when the table reaches them; whether its declared
  // length lies within the table and its bytes sum to 0.
  std::optional<uint32_t> Flags(const BuiltFadt& fadt);
  bool ChecksumValid(const BuiltFadt& fadt);
  // The FADT's checksum byte as memory holds it now.
  uint8_t ChecksumByte(const BuiltFadt& fadt);

 private:
  PhysicalAddressSpace& memory_;
  std::vector<BuiltFadt> fadts_;
  std::vector<PlacedTable> placed_;
};

}  // namespace sim
