#include "boot/acpi_export.h"

#include "peers/acpidump_format.h"

namespace sim {

std::map<std::string, std::string> AcpiExportFiles(Machine& machine) {
  std::vector<AcpiTableImage> tables;
  std::map<std::string, int> repeats;
  for (const PlacedTable& placed : machine.Acpi().Placed()) {
    std::vector<uint8_t> bytes(placed.length);
    machine.Memory().ReadBytes(placed.address, bytes);
    tables.push_back({placed.signature, placed.address, std::move(bytes)});
    ++repeats[placed.signature];
  }
  std::map<std::string, std::string> files;
  std::map<std::string, int> seen;
  for (const AcpiTableImage& table : tables) {
    // Signatures hold only A-Z, 0-9 and _ (the board's files and captures are checked for it), so
    // they are safe as file names.
    const std::string name = table.signature == "RSD PTR" ? "RSDP" : table.signature;
    const int number = ++seen[table.signature];
    const std::string file = "acpi/" + name + (repeats[table.signature] > 1 ? std::to_string(number) : "") + ".dat";
    files[file] = std::string(table.bytes.begin(), table.bytes.end());
  }
  files["acpi.txt"] = FormatAcpidump(tables);
  return files;
}

}  // namespace sim
