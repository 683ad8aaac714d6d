/*
 * Builds the text of a new board description from the files a boot exported. The settings come
 * from the exported board.json, while the PCI functions, ACPI tables and SMBIOS structures are
 * named by reference to the capture files instead of being copied in. BoardFromExport assembles
 * the sections in an ordered JSON object, with LanMacs supplying the MAC addresses that the PCI
 * capture lacks. The finished text is then parsed and used to configure a throwaway machine, so
 * the text is returned only if both succeed. Reading and parsing errors of the inputs are turned
 * into BoardError.
 */
#include "board/board_from_export.h"

#include <cstdio>
#include <map>

#include <nlohmann/json.hpp>

#include "board/board_parser.h"
#include "board/json_reader.h"
#include "board/json_structure_guard.h"
#include "board/machine_builder.h"
#include "board/pci_section.h"
#include "machine.h"
#include "machine/pci/lspci_format.h"
#include "util/input_file.h"
#include "util/dump_json.h"

namespace sim {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Sections of the description that no capture holds, in the order the format lists them.
constexpr const char* kSettingsBefore[] = {"setup", "cmos", "gpio", "tokens", "iio"};
// Two lists because pci, ebda, acpi and smbios are written between them and ordered_json keeps the
// order of insertion. `pch` is in neither: ParseBoardDescription refuses it beside a capture that
// holds 00:1f.0.
constexpr const char* kSettingsAfter[] = {"memory", "bmc", "silicon", "boot", "timing"};
// What the ACPI capture leaves to the description: where the root pointer lies and what it names.
constexpr const char* kAcpiSettings[] = {"rsdp_address", "rsdp_revision", "rsdt", "xsdt", "above_4gib"};

// Checks just what the code here depends on, an object with a string `name`. Most other sections
// are copied unchecked and judged when the finished text is parsed.
json ReadExportedBoard(const std::filesystem::path& file) {
  std::string text;
  try {
    text = ReadInputFile(file);
  } catch (const InputFileError& error) {
    throw BoardError(file.string(), "", std::string(error.what()) + "; expected the board.json that boardsim boot --export writes");
  }
  auto read = JsonDocumentReader::Read(text, kMaxBoardDepth, /*refuse_duplicate_keys=*/true);
  if (auto* failure = std::get_if<JsonReadFailure>(&read)) {
    const bool syntax = failure->kind == JsonReadFailure::Kind::Syntax;
    // A syntax error belongs to no field, so its path stays empty.
    throw BoardError(file.string(), syntax ? "" : failure->path,
                     "not a board description as boardsim exports it: " +
                         (failure->reason.empty() ? "nested too deep or a key given twice" : failure->reason));
  }
  json board = std::move(std::get<json>(read));
  const JsonReader reader(file.string());
  if (!board.is_object()) reader.Expected("", "a JSON object describing the board", board);
  if (!board.contains("name")) reader.Fail("name", "missing; every board needs a name");
  // Called for its type check alone; BoardFromExport later takes the name with get<std::string>()
  // and relies on it.
  reader.String(board["name"], "name");
  return board;
}

// A capture's path as the description will name it: relative to where it is read from, through the
// names the user gave (a symbolic link stays the link).
std::string CapturePath(const std::filesystem::path& directory, const char* name, const std::filesystem::path& folder) {
  // Works on the names alone, without resolving links. Run from /w with the exports in out/run1
  // and the description in boards, the capture becomes ../out/run1/pci-before.lspci.
  const std::filesystem::path file = std::filesystem::absolute(directory / name).lexically_normal();
  const std::filesystem::path base = std::filesystem::absolute(folder).lexically_normal();
  const std::filesystem::path relative = file.lexically_relative(base);
  // The relative path is empty when none exists, as between two drives; the absolute path is used
  // then. generic_string writes forward slashes on each platform.
  const std::string path = (relative.empty() ? file : relative).generic_string();
  // A description names its files in printable ASCII.
  if (Printable(path) != path) {
    throw BoardError(directory.string(), "", "the path to the exports holds characters a board description cannot name a "
                                             "file by; expected printable ASCII (move or rename the directory)");
  }
  return path;
}

std::vector<LspciFunction> ReadCapture(const std::filesystem::path& file) {
  try {
    // An lspci dump gets the larger size limit, as a hex dump of configuration space takes far
    // more text than a board description.
    return ParseLspciDump(ReadInputFile(file, kLargeInputFileLimit));
  } catch (const InputFileError& error) {
    throw BoardError(file.string(), "", error.what());
  } catch (const LspciFormatError& error) {
    throw BoardError(file.string(), "", std::string(error.what()) + "; expected the lspci -xxxx text boardsim boot --export writes");
  }
}

std::string MacText(const std::array<uint8_t, 6>& mac) {
  // Six pairs of digits, five colons and the terminating null: 12 + 5 + 1 = 18.
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

// The MAC address behind each LAN function's BAR, which no configuration-space capture holds: those
// of the described LAN devices and those board.json already gave captured functions. Only functions
// the capture holds as network controllers take one: a function no request reached is not there.
ordered_json LanMacs(const JsonReader& reader, const json& pci, const std::vector<LspciFunction>& captured) {
  // Keyed by address, so an entry from `lan_macs`, read second, replaces one from a described
  // device at the same address.
  std::map<PciAddress, std::string> macs;
  if (pci.contains("devices")) {
    const json& devices = pci["devices"];
    if (!devices.is_array()) reader.Expected("pci.devices", "an array of devices", devices);
    for (size_t index = 0; index < devices.size(); ++index) {
      const PciDeviceDescription device = ParsePciDevice(reader, devices[index], JsonReader::Index("pci.devices", index));
      if (device.kind != PciDeviceKind::Lan) continue;
      for (unsigned function = 0; function < device.functions; ++function) {
        // A device with several functions occupies consecutive function numbers: one at 03:00.0
        // with two functions fills 03:00.0 and 03:00.1, taking macs[0] and macs[1].
        PciAddress address = device.address;
        address.function = static_cast<uint8_t>(address.function + function);
        macs[address] = MacText(device.macs[function]);
      }
    }
  }
  if (pci.contains("lan_macs")) {
    const json& given = pci["lan_macs"];
    if (!given.is_array()) reader.Expected("pci.lan_macs", "an array of {\"bdf\", \"mac\"}", given);
    for (size_t index = 0; index < given.size(); ++index) {
      const std::string path = JsonReader::Index("pci.lan_macs", index);
      reader.CheckFields(given[index], path, {"bdf", "mac"});
      if (!given[index].contains("bdf") || !given[index].contains("mac")) reader.Fail(path, "expected both bdf and mac");
      // The MAC is carried over as text; parsing the finished description turns it into bytes.
      macs[ParseBdf(reader, given[index]["bdf"], path + ".bdf", true)] = reader.String(given[index]["mac"], path + ".mac");
    }
  }
  constexpr uint8_t kNetworkController = 0x02;
  ordered_json entries = ordered_json::array();
  // Walking the capture rather than the map drops addresses that were not captured and gives the
  // entries the capture's order.
  for (const LspciFunction& function : captured) {
    const auto mac = macs.find(function.address);
    // Offset 0x0B of configuration space is the base class code. A function of another class at a
    // matching address gets no entry.
    if (mac == macs.end() || function.bytes[0x0B] != kNetworkController) continue;
    entries.push_back({{"bdf", function.address.ToString()}, {"mac", mac->second}});
  }
  return entries;
}

// An explicit null is copied too, because null and absent can differ: `setup` null means no
// variable, while an absent `setup` means the default one. A source that is not an object, such as
// a missing `acpi`, copies nothing.
void CopyIfGiven(ordered_json& to, const json& from, const char* member) {
  if (from.is_object() && from.contains(member)) to[member] = from[member];
}

}  // namespace

std::string BoardFromExport(const std::filesystem::path& directory, const std::filesystem::path& description_folder) {
  const std::filesystem::path board_file = directory / kExportedBoardFile;
  const json board = ReadExportedBoard(board_file);
  // Checked up front so that a missing capture is reported as such, with its name, before work
  // starts on the others. An empty file passes here.
  for (const char* capture : {kPciBeforeFile, kAcpiBeforeFile, kSmbiosBeforeFile}) {
    const std::filesystem::path file = directory / capture;
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
      throw BoardError(file.string(), "", "missing; expected the " + std::string(capture) + " that boardsim boot --export writes");
    }
  }
  const JsonReader reader(board_file.string());
  // An absent section becomes an empty object, which the lookups below and in LanMacs treat as
  // having no members.
  const json pci = board.contains("pci") ? board["pci"] : json::object();
  if (!pci.is_object()) reader.Expected("pci", "an object", pci);
  const json acpi = board.contains("acpi") ? board["acpi"] : json();

  ordered_json made = ordered_json::object();
  const std::string name = board["name"].get<std::string>();
  made["name"] = name + " (from export)";
  made["description"] = "The board \"" + name + "\" as the exports in " + directory.string() +
                        " captured it before its firmware ran";
  for (const char* section : kSettingsBefore) CopyIfGiven(made, board, section);

  // The board's `devices` and any earlier `lspci_dump` are left behind, since the new capture
  // takes their place.
  ordered_json made_pci = ordered_json::object();
  CopyIfGiven(made_pci, pci, "ecam");
  CopyIfGiven(made_pci, pci, "root_buses");
  made_pci["lspci_dump"] = CapturePath(directory, kPciBeforeFile, description_folder);
  // Read here through `directory`, while the description names the same file relative to its own
  // folder.
  const std::vector<LspciFunction> captured = ReadCapture(directory / kPciBeforeFile);
  if (ordered_json macs = LanMacs(reader, pci, captured); !macs.empty()) made_pci["lan_macs"] = std::move(macs);
  made["pci"] = std::move(made_pci);
  CopyIfGiven(made, board, "ebda");

  // An empty capture is a board without tables or structures.
  if (std::filesystem::file_size(directory / kAcpiBeforeFile) > 0) {
    ordered_json made_acpi = {{"acpidump", CapturePath(directory, kAcpiBeforeFile, description_folder)}};
    // `fadt` and `tables` are not carried over: the capture already contains those tables, and
    // ParseAcpiSection refuses `fadt` beside `acpidump`.
    for (const char* setting : kAcpiSettings) CopyIfGiven(made_acpi, acpi, setting);
    made["acpi"] = std::move(made_acpi);
  }
  if (std::filesystem::file_size(directory / kSmbiosBeforeFile) > 0) {
    made["smbios"] = {{"dump", CapturePath(directory, kSmbiosBeforeFile, description_folder)}};
  }
  for (const char* section : kSettingsAfter) CopyIfGiven(made, board, section);

  const std::string text = DumpJson(made, 2) + "\n";
  // What the captures and settings make together must be a board boardsim can boot: checked as
  // `validate` checks one, machine built.
  const BoardDescription made_board = ParseBoardText(text, board_file.string(), description_folder);
  // The machine is built only for the errors this can raise and is dropped on return.
  Machine machine;
  ConfigureMachine(machine, made_board);
  return text;
}

}  // namespace sim
