#include "boot/exports.h"

#include <fstream>
#include <stdexcept>
#include <system_error>

#include "boot/ebda_tables_view.h"

namespace sim {
namespace {

void WriteFile(const std::filesystem::path& path, const std::string& contents) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << contents;
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

void WriteExports(const std::filesystem::path& directory, const nlohmann::json& report, BootResult& result) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error || !std::filesystem::is_directory(directory)) {
    throw std::runtime_error("cannot create the export directory " + directory.string() +
                             (error ? ": " + error.message() : ""));
  }
  WriteFile(directory / "report.json", report.dump(2) + "\n");

  std::string bmc_log;
  for (const BmcMessage& message : result.machine->Bmc().Log()) bmc_log += FormatBmcMessage(message) + "\n";
  WriteFile(directory / "bmc.log", bmc_log);

  WriteFile(directory / "pci-before.lspci", FormatLspci(result.pci_before));
  WriteFile(directory / "pci.lspci", FormatLspci(result.pci_after));
  const std::vector<uint8_t> ebda = EbdaImage(*result.machine);
  WriteFile(directory / "ebda.bin", std::string(ebda.begin(), ebda.end()));

  const AccessTrace& trace = std::as_const(*result.machine).Trace();
  if (trace.Enabled()) {
    std::string text;
    for (const Access& access : trace.Entries()) text += FormatAccess(access) + "\n";
    WriteFile(directory / "trace.txt", text);
  }
}

}  // namespace sim
