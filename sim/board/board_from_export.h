#pragma once

#include <filesystem>
#include <string>

namespace sim {

// The files of an export a board is made from: the description booted and the captures of the board
// as it was before its firmware ran.
inline constexpr const char* kExportedBoardFile = "board.json";
inline constexpr const char* kPciBeforeFile = "pci-before.lspci";
inline constexpr const char* kAcpiBeforeFile = "acpi-before.txt";
inline constexpr const char* kSmbiosBeforeFile = "smbios-before.bin";

// A board description made from a boot's exports in `directory`: the PCI functions, ACPI tables and
// SMBIOS structures from the captures taken before the firmware ran, and from the exported
// description everything a capture cannot hold (the board's other sections, its PCI windows and
// root buses, the MAC addresses behind its LAN functions' BARs). It boots to the same report as
// the board the exports came from. Paths to the captures are relative to `description_folder`,
// where the description will be read from. The description is checked as `boardsim validate`
// checks one; a problem throws BoardError naming the export file and the field.
std::string BoardFromExport(const std::filesystem::path& directory, const std::filesystem::path& description_folder);

}  // namespace sim
