#include "boot/exports.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <system_error>

#include "boot/acpi_export.h"
#include "boot/ebda_tables_view.h"
#include "boot/trace_text.h"
#include "peers/acpidump_format.h"
#include "peers/smbios_dump_format.h"
#include "report/html_report.h"
#include "report/timeline_trace.h"
#include "util/printable.h"
#include "util/dump_json.h"

namespace sim {
namespace {

constexpr const char* kExportNames[] = {"report.json", "report.html",      "timeline.json",   "bmc.log",    "pci-before.lspci",
                                        "pci.lspci",   "ebda.bin",         "smbios.bin",      "acpi.txt",   "smbios-before.bin",
                                        "acpi-before.txt", "board.json",   "trace.txt"};
// The binary ACPI tables go into their own folder; it holds nothing but the last boot's tables.
constexpr const char* kAcpiFolder = "acpi";

// A file is written under a temporary name of its own beside where it goes, then renamed into
// place. The name is short whatever the file's (a name near the 255-byte limit still gets one) and
// says which process wrote it, so that what an interrupted run left can be told and removed.
constexpr const char* kPartialPrefix = ".boardsim-";
constexpr const char* kPartialSuffix = ".partial";

std::filesystem::path Partial(const std::filesystem::path& file) {
  static unsigned next = 0;
  return file.parent_path() / (kPartialPrefix + std::to_string(::getpid()) + "-" + std::to_string(next++) + kPartialSuffix);
}

// The process that wrote a temporary file, from its name: ".boardsim-PID-N.partial", or the
// "NAME.partial-PID" of earlier versions for the names in `names`.
std::optional<pid_t> PartialWriter(const std::string& name, std::span<const char* const> names) {
  const auto digits = [](const std::string& text) {
    return !text.empty() && text.size() <= 9 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const std::string prefix = kPartialPrefix, suffix = kPartialSuffix;
  if (name.starts_with(prefix) && name.ends_with(suffix)) {
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const size_t dash = middle.find('-');
    if (dash != std::string::npos && digits(middle.substr(0, dash)) && digits(middle.substr(dash + 1))) {
      return static_cast<pid_t>(std::stol(middle.substr(0, dash)));
    }
  }
  for (const char* export_name : names) {
    const std::string old_prefix = std::string(export_name) + ".partial-";
    if (name.starts_with(old_prefix) && digits(name.substr(old_prefix.size()))) {
      return static_cast<pid_t>(std::stol(name.substr(old_prefix.size())));
    }
  }
  return std::nullopt;
}

// Removes the temporary files that runs which no longer exist left in `folder`.
void RemoveStalePartials(const std::filesystem::path& folder, std::span<const char* const> names = {}) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? "." : folder, error)) {
    const std::optional<pid_t> writer = PartialWriter(entry.path().filename().string(), names);
    if (!writer || *writer == ::getpid() || !entry.is_regular_file(error)) continue;
    if (::kill(*writer, 0) == -1 && errno == ESRCH) std::filesystem::remove(entry.path(), error);
  }
}

// A path as the user will see it in a message: escaped, as every value from outside is.
std::string Shown(const std::filesystem::path& path) { return Printable(path.string()); }

void WriteFile(const std::filesystem::path& path, const std::function<void(std::ostream&)>& write) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  write(file);
  file.close();
  if (!file) throw ExportError("cannot write " + Shown(path));
}

void WriteFile(const std::filesystem::path& path, const std::string& contents) {
  WriteFile(path, [&](std::ostream& out) { out << contents; });
}

}  // namespace

void CheckOutputFile(const std::filesystem::path& file) {
  const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    throw ExportError("cannot write " + Shown(file) + ": its folder " + Shown(folder) + " does not exist");
  }
  const auto status = std::filesystem::symlink_status(file, error);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    throw ExportError(Shown(file) + " is in the way: expected a regular file or nothing there");
  }
}

namespace {

// The path spelled plainly: absolute, without "." or "..", without a trailing separator.
std::filesystem::path Plain(const std::filesystem::path& path) {
  std::filesystem::path plain = std::filesystem::absolute(path).lexically_normal();
  if (plain.filename().empty() && plain.has_parent_path()) plain = plain.parent_path();
  return plain;
}

}  // namespace

bool SamePlace(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  return Plain(a) == Plain(b) || std::filesystem::equivalent(a, b, error);
}

void CheckOutputKeepsFiles(const std::filesystem::path& file, const std::filesystem::path& directory,
                           const std::string& same_export, const std::vector<std::filesystem::path>& inputs) {
  for (const std::filesystem::path& input : inputs) {
    if (SamePlace(file, input)) throw ExportError(Shown(file) + " is a file this run reads; expected another file name");
  }
  if (directory.empty()) return;
  const std::filesystem::path target = Plain(file);
  const std::string name = target.filename().string();
  const bool in_exports = IsExportName(name) && name != same_export && SamePlace(target.parent_path(), directory);
  if (in_exports || SamePlace(target.parent_path(), std::filesystem::path(directory) / kAcpiFolder)) {
    throw ExportError(Shown(file) + " is one of the exports in " + Shown(directory) + "; expected another file name");
  }
}

void WriteWholeFile(const std::filesystem::path& file, const std::string& contents) {
  CheckOutputFile(file);
  RemoveStalePartials(file.parent_path());
  const std::filesystem::path partial = Partial(file);
  std::error_code error;
  try {
    WriteFile(partial, contents);
  } catch (const ExportError&) {
    std::filesystem::remove(partial, error);
    throw ExportError("cannot write " + Shown(file));
  }
  std::filesystem::rename(partial, file, error);
  if (error) {
    const std::string reason = error.message();
    std::filesystem::remove(partial, error);
    throw ExportError("cannot put " + Shown(file) + " in place: " + reason);
  }
}

bool IsExportName(const std::string& name) {
  if (name == kAcpiFolder) return true;
  for (const char* export_name : kExportNames) {
    if (name == export_name) return true;
  }
  return false;
}

void CheckExportKeepsFiles(const std::filesystem::path& directory, const std::vector<std::filesystem::path>& inputs) {
  for (const std::filesystem::path& input : inputs) {
    const std::filesystem::path target = Plain(input);
    const bool export_name = IsExportName(target.filename().string()) && SamePlace(target.parent_path(), directory);
    const bool acpi_table = target.extension() == ".dat" && SamePlace(target.parent_path(), directory / kAcpiFolder);
    bool same_as_export = false;
    for (const char* name : kExportNames) same_as_export = same_as_export || SamePlace(directory / name, input);
    if (export_name || acpi_table || same_as_export) {
      throw ExportError("the export into " + Shown(directory) + " would replace " + Shown(input) +
                        ", a file this run reads; expected another export directory");
    }
  }
}

void PrepareExportDirectory(const std::filesystem::path& directory) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error || !std::filesystem::is_directory(directory)) {
    throw ExportError("cannot use " + Shown(directory) + " as the export directory" +
                      (error ? ": " + error.message() : ": it is not a directory"));
  }
  for (const char* name : kExportNames) {
    const std::filesystem::path file = directory / name;
    const auto status = std::filesystem::symlink_status(file, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
      throw ExportError(Shown(file) + " is in the way: expected a regular file or nothing there");
    }
  }
  const auto acpi = std::filesystem::symlink_status(directory / kAcpiFolder, error);
  if (std::filesystem::exists(acpi) && !std::filesystem::is_directory(acpi)) {
    throw ExportError(Shown(directory / kAcpiFolder) + " is in the way: expected a directory or nothing there");
  }
  const std::filesystem::path probe = Partial(directory / ".boardsim-write-check");
  WriteFile(probe, "");
  std::filesystem::remove(probe, error);
  RemoveStalePartials(directory, kExportNames);
  if (std::filesystem::is_directory(directory / kAcpiFolder, error)) RemoveStalePartials(directory / kAcpiFolder);
}

void WriteExports(const std::filesystem::path& directory, const nlohmann::json& report, BootResult& result,
                  const BoardDescription& board) {
  PrepareExportDirectory(directory);
  std::map<std::string, std::string> files;
  files["report.json"] = DumpJson(report, 2) + "\n";
  files["report.html"] = HtmlReportPage(report);
  files["timeline.json"] = DumpJson(ChromeTrace(report), 1) + "\n";
  std::string bmc_log;
  for (const BmcMessage& message : result.machine->Bmc().Log()) bmc_log += FormatBmcMessage(message) + "  # " + ExplainBmcMessage(message) + "\n";
  files["bmc.log"] = bmc_log;
  // The dumps are written as they are made: a full segment's are nearly a gigabyte each.
  const std::map<std::string, std::function<void(std::ostream&)>> streamed = {
      {"pci-before.lspci", [&](std::ostream& out) { WriteLspci(out, result.pci_before); }},
      {"pci.lspci", [&](std::ostream& out) { WriteLspci(out, result.pci_after); }}};
  const std::vector<uint8_t> ebda = EbdaImage(*result.machine);
  files["ebda.bin"] = std::string(ebda.begin(), ebda.end());
  const std::vector<uint8_t> smbios = SmbiosDumpImage(result.machine->Smbios());
  files["smbios.bin"] = std::string(smbios.begin(), smbios.end());
  // As the board had them, so that a board made from the exports starts where this one did.
  files["smbios-before.bin"] = std::string(result.smbios_before.begin(), result.smbios_before.end());
  files["acpi-before.txt"] = FormatAcpidump(result.acpi_before);
  if (!board.text.empty()) files["board.json"] = board.text;
  files.merge(AcpiExportFiles(*result.machine));
  if (std::as_const(*result.machine).Trace().Enabled()) files["trace.txt"] = TraceText(board, result);

  std::error_code error;
  std::filesystem::create_directories(directory / kAcpiFolder, error);
  if (error) throw ExportError("cannot create " + Shown(directory / kAcpiFolder) + ": " + error.message());
  std::set<std::string> names;
  for (const auto& [name, contents] : files) names.insert(name);
  for (const auto& [name, write] : streamed) names.insert(name);
  for (const std::string& name : names) {
    const auto status = std::filesystem::symlink_status(directory / name, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
      throw ExportError(Shown(directory / name) + " is in the way: expected a regular file or nothing there");
    }
  }
  std::map<std::string, std::filesystem::path> partials;
  for (const std::string& name : names) partials[name] = Partial(directory / name);
  try {
    for (const auto& [name, contents] : files) WriteFile(partials[name], contents);
    for (const auto& [name, write] : streamed) WriteFile(partials[name], write);
  } catch (const ExportError&) {
    for (const auto& [name, partial] : partials) std::filesystem::remove(partial, error);
    throw;
  }
  for (const std::string& name : names) {
    std::filesystem::rename(partials[name], directory / name, error);
    if (error) {
      const std::string reason = error.message();
      for (const auto& [left, partial] : partials) std::filesystem::remove(partial, error);
      throw ExportError("cannot put " + Shown(directory / name) + " in place: " + reason);
    }
  }
  // An earlier boot's export that this boot does not write (its trace, say) would pass for this
  // boot's: the directory holds one boot's files only.
  for (const char* name : kExportNames) {
    if (!names.contains(name)) std::filesystem::remove(directory / name, error);
  }
  // Tables of an earlier boot that this one does not have would read as this boot's.
  for (const auto& entry : std::filesystem::directory_iterator(directory / kAcpiFolder, error)) {
    const std::string name = std::string(kAcpiFolder) + "/" + entry.path().filename().string();
    if (entry.path().extension() == ".dat" && entry.is_regular_file(error) && !names.contains(name)) {
      std::filesystem::remove(entry.path(), error);
    }
  }
}

}  // namespace sim
