#include "boot/acpi_export.h"

#include "peers/acpidump_format.h"

namespace sim {
namespace {

std::string FileName(const std::string& signature) { return signature == "RSD PTR" ? "RSDP" : signature; }

}  // namespace

std::vector<AcpiTableImage> AcpiTableImages(Machine& machine) {
  std::vector<AcpiTableImage> tables;
  for (const PlacedTable& placed : machine.Acpi().Placed()) {
    std::vector<uint8_t> bytes(placed.length);
    machine.Memory().ReadBytes(placed.address, bytes);
    tables.push_back({placed.signature, placed.address, std::move(bytes)});
  }
  return tables;
}

std::map<std::string, std::string> AcpiExportFiles(Machine& machine) { return AcpiExportFiles(AcpiTableImages(machine)); }

std::map<std::string, std::string> AcpiExportFiles(const std::vector<AcpiTableImage>& tables) {
  std::map<std::string, int> repeats;
  for (const AcpiTableImage& table : tables) ++repeats[FileName(table.signature)];
  std::map<std::string, std::string> files;
  std::map<std::string, int> seen;
  for (const AcpiTableImage& table : tables) {
    // Signatures hold only letters, digits and _ (the board's files and captures are checked for
    // it), so they are safe as file names. A table signed "RSDP" shares its name with the root
    // pointer's file, so names are numbered by name, not by signature.
    const std::string name = FileName(table.signature);
    const int number = ++seen[name];
    const std::string file = "acpi/" + name + (repeats[name] > 1 ? std::to_string(number) : "") + ".dat";
    files[file] = std::string(table.bytes.begin(), table.bytes.end());
  }
  files["acpi.txt"] = FormatAcpidump(tables);
  return files;
}

}  // namespace sim
