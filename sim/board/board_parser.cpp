/*
 * Turns a board description's JSON text into a BoardDescription and refuses one whose parts do not
 * fit together. LoadBoardFile gets the text from a file or standard input, ParseBoardText turns it
 * into JSON and reports errors of syntax and structure, and ParseBoardDescription hands each
 * section to its parser. An absent section keeps the default in BoardDescription, except that
 * `silicon` is parsed as an empty object. Checks that span sections (PCI routing, ACPI tables, PEI
 * memory, address windows) run once the sections they compare are filled in, so the order of the
 * calls matters. One JsonReader serves the whole pass: it reports errors by JSON path and collects
 * the files that were read.
 */
#include "board/board_parser.h"

#include <iostream>

#include "board/json_reader.h"
#include "board/memory_section.h"
#include "board/pch_state_section.h"
#include "board/silicon_section.h"
#include "board/timing_section.h"
#include "board/smbios_section.h"
#include "board/acpi_section.h"
#include "board/machine_builder.h"
#include "machine/pch_sideband.h"
#include "machine/pci/lan_controller.h"
#include "machine/pci/pci_domain.h"
#include "board/pci_routing_check.h"
#include "board/pci_section.h"
#include "util/hex.h"
#include "host_data.h"

#include <set>

#include "board/json_structure_guard.h"
#include "util/input_file.h"

namespace sim {
namespace {

using nlohmann::json;

// Fields of the board format that later versions of the simulator read; until then a board that
// uses them cannot be simulated faithfully and is refused.
const std::set<std::string> kNotYetSupported = {};

// `size` is read before `bytes` because it bounds the indexes: with the default of 341 the highest
// key is 340.
SetupVariableDescription ParseSetup(const JsonReader& reader, const json& value) {
  reader.CheckFields(value, "setup", {"size", "bytes"});
  SetupVariableDescription setup;
  if (value.contains("size")) setup.size = reader.Number(value["size"], "setup.size", 1, 65536);
  if (value.contains("bytes")) {
    const json& bytes = value["bytes"];
    if (!bytes.is_object()) reader.Expected("setup.bytes", "an object of byte index to value", bytes);
    for (const auto& [key, byte] : bytes.items()) {
      const std::string path = JsonReader::Child("setup.bytes", key);
      const uint64_t index = reader.KeyNumber(key, path, setup.size - 1);
      // Two keys can be spelled differently and still give the same number, which the
      // duplicate-key check on the JSON text does not see.
      if (setup.bytes.contains(index)) reader.Fail(path, "byte " + std::to_string(index) + " is given twice");
      setup.bytes[index] = static_cast<uint8_t>(reader.Number(byte, path, 0, 255));
    }
  }
  return setup;
}

// Reads the object form {"segment_table": [...]} of a pointer token. An empty array is accepted
// and gives a table without entries.
std::vector<SegmentTableEntry> ParseSegmentTable(const JsonReader& reader, const json& value, const std::string& path) {
  reader.CheckFields(value, path, {"segment_table"});
  const std::string table_path = path + ".segment_table";
  if (!value.contains("segment_table")) reader.Fail(table_path, "missing; expected an array of segments");
  const json& table = value["segment_table"];
  if (!table.is_array() || table.size() > 256) reader.Expected(table_path, "an array of at most 256 segments", table);
  std::vector<SegmentTableEntry> entries;
  for (size_t index = 0; index < table.size(); ++index) {
    const std::string entry_path = table_path + "[" + std::to_string(index) + "]";
    const json& entry = table[index];
    reader.CheckFields(entry, entry_path, {"base", "segment", "start_bus", "end_bus"});
    if (!entry.contains("base")) reader.Fail(entry_path + ".base", "missing; expected the window's base address");
    // Only `base` is required. The segment defaults to the entry's own position and the buses to 0
    // through 255, so a third entry that gives just a base describes segment 2. The limit of 256
    // entries keeps the position within 16 bits.
    SegmentTableEntry parsed{reader.Number(entry["base"], entry_path + ".base", 0, UINT64_MAX),
                             static_cast<uint16_t>(index), 0, 255};
    if (entry.contains("segment")) {
      parsed.segment = static_cast<uint16_t>(reader.Number(entry["segment"], entry_path + ".segment", 0, 0xFFFF));
    }
    if (entry.contains("start_bus")) {
      parsed.start_bus = static_cast<uint8_t>(reader.Number(entry["start_bus"], entry_path + ".start_bus", 0, 255));
    }
    if (entry.contains("end_bus")) {
      parsed.end_bus = static_cast<uint8_t>(reader.Number(entry["end_bus"], entry_path + ".end_bus", 0, 255));
    }
    entries.push_back(parsed);
  }
  return entries;
}

// The token's number decides how its value is read: WidthOf gives the width, and that selects a
// 32-bit number, a 64-bit number or byte string, or a segment table.
std::map<unsigned, TokenSetting> ParseTokens(const JsonReader& reader, const json& value) {
  if (!value.is_object()) reader.Expected("tokens", "an object of token number to value", value);
  std::map<unsigned, TokenSetting> tokens;
  for (const auto& [key, setting] : value.items()) {
    const std::string path = JsonReader::Child("tokens", key);
    const auto number = static_cast<unsigned>(reader.KeyNumber(key, path, 0xFFFF));
    const auto width = PcdDatabase::WidthOf(number);
    if (!width) reader.Fail(path, "unknown token; the board's firmware uses tokens 5 to 7, 9 to 12, 122 to 132, "
                                  "233 to 235 and 242 to 254");
    // Catches two spellings of one token number, which are different keys to JSON.
    if (tokens.contains(number)) reader.Fail(path, "token " + std::to_string(number) + " is given twice");
    TokenSetting parsed;
    switch (*width) {
      case BoardTokenWidth32:
        parsed.number = reader.Number(setting, path, 0, 0xFFFFFFFF);
        break;
      case BoardTokenWidth64: {
        // Tells the two string forms apart: "0x10" is a number, while a string without the prefix
        // is a list of bytes, so that "10 00 00 00 00 00 00 00" also yields 0x10.
        const bool hex_number = setting.is_string() && (setting.get<std::string>().starts_with("0x") ||
                                                        setting.get<std::string>().starts_with("0X"));
        if (setting.is_array() || (setting.is_string() && !hex_number)) {
          // Eight bytes, byte 0 first.
          const std::vector<uint8_t> bytes = reader.Bytes(setting, path, 8);
          // Byte 0 is the least significant: 01 02 followed by six zeros gives 0x201. The widening
          // to 64 bits comes before the shift, which reaches 56.
          for (size_t index = 0; index < bytes.size(); ++index) parsed.number |= uint64_t{bytes[index]} << (8 * index);
        } else {
          parsed.number = reader.Number(setting, path, 0, UINT64_MAX);
        }
        break;
      }
      case BoardTokenWidthPointer:
        parsed.segment_table = ParseSegmentTable(reader, setting, path);
        break;
    }
    tokens.emplace(number, std::move(parsed));
  }
  return tokens;
}

// Scripted answers: [{"completion": "0xC0"}, {"data": ""}, {"data": "01 00 00"}]; completion 0 and
// no data bytes unless given.
std::vector<BmcResponse> ParseBmcAnswers(const JsonReader& reader, const json& value, const std::string& path) {
  constexpr size_t kMaxAnswers = 256;
  if (!value.is_array() || value.size() > kMaxAnswers) {
    reader.Expected(path, "an array of at most 256 answers {\"completion\": N, \"data\": \"01 00\"}", value);
  }
  std::vector<BmcResponse> answers;
  for (size_t index = 0; index < value.size(); ++index) {
    const std::string at = JsonReader::Index(path, index);
    const json& answer = value[index];
    if (!answer.is_object()) reader.Expected(at, "an answer {\"completion\": N, \"data\": \"01 00\"}", answer);
    reader.CheckFields(answer, at, {"completion", "data"});
    // An answer of {} is therefore a success without data.
    BmcResponse response{kCompletionOk, {}};
    if (answer.contains("completion")) {
      response.completion = static_cast<uint8_t>(reader.Number(answer["completion"], at + ".completion", 0, 255));
    }
    if (answer.contains("data")) {
      const json& data = answer["data"];
      // A string of nothing but spaces, the empty string and an empty array each mean no data, and
      // Bytes is not called for them.
      const bool empty = (data.is_string() && data.get<std::string>().find_first_not_of(' ') == std::string::npos) ||
                         (data.is_array() && data.empty());
      if (!empty) response.data = reader.Bytes(data, at + ".data", 0);
      if (response.data.size() > 255) reader.Fail(at + ".data", "expected at most 255 bytes, as an IPMI response holds");
    }
    answers.push_back(std::move(response));
  }
  return answers;
}

// `present` is read first because the check on `external` at the end depends on it. Fields not
// given keep BmcScript's defaults.
BmcScript ParseBmc(const JsonReader& reader, const json& value) {
  reader.CheckFields(value, "bmc", {"present", "item_0x51", "phase_mark_answers", "i2c_write_answers", "i2c_write_failures",
                                    "fail_every_command", "external"});
  BmcScript bmc;
  if (value.contains("present")) bmc.present = reader.Boolean(value["present"], "bmc.present");
  if (value.contains("item_0x51")) {
    const json& item = value["item_0x51"];
    reader.CheckFields(item, "bmc.item_0x51", {"confirm_after_reads", "read_back_answers", "write_answers"});
    if (item.contains("read_back_answers")) {
      bmc.item51_read_back_answers = ParseBmcAnswers(reader, item["read_back_answers"], "bmc.item_0x51.read_back_answers");
    }
    if (item.contains("write_answers")) {
      bmc.item51_write_answers = ParseBmcAnswers(reader, item["write_answers"], "bmc.item_0x51.write_answers");
    }
    if (item.contains("confirm_after_reads")) {
      const json& reads = item["confirm_after_reads"];
      // Null clears the count, which differs from leaving the field out: that keeps the default.
      if (reads.is_null()) {
        bmc.item51_confirm_after_reads.reset();
      } else {
        bmc.item51_confirm_after_reads =
            static_cast<unsigned>(reader.Number(reads, "bmc.item_0x51.confirm_after_reads", 1, 65535));
      }
    }
  }
  if (value.contains("phase_mark_answers")) {
    bmc.phase_mark_answers = ParseBmcAnswers(reader, value["phase_mark_answers"], "bmc.phase_mark_answers");
  }
  if (value.contains("i2c_write_answers")) {
    bmc.i2c_write_answers = ParseBmcAnswers(reader, value["i2c_write_answers"], "bmc.i2c_write_answers");
  }
  if (value.contains("i2c_write_failures")) {
    bmc.i2c_write_failures = static_cast<unsigned>(reader.Number(value["i2c_write_failures"], "bmc.i2c_write_failures", 0, 65535));
  }
  if (value.contains("fail_every_command")) {
    bmc.fail_every_command = reader.Boolean(value["fail_every_command"], "bmc.fail_every_command");
  }
  if (value.contains("external") && !value["external"].is_null()) {
    const json& external = value["external"];
    reader.CheckFields(external, "bmc.external", {"host", "port"});
    if (!external.contains("host") || !external["host"].is_string()) {
      reader.Expected("bmc.external.host", "the numeric IP address of the BMC simulator, such as \"127.0.0.1\"",
                      external.contains("host") ? external["host"] : json(nullptr));
    }
    // The port is a placeholder until the host has been accepted; it is then overwritten with a
    // value from 1 to 65535.
    ExternalBmcAddress address{external["host"].get<std::string>(), 0};
    if (!IsNumericAddress(address.host)) {
      reader.Expected("bmc.external.host", "a numeric IPv4 or IPv6 address (names are not looked up)", external["host"]);
    }
    if (!external.contains("port")) reader.Fail("bmc.external.port", "missing; expected the TCP port of its VM serial interface");
    address.port = static_cast<uint16_t>(reader.Number(external["port"], "bmc.external.port", 1, 65535));
    // Tests the final value of `present`, so the order of the fields in the JSON does not matter.
    if (!bmc.present) reader.Fail("bmc.external", "a board without a BMC (present: false) cannot name an external one");
    bmc.external = std::move(address);
  }
  return bmc;
}

// A failure status by its UEFI name.
EFI_STATUS ParseErrorStatus(const JsonReader& reader, const json& value, const std::string& path) {
  // Builds the list of accepted names while searching, so the error text below matches what the
  // loop accepts. Starting at code 1 leaves success out.
  std::string names;
  for (UINTN code = 1; code < 64; ++code) {
    const CHAR8* name = EfiStatusName(EfiErrorCode(code));
    // Codes without a name are passed over, both as a match and in the list.
    if (name == nullptr) continue;
    if (value.is_string() && value.get<std::string>() == name) return EfiErrorCode(code);
    names += (names.empty() ? "\"" : ", \"") + std::string(name) + "\"";
  }
  // The function ends here without a return value, so it depends on Expected throwing.
  reader.Expected(path, "a UEFI error status: one of " + names, value);
}

// Reads the scripted failures in the order given; an entry needs only `service`, and PeiFault
// supplies the call number 1 and the status EFI_OUT_OF_RESOURCES.
std::vector<PeiFault> ParsePeiFaults(const JsonReader& reader, const json& value) {
  constexpr size_t kMaxFaults = 16;
  if (!value.is_array() || value.size() > kMaxFaults) reader.Expected("boot.pei_faults", "an array of at most 16 failing calls", value);
  std::vector<PeiFault> faults;
  for (size_t index = 0; index < value.size(); ++index) {
    const std::string path = JsonReader::Index("boot.pei_faults", index);
    const json& entry = value[index];
    reader.CheckFields(entry, path, {"service", "call", "status"});
    if (!entry.contains("service")) reader.Fail(path + ".service", "missing; expected the PEI service whose call fails");
    PeiFault fault;
    fault.service = reader.OneOf<PeiService>(entry["service"], path + ".service",
                                             {{"InstallPpi", PeiService::InstallPpi},
                                              {"NotifyPpi", PeiService::NotifyPpi},
                                              {"CreateHob", PeiService::CreateHob},
                                              {"AllocatePages", PeiService::AllocatePages},
                                              {"AllocatePool", PeiService::AllocatePool}});
    if (entry.contains("call")) fault.call = static_cast<unsigned>(reader.Number(entry["call"], path + ".call", 1, 1000));
    if (entry.contains("status")) fault.status = ParseErrorStatus(reader, entry["status"], path + ".status");
    // One call can fail in just one way, so a repeated service and call number is refused even if
    // the status differs. Defaults count: two AllocatePool entries without `call` both mean call
    // 1. With at most 16 entries this takes 120 comparisons or fewer.
    for (const PeiFault& earlier : faults) {
      if (earlier.service == fault.service && earlier.call == fault.call) reader.Fail(path, "this call already fails by an earlier entry");
    }
    faults.push_back(fault);
  }
  return faults;
}

// Each placement is given as a word and mapped to its enum value by OneOf. A field left out keeps
// the value BootSequence starts with.
BootSequence ParseBoot(const JsonReader& reader, const json& value) {
  reader.CheckFields(value, "boot",
                     {"ipmi_ppi", "variable_ppi", "pei_faults", "form_customization", "smbios_trigger", "legacy_bios_ext",
                      "smm_driver", "boot_protocols", "ready_to_boot_signals"});
  BootSequence boot;
  if (value.contains("variable_ppi")) {
    // Stored as a bool but written as a placement like its neighbours: the PPI is there before the
    // entry or not at all.
    boot.variable_ppi = reader.OneOf<bool>(value["variable_ppi"], "boot.variable_ppi", {{"before-entry", true}, {"never", false}});
  }
  if (value.contains("pei_faults")) boot.pei_faults = ParsePeiFaults(reader, value["pei_faults"]);
  if (value.contains("ipmi_ppi")) {
    boot.ipmi_ppi = reader.OneOf<IpmiPpiPlacement>(value["ipmi_ppi"], "boot.ipmi_ppi",
                                                   {{"before-entry", IpmiPpiPlacement::BeforeEntry},
                                                    {"after-entry", IpmiPpiPlacement::AfterEntry},
                                                    {"after-silicon-init", IpmiPpiPlacement::AfterSiliconInit},
                                                    {"never", IpmiPpiPlacement::Never}});
  }
  if (value.contains("smm_driver")) {
    boot.smm_driver = reader.OneOf<SmmDriverPlacement>(value["smm_driver"], "boot.smm_driver",
                                                       {{"before-legacy-bios-ext", SmmDriverPlacement::BeforeLegacyBiosExt},
                                                        {"after-legacy-bios-ext", SmmDriverPlacement::AfterLegacyBiosExt},
                                                        {"never", SmmDriverPlacement::Never}});
  }
  if (value.contains("legacy_bios_ext")) {
    boot.legacy_bios_ext = reader.OneOf<InstallPoint>(value["legacy_bios_ext"], "boot.legacy_bios_ext",
                                                      {{"before-entry", InstallPoint::BeforeEntry},
                                                       {"after-entry", InstallPoint::AfterEntry},
                                                       {"never", InstallPoint::Never}});
  }
  if (value.contains("smbios_trigger")) {
    boot.smbios_trigger = reader.OneOf<InstallPoint>(value["smbios_trigger"], "boot.smbios_trigger",
                                                     {{"before-entry", InstallPoint::BeforeEntry},
                                                      {"after-entry", InstallPoint::AfterEntry},
                                                      {"never", InstallPoint::Never}});
  }
  if (value.contains("form_customization")) {
    boot.form_customization = reader.OneOf<InstallPoint>(value["form_customization"], "boot.form_customization",
                                                         {{"before-entry", InstallPoint::BeforeEntry},
                                                          {"after-entry", InstallPoint::AfterEntry},
                                                          {"never", InstallPoint::Never}});
  }
  if (value.contains("boot_protocols")) {
    const json& protocols = value["boot_protocols"];
    if (!protocols.is_array() || protocols.size() > 8) {
      reader.Expected("boot.boot_protocols", "an array of at most 8 protocol names", protocols);
    }
    // The default list holds BeforeBoot; without the clear, the given names would be added to it.
    // An empty array thus means that no boot protocol starts.
    boot.boot_protocols.clear();
    for (size_t index = 0; index < protocols.size(); ++index) {
      boot.boot_protocols.push_back(reader.OneOf<BootStartProtocol>(
          protocols[index], "boot.boot_protocols[" + std::to_string(index) + "]",
          {{"before-boot", BootStartProtocol::BeforeBoot}, {"legacy-boot", BootStartProtocol::LegacyBoot}}));
    }
  }
  if (value.contains("ready_to_boot_signals")) {
    // Zero is allowed and gives a boot in which the event is not signalled.
    boot.ready_to_boot_signals =
        static_cast<unsigned>(reader.Number(value["ready_to_boot_signals"], "boot.ready_to_boot_signals", 0, 16));
  }
  return boot;
}

// Checks the fields one by one first, then their relation, and leaves the placement as a whole to
// LegacyBiosExtPeer::Misplacement, which returns an empty text when it finds no problem.
EbdaConfig ParseEbda(const JsonReader& reader, const json& value) {
  reader.CheckFields(value, "ebda", {"segment", "size_kib", "lowest_segment"});
  EbdaConfig ebda;
  // Segment 0x9FC0 is address 0x9FC00, or 639 KiB, which leaves 1 KiB below the 640 KiB line.
  if (value.contains("segment")) ebda.segment = static_cast<uint16_t>(reader.Number(value["segment"], "ebda.segment", 1, 0x9FC0));
  if (value.contains("size_kib")) ebda.size_kib = static_cast<uint8_t>(reader.Number(value["size_kib"], "ebda.size_kib", 1, 255));
  if (value.contains("lowest_segment")) {
    ebda.lowest_segment = static_cast<uint16_t>(reader.Number(value["lowest_segment"], "ebda.lowest_segment",
                                                                LegacyBiosExtPeer::kLowestPossibleSegment, 0x9FC0));
  }
  // Runs after both fields are read, so lowering `segment` alone can fail here against the default
  // `lowest_segment`.
  if (ebda.lowest_segment > ebda.segment) {
    reader.Fail("ebda.lowest_segment", "expected a segment at or below the EBDA's own segment");
  }
  if (const std::string problem = LegacyBiosExtPeer::Misplacement(ebda); !problem.empty()) {
    // Picks the field to blame. Segment 0x9F01 starts at 0x9F010, 16 bytes past a KiB boundary, so
    // `segment` is named; with 0x9F00 the start is aligned and the fault is put on `size_kib`.
    reader.Fail(uint32_t{ebda.segment} * 16 % LegacyBiosExtPeer::kKiB != 0 ? "ebda.segment" : "ebda.size_kib", problem);
  }
  return ebda;
}

// A stretch of address space that a device claims: `path` is the JSON field to blame and `name`
// the wording for the message. `size` must not be zero, since the last address is computed as base
// + size - 1.
struct MmioWindow {
  std::string path;
  std::string name;
  uint64_t base;
  uint64_t size;
};

// Appends to `windows` and descends into each device's own `devices`, so a LAN function behind a
// VMD is counted along with the VMD's window.
void CollectDeviceWindows(const std::vector<PciDeviceDescription>& devices, std::vector<MmioWindow>& windows) {
  for (const PciDeviceDescription& device : devices) {
    if (device.kind == PciDeviceKind::Vmd) {
      windows.push_back({device.path + ".bar", "the VMD window", device.bar, kVmdWindowSize});
    }
    // An unassigned BAR or an I/O BAR places nothing in memory.
    if (device.kind == PciDeviceKind::Lan && device.bar0 != 0 && device.bar0_type != LanBarType::Io) {
      // The registers of a multi-function device are treated as one unbroken run starting at bar0.
      windows.push_back({device.path + ".bar0", "the LAN registers", device.bar0, device.functions * LanRegisterWindow::kSize});
    }
    CollectDeviceWindows(device.devices, windows);
  }
}

// Configuration windows and BARs decode in the MMIO hole or above the top of memory; one placed
// over DRAM (SMRAM included) would hide the one from the other.
void CheckWindowsAgainstMemory(const JsonReader& reader, const BoardDescription& board) {
  // Gathers the windows from the described devices, the capture and the PCH into one list, then
  // compares each with DRAM. The first overlap in that order is the one reported.
  std::vector<MmioWindow> windows;
  for (size_t index = 0; index < board.pci.ecam.size(); ++index) {
    const EcamDescription& ecam = board.pci.ecam[index];
    // A bus takes 1 MiB of configuration space, hence the shift by 20: the default 256 buses at
    // 0x80000000 end at 0x8FFFFFFF.
    windows.push_back({"pci.ecam[" + std::to_string(index) + "].base", "the ECAM window", ecam.base, uint64_t{ecam.buses} << 20});
  }
  CollectDeviceWindows(board.pci.devices, windows);
  for (const LspciFunction& captured : board.pci.dumped_functions) {
    // Functions in a VMD's own domain are skipped; the window of the VMD they belong to is added
    // from its entry in the capture.
    if (captured.address.domain >= kFirstVmdDomain) continue;
    if (const std::optional<uint64_t> window = CapturedVmdWindow(captured)) {
      windows.push_back({"pci.lspci_dump", "the window of the captured VMD " + captured.address.ToString(), *window, kVmdWindowSize});
    }
    // Of the captured functions, only those given a MAC address are treated as LAN controllers
    // with registers in memory.
    if (!board.pci.lan_macs.contains(captured.address)) continue;
    if (const std::optional<uint64_t> bar0 = CapturedMemoryBar0(captured)) {
      windows.push_back({"pci.lan_macs", "the registers of the captured LAN function " + captured.address.ToString(), *bar0,
                         LanRegisterWindow::kSize});
    }
  }
  // The PCH's own window is fixed; only the memory map can collide with it.
  windows.push_back({"memory.tolm", "the PCH sideband window", PchSideband::kWindowBase, PchSideband::kWindowSize});
  const MemoryMap map(board.memory);
  // DRAM below 4 GiB ends at tolm, or sooner when less memory than that is installed.
  const uint64_t low_top = std::min(map.InstalledBytes(), board.memory.tolm);
  for (const MmioWindow& window : windows) {
    const uint64_t last = window.base + window.size - 1;
    // Low DRAM starts at address 0, so comparing the base is enough: a window that starts at or
    // above low_top cannot reach down into it.
    const bool in_low_dram = window.base < low_top;
    // A window that starts in the hole and crosses 4 GiB also counts: 2 MiB at 0xFFF00000 ends at
    // 0x1000FFFFF. The test on TopOfMemory comes first because without DRAM above 4 GiB there is
    // nothing up there to hit.
    const bool in_high_dram = map.TopOfMemory() > kFourGiB && window.base < map.TopOfMemory() && last >= kFourGiB;
    if (!in_low_dram && !in_high_dram) continue;
    reader.Fail(window.path, window.name + " " + Hex(window.base) + " to " + Hex(last) + " overlaps DRAM (" +
                                 (in_low_dram ? "below tolm " + Hex(board.memory.tolm)
                                              : "from 4 GiB to the top of memory " + Hex(map.TopOfMemory())) +
                                 "); expected it in the MMIO hole from tolm to 4 GiB or above the top of memory");
  }
}

// PEI's permanent memory holds the silicon's host data record and the board module's buffer.
void CheckPermanentMemory(const JsonReader& reader, const BoardDescription& board, bool smram_given) {
  // `smram_given` only chooses which field the error names; the calculation does not use it.
  constexpr uint64_t kPage = 4096;
  constexpr uint64_t kModuleBuffer = 64 * 1024;
  // The host data record is rounded up to whole pages before the buffer is added. A record of 5000
  // bytes, for example, would take 8192, for a total of 73728.
  const uint64_t needed = board.silicon.host_data ? (HOST_DATA_SIZE + kPage - 1) / kPage * kPage + kModuleBuffer : kModuleBuffer;
  const auto permanent = PeiPermanentMemory(board);
  // No permanent memory at all counts as 0 bytes and so ends in the same error.
  const uint64_t available = permanent ? permanent->size : 0;
  if (available >= needed) return;
  // Blames `memory.smram` if the board set it, and otherwise `memory.tolm`, the remaining setting
  // that bounds this stretch.
  reader.Fail(smram_given ? "memory.smram" : "memory.tolm",
              "PEI's permanent memory (the larger DRAM stretch above 1 MiB beside SMRAM) is " + Hex(available) +
                  " bytes; expected at least " + Hex(needed) + " for the board module's 64 KiB buffer" +
                  (board.silicon.host_data ? " and the silicon's host data record (or `silicon.host_data`: null)" : "") +
                  (board.acpi && AcpiTables::FileTablesFootprint(*board.acpi) > 0 ? ", beside the ACPI tables at its bottom" : ""));
}

// ACPI tables from files lie in DRAM from 1 MiB up, below SMRAM and the MMIO hole.
void CheckAcpiTablesFit(const JsonReader& reader, const BoardDescription& board) {
  if (!board.acpi) return;
  const uint64_t footprint = AcpiTables::FileTablesFootprint(*board.acpi);
  // Zero means that no tables come from files, and then it does not matter where DRAM starts.
  if (footprint == 0) return;
  const std::vector<MemoryMap::Range> dram = MemoryMap(board.memory).DramAboveOneMiB();
  // The tables need the stretch that starts exactly at their base. If the first range starts
  // elsewhere, for instance because SMRAM occupies the bottom, the room is 0 even though DRAM
  // follows higher up.
  const uint64_t room = !dram.empty() && dram.front().base == AcpiTables::kFileTablesBase ? dram.front().size : 0;
  if (footprint <= room) return;
  // With both a capture and `tables` the footprint covers the two together, and the capture is the
  // one named.
  reader.Fail(board.acpi->capture ? "acpi.acpidump" : "acpi.tables",
              "the ACPI tables take " + Hex(footprint) + " bytes of DRAM from 1 MiB, but DRAM from there to SMRAM or tolm holds " +
                  Hex(room) + "; expected fewer or smaller tables, or more memory below SMRAM");
}

}  // namespace

// `source` is used for error messages and `folder` to resolve the files the sections name. The
// result's `text` is left empty here; ParseBoardText fills it in.
BoardDescription ParseBoardDescription(const json& document, const std::string& source,
                                       const std::filesystem::path& folder) {
  const JsonReader reader(source);
  if (!document.is_object()) reader.Expected("", "a JSON object describing the board", document);
  for (const auto& [key, value] : document.items()) {
    if (kNotYetSupported.contains(key)) reader.Fail(key, "not supported yet by this version of boardsim");
  }
  reader.CheckFields(document, "",
                     {"name", "description", "setup", "tokens", "bmc", "boot", "pci", "pch", "iio", "ebda", "memory", "cmos", "gpio", "silicon", "smbios", "acpi", "timing"});

  BoardDescription board;
  board.source = source;
  if (!document.contains("name")) reader.Fail("name", "missing; every board needs a name");
  board.name = reader.String(document["name"], "name");
  if (board.name.empty()) reader.Fail("name", "expected a non-empty string");
  if (document.contains("description")) board.description = reader.String(document["description"], "description");
  if (document.contains("setup")) {
    const json& setup = document["setup"];
    // Null removes the setup variable, while leaving the field out keeps the default one of 341
    // bytes.
    board.setup = setup.is_null() ? std::nullopt : std::optional(ParseSetup(reader, setup));
  }
  if (document.contains("tokens")) board.tokens = ParseTokens(reader, document["tokens"]);
  if (document.contains("bmc")) board.bmc = ParseBmc(reader, document["bmc"]);
  if (document.contains("boot")) board.boot = ParseBoot(reader, document["boot"]);
  if (document.contains("pci")) board.pci = ParsePciSection(reader, document["pci"], folder);
  if (document.contains("pch")) {
    board.pch = ParsePchSection(reader, document["pch"]);
    board.pch_given = true;
    // Needs `pci` parsed already, since both the captured functions and the described devices are
    // searched for a second LPC bridge.
    for (const LspciFunction& captured : board.pci.dumped_functions) {
      if (captured.address == PciAddress{0, 0, 0x1F, 0}) {
        reader.Fail("pch", "the capture in pci.lspci_dump holds 00:1f.0, the LPC bridge `pch` would describe; expected one of the two");
      }
    }
    // Looks at the top level only: an address inside a VMD belongs to that VMD's own domain and
    // cannot clash with 00:1f.0.
    for (const PciDeviceDescription& device : board.pci.devices) {
      if (device.address == PciAddress{0, 0, 0x1F, 0}) {
        reader.Fail(device.path + ".bdf", "00:1f.0 is the LPC bridge that `pch` describes");
      }
    }
  }
  if (document.contains("iio")) board.iio = ParseIioSection(reader, document["iio"]);
  // Follows `iio` as well as `pci`, because the IIO sockets contribute root buses to segment 0.
  CheckPciRouting(reader, board);
  if (document.contains("ebda")) board.ebda = ParseEbda(reader, document["ebda"]);
  if (document.contains("memory")) board.memory = ParseMemorySection(reader, document["memory"]);
  if (document.contains("cmos")) board.cmos = ParseCmosSection(reader, document["cmos"]);
  if (document.contains("acpi")) board.acpi = ParseAcpiSection(reader, document["acpi"], folder);
  if (document.contains("smbios")) board.smbios = ParseSmbiosSection(reader, document["smbios"], folder);
  if (document.contains("gpio")) board.gpio_pads = ParseGpioSection(reader, document["gpio"]);
  if (document.contains("timing")) board.timing = ParseTimingSection(reader, document["timing"]);
  // Parsed even when absent, and after the other sections because it is given the board as filled
  // so far.
  board.silicon = ParseSiliconSection(reader, document.contains("silicon") ? document["silicon"] : json::object(), board);
  // Precedes the permanent memory check, since the tables take space at the bottom of that memory:
  // oversized tables are then reported against `acpi` and not against the memory map.
  CheckAcpiTablesFit(reader, board);
  CheckPermanentMemory(reader, board, document.contains("memory") && document["memory"].contains("smram"));
  CheckWindowsAgainstMemory(reader, board);
  // Taken last, once the sections that load captures and table files have noted them.
  board.files_read = reader.FilesRead();
  return board;
}

// Errors found before there is a JSON document are worded here; later ones come from
// ParseBoardDescription. Both carry `source` as the file's name.
BoardDescription ParseBoardText(const std::string& text, const std::string& source,
                                const std::filesystem::path& folder) {
  auto read = JsonDocumentReader::Read(text, kMaxBoardDepth, /*refuse_duplicate_keys=*/true);
  if (auto* failure = std::get_if<JsonReadFailure>(&read)) {
    // Each case throws, so the code after this block runs only with a document in hand.
    switch (failure->kind) {
      case JsonReadFailure::Kind::TooDeep:
        throw BoardError(source, failure->path, "nested deeper than " + std::to_string(kMaxBoardDepth) +
                                                    " levels; expected the shallow structure of a board description");
      case JsonReadFailure::Kind::DuplicateKey:
        throw BoardError(source, failure->path, "given a second time in the same object; expected each field once");
      case JsonReadFailure::Kind::NumberTooLarge:
        throw BoardError(source, failure->path, failure->reason + "; expected a number a board description can use");
      case JsonReadFailure::Kind::Syntax: {
        // Turn the byte offset into the line and column an editor shows.
        size_t line = 1;
        size_t column = 1;
        for (size_t index = 0; index + 1 < failure->byte && index < text.size(); ++index) {
          if (text[index] == '\n') {
            ++line;
            column = 1;
          } else {
            ++column;
          }
        }
        throw BoardError(source, "", "line " + std::to_string(line) + ", column " + std::to_string(column) +
                                         ": not valid JSON: " + failure->reason);
      }
    }
  }
  BoardDescription board = ParseBoardDescription(std::get<json>(read), source, folder);
  // Keeps the text exactly as read, so exports can hold the user's own file and not a rewritten
  // one.
  board.text = text;
  return board;
}

// Reading errors become BoardError like the rest, so a caller has one type to catch for an
// unreadable and an unusable description.
BoardDescription LoadBoardFile(const std::filesystem::path& path) {
  // The special name is compared before the file system is touched, so a file of that name has to
  // be given with a directory in front.
  if (path == kStandardInputName) {
    std::string text;
    try {
      text = ReadInputStream(std::cin);
    } catch (const InputFileError& error) {
      throw BoardError(kStandardInputSource, "", error.what());
    }
    // Files it names are found from where the tool runs.
    return ParseBoardText(text, kStandardInputSource, ".");
  }
  std::string text;
  try {
    text = ReadInputFile(path);
  } catch (const InputFileError& error) {
    throw BoardError(path.string(), "", error.what());
  }
  // Files named in the description are looked up beside it: boards/a.json gives boards. A bare
  // file name has an empty parent, which is replaced by the current directory.
  return ParseBoardText(text, path.string(), path.parent_path().empty() ? "." : path.parent_path());
}

}  // namespace sim
