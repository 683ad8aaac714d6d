#include "boot/exports.h"

#include <unistd.h>

#include <fstream>
#include <map>
#include <system_error>

#include "boot/ebda_tables_view.h"
#include "boot/smbios_dump.h"

namespace sim {
namespace {

constexpr const char* kExportNames[] = {"report.json", "bmc.log", "pci-before.lspci", "pci.lspci", "ebda.bin",
                                        "smbios.bin", "trace.txt"};

std::filesystem::path Partial(const std::filesystem::path& file) {
  return file.string() + ".partial-" + std::to_string(::getpid());
}

void WriteFile(const std::filesystem::path& path, const std::string& contents) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << contents;
  file.close();
  if (!file) throw ExportError("cannot write " + path.string());
}

}  // namespace

void PrepareExportDirectory(const std::filesystem::path& directory) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error || !std::filesystem::is_directory(directory)) {
    throw ExportError("cannot use " + directory.string() + " as the export directory" +
                      (error ? ": " + error.message() : ": it is not a directory"));
  }
  for (const char* name : kExportNames) {
    const std::filesystem::path file = directory / name;
    const auto status = std::filesystem::symlink_status(file, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
      throw ExportError(file.string() + " is in the way: expected a regular file or nothing there");
    }
  }
  const std::filesystem::path probe = Partial(directory / ".boardsim-write-check");
  WriteFile(probe, "");
  std::filesystem::remove(probe, error);
}

void WriteExports(const std::filesystem::path& directory, const nlohmann::json& report, BootResult& result) {
  PrepareExportDirectory(directory);
  std::map<std::string, std::string> files;
  files["report.json"] = report.dump(2) + "\n";
  std::string bmc_log;
  for (const BmcMessage& message : result.machine->Bmc().Log()) bmc_log += FormatBmcMessage(message) + "\n";
  files["bmc.log"] = bmc_log;
  files["pci-before.lspci"] = FormatLspci(result.pci_before);
  files["pci.lspci"] = FormatLspci(result.pci_after);
  const std::vector<uint8_t> ebda = EbdaImage(*result.machine);
  files["ebda.bin"] = std::string(ebda.begin(), ebda.end());
  const std::vector<uint8_t> smbios = SmbiosDumpImage(result.machine->Smbios());
  files["smbios.bin"] = std::string(smbios.begin(), smbios.end());
  const AccessTrace& trace = std::as_const(*result.machine).Trace();
  if (trace.Enabled()) {
    std::string text;
    for (const Access& access : trace.Entries()) text += FormatAccess(access) + "\n";
    files["trace.txt"] = text;
  }

  std::error_code error;
  try {
    for (const auto& [name, contents] : files) WriteFile(Partial(directory / name), contents);
  } catch (const ExportError&) {
    for (const auto& [name, contents] : files) std::filesystem::remove(Partial(directory / name), error);
    throw;
  }
  for (const auto& [name, contents] : files) {
    std::filesystem::rename(Partial(directory / name), directory / name, error);
    if (error) throw ExportError("cannot put " + (directory / name).string() + " in place: " + error.message());
  }
}

}  // namespace sim
