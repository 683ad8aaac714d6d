#pragma once

#include <map>
#include <string>
#include <vector>

#include "machine.h"
#include "peers/acpidump_format.h"

namespace sim {

// The ACPI tables as memory holds them after the boot, as the field's tools take them: one binary
// file per table under "acpi/" ("acpi/FACP.dat"; "acpi/SSDT1.dat", "acpi/SSDT2.dat" where a
// signature repeats; the root pointer as "acpi/RSDP.dat"), and all of them as acpidump text in
// "acpi.txt". Keyed by the name below the export directory.
std::map<std::string, std::string> AcpiExportFiles(Machine& machine);
// The same files from tables copied earlier.
std::map<std::string, std::string> AcpiExportFiles(const std::vector<AcpiTableImage>& tables);
// The tables as memory holds them now, in the order they were placed.
std::vector<AcpiTableImage> AcpiTableImages(Machine& machine);

}  // namespace sim
