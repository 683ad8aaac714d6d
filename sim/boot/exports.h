#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

#include "boot/boot_session.h"

namespace sim {

// Writes what the boot left behind into `directory` (created if missing), in the field's formats:
// report.json, bmc.log, pci-before.lspci and pci.lspci, ebda.bin, and trace.txt when the boot was traced. Throws std::runtime_error naming
// the file that could not be written.
void WriteExports(const std::filesystem::path& directory, const nlohmann::json& report, BootResult& result);

}  // namespace sim
