#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "board/board_description.h"
#include "boot/boot_session.h"

namespace sim {

// An export directory or file that cannot be used; the message names it.
class ExportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Checks, before anything boots, that `directory` can take the exports: it is created if missing,
// must be a writable directory, and nothing but a regular file may stand where an export goes.
void PrepareExportDirectory(const std::filesystem::path& directory);

// Whether `name` is a file or folder an export directory holds (report.json, acpi, ...).
bool IsExportName(const std::string& name);

// Refuses an export directory whose exports (or ACPI table folder) would replace or remove one of
// the files the run reads: a capture, or the board itself.
void CheckExportKeepsFiles(const std::filesystem::path& directory, const std::vector<std::filesystem::path>& inputs);

// A single output file the user named (an HTML page, a trace, a board description): its folder
// must exist and nothing but a regular file may stand at the path. Throws ExportError naming it.
void CheckOutputFile(const std::filesystem::path& file);
// Whether two paths name one file or folder (spelled alike, or the same file through links).
bool SamePlace(const std::filesystem::path& a, const std::filesystem::path& b);
// Refuses an output file that would take the place of one of the exports in `directory`, other than
// the export `same_export` it is a copy of, or of a file boardsim reads in this run (`inputs`): a
// page written over report.json or over the board it was booted from. Throws ExportError.
void CheckOutputKeepsFiles(const std::filesystem::path& file, const std::filesystem::path& directory,
                           const std::string& same_export, const std::vector<std::filesystem::path>& inputs = {});
// Writes the file whole or not at all: under a temporary name first, then renamed into place.
void WriteWholeFile(const std::filesystem::path& file, const std::string& contents);

// Writes what the boot left behind into `directory`, in the field's formats: report.json, report.html
// (the page), timeline.json (a Chrome trace), bmc.log,
// pci-before.lspci and pci.lspci, ebda.bin, smbios.bin, the ACPI tables (acpi/*.dat and acpi.txt),
// smbios-before.bin and acpi-before.txt, board.json (the description booted, when it was read from
// text), and trace.txt when the boot was traced. Every file is written under a temporary name first and renamed
// into place once all are written, so a failure leaves no half-written set behind; tables an earlier
// export left in acpi/ are removed. Throws ExportError.
void WriteExports(const std::filesystem::path& directory, const nlohmann::json& report, BootResult& result,
                  const BoardDescription& board);

}  // namespace sim
