#include "board/acpi_section.h"

#include "util/hex.h"

namespace sim {

using nlohmann::json;

AcpiConfig ParseAcpiSection(const JsonReader& reader, const json& value) {
  reader.CheckFields(value, "acpi", {"rsdp_address", "rsdt", "xsdt", "fadt", "tables", "acpidump"});
  for (const char* field : {"tables", "acpidump"}) {
    if (value.contains(field) && !value[field].is_null() && !(value[field].is_array() && value[field].empty())) {
      reader.Fail(JsonReader::Child("acpi", field), "not supported yet by this version of boardsim");
    }
  }
  AcpiConfig acpi;
  if (value.contains("rsdp_address")) {
    if (value["rsdp_address"].is_null()) {
      acpi.rsdp_address.reset();
    } else {
      constexpr uint64_t kLastRsdp = 0x100000 - AcpiTables::kRsdpSize;
      const uint64_t address = reader.Number(value["rsdp_address"], "acpi.rsdp_address", 0xE0000, 0xFFFFF);
      if (address > kLastRsdp || address < AcpiTables::kTablesBase + AcpiTables::kTablesSize) {
        reader.Fail("acpi.rsdp_address", Hex(address) + " leaves no room for the 36-byte RSDP; expected an address from " +
                                             Hex(AcpiTables::kTablesBase + AcpiTables::kTablesSize) + " (the tables lie below) to " +
                                             Hex(kLastRsdp));
      }
      acpi.rsdp_address = static_cast<uint32_t>(address);
    }
  }
  if (value.contains("rsdt")) acpi.rsdt = reader.Boolean(value["rsdt"], "acpi.rsdt");
  if (value.contains("xsdt")) acpi.xsdt = reader.Boolean(value["xsdt"], "acpi.xsdt");
  if (value.contains("fadt")) {
    const json& fadt = value["fadt"];
    if (fadt.is_null()) {
      acpi.fadt.reset();
    } else {
      reader.CheckFields(fadt, "acpi.fadt", {"flags", "revision", "checksum"});
      if (fadt.contains("flags")) acpi.fadt->flags = static_cast<uint32_t>(reader.Number(fadt["flags"], "acpi.fadt.flags", 0, 0xFFFFFFFF));
      if (fadt.contains("revision")) acpi.fadt->revision = static_cast<uint8_t>(reader.Number(fadt["revision"], "acpi.fadt.revision", 1, 255));
      if (fadt.contains("checksum")) {
        acpi.fadt->checksum_valid =
            reader.OneOf<bool>(fadt["checksum"], "acpi.fadt.checksum", {{"valid", true}, {"wrong", false}});
      }
    }
  }
  return acpi;
}

}  // namespace sim
