// boardsim: boots a board description through the board's firmware modules on the simulated board
// and shows what the firmware did.
//
// Exit status: 0 the boot ran; 1 the simulator caught the firmware misusing the platform (listed
// under "simulator errors"), or an internal error of boardsim itself; 2 bad input or usage; 3 the
// firmware halted (the boot report says where and why; `csr` prints the halt message); 4 diff only:
// an internal error, told apart from boots that differ (1).
#include <sched.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "board/board_from_export.h"
#include "board/board_parser.h"
#include "board/default_board.h"
#include "board/machine_builder.h"
#include "batch.h"
#include "exit_status.h"
#include "help_topics.h"
#include "util/hex.h"
#include "util/input_file.h"
#include "util/large_heap.h"
#include "boot/boot_report.h"
#include "boot/csr_calculator.h"
#include "boot/report_diff.h"
#include "csr_box_types.h"
#include "boot/exports.h"
#include "report/html_report.h"
#include "report/timeline_trace.h"
#include "boot/text_report.h"
#include "dimm_locate_client.h"
#include "locate_output.h"
#include "simulated_machine_access.h"
#include "util/dump_json.h"

namespace {

using boardsim::kExitBadInput;
using boardsim::kExitBootRan;
using boardsim::kExitDiffInternalError;
using boardsim::kExitHalted;
using boardsim::kExitSimulatorErrors;

std::string TopicNames() {
  std::string names;
  for (const boardsim::HelpTopic& topic : boardsim::HelpTopics()) names += (names.empty() ? "" : ", ") + std::string(topic.name);
  return names;
}




// Before a large board is read: the heap it will need, at once (a booted board holds about 64 heap
// bytes per byte of its description, with room for the report on top). Boards below 256 KiB, a few
// hundred PCI functions, boot in milliseconds and are left alone, as are files too large to be read.
void PrepareHeapForBoard(const std::filesystem::path& board_file) {
  constexpr uintmax_t kLargeBoardBytes = 256 << 10;
  constexpr uintmax_t kHeapPerBoardByte = 80;
  std::error_code error;
  const uintmax_t board_bytes = std::filesystem::file_size(board_file, error);
  if (error || board_bytes < kLargeBoardBytes || board_bytes > sim::kInputFileLimit) return;
  sim::ReserveLargeHeap(static_cast<size_t>(board_bytes * kHeapPerBoardByte));
}

sim::BoardDescription LoadBoard(const std::optional<std::string>& board_file) {
  if (!board_file) return sim::ParseBoardText(sim::DefaultBoardJson(), sim::kDefaultBoardSource);
  if (*board_file != sim::kStandardInputName) PrepareHeapForBoard(*board_file);
  return sim::LoadBoardFile(*board_file);
}

// The cores this process may run on (its CPU affinity, as taskset or a batch scheduler sets it),
// not every core the machine has.
unsigned UsableCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  constexpr unsigned kMostJobs = 256;
  if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0) {
    return std::min(kMostJobs, static_cast<unsigned>(CPU_COUNT(&cores)));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// The board file and every capture it names: no output may take the place of one.
std::vector<std::filesystem::path> FilesTheRunReads(const std::optional<std::string>& board_file, const sim::BoardDescription& board) {
  std::vector<std::filesystem::path> inputs = board.files_read;
  if (board_file && *board_file != sim::kStandardInputName) inputs.push_back(*board_file);
  return inputs;
}

struct BootOutputs {
  std::optional<std::string> export_dir;
  std::optional<std::string> html;      // the page
  std::optional<std::string> timeline;  // the Chrome trace
};

int Boot(const std::optional<std::string>& board_file, bool json_output, const BootOutputs& outputs, bool trace,
         bool verbose) {
  const sim::BoardDescription board = LoadBoard(board_file);
  const std::optional<std::string>& export_dir = outputs.export_dir;
  // Every destination is checked before anything boots: a bad path fails fast and writes nothing.
  const std::vector<std::filesystem::path> inputs = FilesTheRunReads(board_file, board);
  const std::filesystem::path export_path = export_dir.value_or("");
  if (outputs.html) sim::CheckOutputKeepsFiles(*outputs.html, export_path, "report.html", inputs);
  if (outputs.timeline) sim::CheckOutputKeepsFiles(*outputs.timeline, export_path, "timeline.json", inputs);
  if (export_dir) sim::CheckExportKeepsFiles(*export_dir, inputs);
  if (outputs.html && outputs.timeline && sim::SamePlace(*outputs.html, *outputs.timeline)) {
    throw sim::ExportError("--html and --timeline both name " + sim::Printable(*outputs.html) + "; expected two files");
  }
  if (export_dir) sim::PrepareExportDirectory(*export_dir);
  if (outputs.html) sim::CheckOutputFile(*outputs.html);
  if (outputs.timeline) sim::CheckOutputFile(*outputs.timeline);
  sim::BootResult result = sim::RunBoot(board, {.trace = trace, .external_bmc = sim::ConnectExternalBmc(board)});
  const nlohmann::json report = sim::BuildBootReport(board, result);
  if (export_dir) sim::WriteExports(*export_dir, report, result, board);
  if (outputs.html) sim::WriteWholeFile(*outputs.html, sim::HtmlReportPage(report));
  if (outputs.timeline) sim::WriteWholeFile(*outputs.timeline, sim::DumpJson(sim::ChromeTrace(report), 1) + "\n");
  if (json_output) {
    std::cout << sim::DumpJson(report, 2) << "\n";
  } else {
    std::cout << sim::RenderTextReport(report, verbose);
  }
  if (!report["simulator_errors"].empty()) return kExitSimulatorErrors;
  return result.halt ? kExitHalted : kExitBootRan;
}

std::string BoxTypeHelp() {
  std::string text = "box type: a number 0 to 255 or one of the names (with or without BOX_, any case):";
  for (uint8_t code = 0; code < BOX_TYPE_COUNT; ++code) text += " " + std::to_string(code) + " " + CsrBoxTypeNames[code] + ",";
  text.back() = ';';
  return text + " the firmware halts on codes above 20";
}

// A box type as an engineer writes it: its code, or its name with or without the BOX_ prefix.
std::optional<uint8_t> ParseBoxType(const std::string& text) {
  std::string upper;
  for (const char c : text) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!upper.starts_with("BOX_")) upper = "BOX_" + upper;
  for (uint8_t code = 0; code < BOX_TYPE_COUNT; ++code) {
    if (upper == CsrBoxTypeNames[code]) return code;
  }
  uint64_t number = 0;
  const bool hex = text.starts_with("0x") || text.starts_with("0X");
  const std::string digits = hex ? text.substr(2) : text;
  if (digits.empty() || digits.size() > 4) return std::nullopt;
  for (const char c : digits) {
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : hex && std::isxdigit(static_cast<unsigned char>(c)) ? std::toupper(c) - 'A' + 10
                                                                              : -1;
    if (digit < 0) return std::nullopt;
    number = number * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
  }
  if (number > 255) return std::nullopt;
  return static_cast<uint8_t>(number);
}

// A side of a comparison: an exported report as it is, or a board description (or `default`, the
// built-in board, when no file has that name) booted now.
nlohmann::json ReportOf(const std::string& name) {
  if (name == "default" && !std::filesystem::exists(name)) {
    const sim::BoardDescription board = LoadBoard(std::nullopt);
    sim::BootResult result = sim::RunBoot(board, {.external_bmc = sim::ConnectExternalBmc(board)});
    return sim::AsWritten(sim::BuildBootReport(board, result));
  }
  const bool from_stdin = name == sim::kStandardInputName;
  const std::string source = from_stdin ? sim::kStandardInputSource : name;
  const std::string text = [&] {
    try {
      return from_stdin ? sim::ReadInputStream(std::cin) : sim::ReadInputFile(name, sim::kLargeInputFileLimit);
    } catch (const sim::InputFileError& error) {
      throw sim::BoardError(source, "", error.what());
    }
  }();
  if (std::optional<nlohmann::json> report = sim::ReadBootReport(text, source)) return std::move(*report);
  // Standard input can be read once: the text already read is the board.
  const sim::BoardDescription board = from_stdin ? sim::ParseBoardText(text, source, ".") : sim::LoadBoardFile(name);
  sim::BootResult result = sim::RunBoot(board, {.external_bmc = sim::ConnectExternalBmc(board)});
  return sim::AsWritten(sim::BuildBootReport(board, result));
}

int Diff(const std::string& first, const std::string& second, bool json_output, const std::optional<std::string>& html) {
  if (html) {
    sim::CheckOutputFile(*html);
    std::vector<std::filesystem::path> inputs;
    for (const std::string& side : {first, second}) {
      if (side != sim::kStandardInputName && std::filesystem::exists(side)) inputs.push_back(side);
    }
    sim::CheckOutputKeepsFiles(*html, "", "", inputs);
  }
  if (first == sim::kStandardInputName && second == sim::kStandardInputName) {
    std::cerr << "boardsim: diff: both sides are standard input (-); expected at most one\n";
    return kExitBadInput;
  }
  const nlohmann::json a = ReportOf(first);
  const nlohmann::json b = ReportOf(second);
  std::string output;
  bool differ = false;
  try {
    const std::vector<sim::Difference> differences = sim::DiffReports(a, b);
    differ = !differences.empty();
    // The page last: a report the comparison cannot read must leave no page behind.
    const std::string page = html ? sim::HtmlDiffPage(a, b, differences) : std::string();
    if (json_output) {
      output = sim::DumpJson(sim::DifferencesJson(differences), 2) + "\n";
    } else if (differ) {
      output = "A: " + sim::Printable(first) + " (" + sim::Printable(a.value("board", std::string())) + ")\n" +
               "B: " + sim::Printable(second) + " (" + sim::Printable(b.value("board", std::string())) + ")\n" +
               sim::FormatDifferences(differences);
    }
    if (html) sim::WriteWholeFile(*html, page);
  } catch (const nlohmann::json::exception& error) {
    // An edited report.json whose members no longer are what boardsim writes.
    std::cerr << "boardsim: diff: " << sim::Printable(first) << " and " << sim::Printable(second)
              << ": expected reports as boardsim writes them: " << error.what() << "\n";
    return kExitBadInput;
  }
  std::cout << output;
  return differ ? kExitSimulatorErrors : kExitBootRan;
}

// Prints (or writes to `output`) the board description made from the exports in `directory`.
int FromExport(const std::string& directory, const std::optional<std::string>& output) {
  if (!output || *output == "-") {
    std::cout << sim::BoardFromExport(directory, ".");
    return kExitBootRan;
  }
  const std::filesystem::path file = *output;
  const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
  sim::CheckOutputFile(file);
  // The description must not take the place of the exports it names.
  sim::CheckOutputKeepsFiles(file, directory, "");
  // Whole or not at all: a description cut short would be refused, or worse, read.
  sim::WriteWholeFile(file, sim::BoardFromExport(directory, folder));
  return kExitBootRan;
}

// Where the board's firmware finds one processor register, or the halt it stops with.
int Csr(const std::optional<std::string>& board_file, bool json_output, const sim::CsrQuery& query) {
  const sim::BoardDescription board = LoadBoard(board_file);
  const sim::CsrAnswer answer = sim::CalculateCsrAddress(board, query);
  const std::string box = query.box < BOX_TYPE_COUNT ? CsrBoxTypeNames[query.box] : "unknown box type";
  if (json_output) {
    nlohmann::json out = {{"socket", query.socket}, {"box", query.box}, {"instance", query.instance}, {"block", query.block},
                          {"offset", query.offset}, {"offset_hex", sim::Hex(query.offset, 3)}, {"size", query.size},
                          {"record", {answer.record.Location, answer.record.Selector, answer.record.Attributes}},
                          {"record_hex", {sim::Hex(answer.record.Location, 8), sim::Hex(answer.record.Selector, 8),
                                          sim::Hex(answer.record.Attributes, 8)}}};
    if (answer.halt) {
      out["halt"] = {{"message", answer.halt->message}, {"module", answer.halt->module}};
    } else {
      out["halt"] = nullptr;
      out["bus"] = answer.bus;
      out["device"] = answer.device;
      out["function"] = answer.function;
      out["address"] = answer.address;
      out["address_hex"] = sim::Hex(answer.address, 8);
    }
    std::cout << sim::DumpJson(out, 2) << "\n";
  } else {
    std::cout << "CSR socket " << unsigned{query.socket} << ", " << box << " (" << unsigned{query.box} << ") instance "
              << unsigned{query.instance} << ", functional block " << unsigned{query.block} << ", offset "
              << sim::Hex(query.offset, 3) << ", size code " << unsigned{query.size} << "\n";
    std::cout << "  record  " << sim::Hex(answer.record.Location, 8) << " " << sim::Hex(answer.record.Selector, 8) << " "
              << sim::Hex(answer.record.Attributes, 8) << "\n";
    if (answer.halt) {
      std::cout << "  " << sim::Printable(answer.halt->module) << " halts: " << sim::Printable(sim::HaltMessageLine(answer.halt->message))
                << "\n";
    } else {
      std::cout << "  bus " << sim::Hex(answer.bus, 2) << ", device " << answer.device << ", function " << answer.function
                << " -> memory address " << sim::Hex(answer.address, 8) << "\n";
    }
  }
  return answer.halt ? kExitHalted : kExitBootRan;
}

// Boots the board and asks the DIMM locator about each address as an operating-system tool would.
int Locate(const std::optional<std::string>& board_file, bool json_output, const std::vector<std::string>& texts,
           const std::optional<std::string>& html) {
  std::vector<uint64_t> addresses;
  for (const std::string& text : texts) {
    const std::optional<uint64_t> address = os::ParseAddress(text);
    if (!address) {
      std::cerr << "boardsim: locate: \"" << sim::Printable(text)
                << "\" is not an address; expected a decimal or 0x-prefixed hexadecimal number below 2^64\n";
      return kExitBadInput;
    }
    addresses.push_back(*address);
  }
  const sim::BoardDescription board = LoadBoard(board_file);
  if (html) {
    sim::CheckOutputKeepsFiles(*html, "", "", FilesTheRunReads(board_file, board));
    sim::CheckOutputFile(*html);
  }
  sim::BootResult result = sim::RunBoot(board, {.external_bmc = sim::ConnectExternalBmc(board)});
  if (result.halt) {
    std::cerr << "boardsim: locate: the boot halted in " << sim::Printable(result.halt->module) << ": "
              << sim::Printable(result.halt->message) << "; no operating system runs to ask the DIMM locator\n";
    return kExitHalted;
  }
  std::vector<os::LocateAnswer> answers;
  try {
    os::SimulatedMachineAccess access(*result.machine);
    os::DimmLocateClient client(access);
    for (uint64_t address : addresses) answers.push_back(client.Locate(address));
  } catch (const os::ClientError& error) {
    std::cerr << "boardsim: locate: " << sim::Printable(board.source) << ": " << error.what() << "\n";
    return kExitBadInput;
  }
  if (html) {
    // The boot's page, with each answer placed on the DIMM map.
    nlohmann::json report = sim::BuildBootReport(board, result);
    report["locate"] = os::AnswersJson(answers);
    sim::WriteWholeFile(*html, sim::HtmlReportPage(report));
  }
  if (json_output) {
    std::cout << sim::DumpJson(os::AnswersJson(answers), 2) << "\n";
  } else {
    for (const os::LocateAnswer& answer : answers) std::cout << os::FormatAnswerLine(answer) << "\n";
  }
  const auto& errors = result.machine->Errors().Entries();
  for (const sim::SimulatorError& error : errors) {
    std::cerr << "boardsim: simulator error: " << error.component << ": " << error.message << "\n";
  }
  return errors.empty() ? kExitBootRan : kExitSimulatorErrors;
}

}  // namespace

// Edits (insertions, deletions, substitutions) that turn one word into the other.
size_t EditDistance(const std::string& from, const std::string& to) {
  std::vector<size_t> row(to.size() + 1);
  for (size_t index = 0; index <= to.size(); ++index) row[index] = index;
  for (size_t i = 1; i <= from.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= to.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (from[i - 1] == to[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[to.size()];
}

// After a refused command line: for an option the subcommand does not know, the nearest one it
// does, and where its options are explained.
std::string UnknownOptionAdvice(const CLI::App& app, int argc, char** argv) {
  const CLI::App* subcommand = nullptr;
  for (const CLI::App* candidate : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (argc > 1 && candidate->get_name() == argv[1]) subcommand = candidate;
  }
  if (subcommand == nullptr) return " (see boardsim --help)";
  const std::string where = " (see boardsim " + subcommand->get_name() + " --help)";
  for (int index = 2; index < argc; ++index) {
    const std::string argument = std::string(argv[index]).substr(0, std::string(argv[index]).find('='));
    if (!argument.starts_with("--")) continue;
    std::string nearest;
    size_t best = 4;  // further than three edits away is no suggestion
    bool known = false;
    for (const CLI::Option* option : subcommand->get_options()) {
      for (const std::string& name : option->get_lnames()) {
        if ("--" + name == argument) known = true;
        const size_t distance = EditDistance(argument, "--" + name);
        if (distance < best) {
          best = distance;
          nearest = "--" + name;
        }
      }
    }
    if (!known && !nearest.empty()) return "; did you mean " + nearest + "?" + where;
  }
  return where;
}

// `boardsim help` alone: every subcommand with its summary, then every topic.
std::string CommandsAndTopics(const CLI::App& app) {
  std::string text = "boardsim: boot a board description through the board's firmware on the simulated board\n\nCommands:\n";
  for (const CLI::App* subcommand : app.get_subcommands([](const CLI::App*) { return true; })) {
    // The description up to its first colon, semicolon or full stop: what the command is for.
    const std::string description = subcommand->get_description();
    const size_t end = std::min({description.find(": "), description.find("; "), description.find(". ")});
    text += "  " + subcommand->get_name() + std::string(subcommand->get_name().size() < 13 ? 13 - subcommand->get_name().size() : 1, ' ') +
            description.substr(0, end) + "\n";
  }
  text += "\nTopics (boardsim help TOPIC):\n";
  for (const boardsim::HelpTopic& topic : boardsim::HelpTopics()) {
    text += "  " + std::string(topic.name) + std::string(topic.name.size() < 13 ? 13 - topic.name.size() : 1, ' ') +
            std::string(topic.summary) + "\n";
  }
  return text + "\nboardsim SUBCOMMAND --help explains a subcommand's options.\n";
}

int main(int argc, char** argv) {
  CLI::App app{"boardsim: boot a board description through the board's firmware on the simulated board"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("boardsim ") + BOARDSIM_VERSION);
  app.footer("Exit status, for every subcommand: 0 the boot ran (diff: the boots agree), 1 the simulator caught the firmware "
             "misusing the platform or boardsim failed (diff: the boots differ), 2 bad input or usage, 3 the firmware halted, "
             "4 (diff only) boardsim failed. Wherever a board file is named, - reads it from standard input.\n"
             "boardsim SUBCOMMAND --help explains each subcommand; boardsim help TOPIC explains each section of the board "
             "description (" + TopicNames() + "). In the source tree, docs/board-format.md holds every topic, "
             "docs/report-format.md the report and export formats.");

  std::optional<std::string> board_file;
  BootOutputs boot_outputs;
  bool json_output = false;
  bool trace = false;
  CLI::App* boot = app.add_subcommand(
      "boot", "boot a board through BoardHooksPei, BoardHooksDxe and DimmLocatorSmm and print the boot report: what each "
              "module did and changed, in boot order (text, or JSON with --json), and what it would cost on the real board: "
              "configuration accesses 1000 ns, other MMIO 500 ns, memory 100 ns, port I/O 1000 ns, a BMC message 100 us plus "
              "20 us a byte, stalls as waited (the board's timing overrides these: boardsim help timing); --export writes "
              "the field's formats (boardsim help exports)");
  const CLI::Validator file_name(
      [](std::string& value) { return value.empty() ? std::string("expected a file name, got an empty value") : std::string(); }, "");
  // A file or folder boardsim writes: a name, and not standard output, which carries the report.
  const CLI::Validator output_name =
      file_name & CLI::Validator(
                      [](std::string& value) {
                        return value == sim::kStandardInputName ? std::string("expected a file name: standard output carries the report")
                                                                : std::string();
                      },
                      "");
  boot->add_option("--board", board_file, "board description (JSON; - for standard input); the built-in default board without it");
  std::optional<std::string> boot_board;
  boot->add_option("FILE", boot_board, "board description, as --board gives it (give one or the other)");
  boot->add_flag("--json", json_output, "print the report as JSON");
  boot->add_option("--export", boot_outputs.export_dir,
                   "write report.json, report.html, timeline.json, bmc.log, pci-before.lspci, pci.lspci, ebda.bin, smbios.bin, acpi/*.dat, acpi.txt, "
                   "smbios-before.bin, acpi-before.txt, board.json (and trace.txt) into this directory")->check(output_name);
  boot->add_option("--html", boot_outputs.html,
                   "write the report as one self-contained HTML page (report.html in an export): timeline, time budget, "
                   "PCI Express hierarchy, EBDA map and tables")->check(output_name);
  boot->add_option("--timeline", boot_outputs.timeline,
                   "write the boot as a Chrome trace (timeline.json in an export) for Perfetto or chrome://tracing")->check(output_name);
  boot->add_flag("--trace", trace, "record every hardware access into trace.txt of the export (needs --export)");
  bool verbose = false;
  boot->add_flag("--verbose", verbose,
                 "add to the text report the boot steps, every PCI register the boot changed, the final tokens and the time "
                 "budget of every module function");

  app.add_subcommand("show-default",
                     "print the built-in default board description (JSON) on standard output: a starting point for your own "
                     "boards");

  std::vector<std::string> locate_addresses;
  bool locate_json = false;
  CLI::App* locate = app.add_subcommand(
      "locate", "boot a board, then ask the firmware's DIMM locator which DIMM holds each address, as an "
                "operating-system tool does (EBDA block, SMI 0x18); one line per address, or a JSON array. "
                "The decoding: boardsim help memory");
  locate->add_option("--board", board_file, "board description (JSON; - for standard input); the built-in default board without it");
  locate->add_flag("--json", locate_json, "print a JSON array of answers");
  std::optional<std::string> locate_html;
  locate->add_option("--html", locate_html, "also write the boot's HTML page with each answer placed on its DIMM map")->check(output_name);
  locate->add_option("ADDRESS", locate_addresses, "physical addresses, decimal or 0x hex")->required();

  sim::CsrQuery csr_query;
  std::string csr_box;
  bool csr_json = false;
  CLI::App* csr = app.add_subcommand(
      "csr", "print where the board's firmware finds a processor configuration register (CSR): its bus, device, "
             "function and memory address, translated by BoardHooksPei against the board's silicon host data; or the "
             "message the firmware would halt with (exit status 3)");
  // CLI11 converts an empty value to 0; for a register's coordinates nothing is not a number.
  const CLI::Validator not_empty(
      [](std::string& value) { return value.empty() ? std::string("expected a number, got an empty value") : std::string(); }, "");
  csr->add_option("--board", board_file, "board description (JSON; - for standard input); the built-in default board without it");
  csr->add_option("--socket", csr_query.socket, "socket, 0 to 255 (the firmware halts on sockets it does not have)")
      ->required()
      ->check(not_empty);
  csr->add_option("--box", csr_box, BoxTypeHelp())->required()->check(not_empty);
  csr->add_option("--instance", csr_query.instance, "box instance, 0 to 255")->required()->check(not_empty);
  csr->add_option("--block", csr_query.block, "functional block, 0 to 255")->required()->check(not_empty);
  csr->add_option("--offset", csr_query.offset, "register offset within the function, 0 to 0xFFF")
      ->required()
      ->check(not_empty)
      ->check(CLI::Range(0u, 0xFFFu));
  csr->add_option("--size", csr_query.size, "size code of the register: 0 8-bit, 1 16-bit, 2 32-bit (default), 3 64-bit")
      ->check(not_empty)
      ->check(CLI::Range(0, 3));
  csr->add_flag("--json", csr_json, "print the answer as JSON");

  boardsim::BatchOptions batch_options;
  batch_options.jobs = UsableCores();
  std::string batch_shard;
  CLI::App* batch = app.add_subcommand(
      "batch", "boot many boards in a few worker processes, one line each, and compare each with its golden report. Exit "
               "status: the worst of the boards' exit statuses; with --expect, whether the boots match their golden reports "
               "(0 every board matches, a halt recorded as such included; 1 a board differs or could not be compared; 2 bad "
               "input), while each board's line still shows the exit status boot would have had");
  batch->add_option("BOARD_OR_DIR", batch_options.inputs, "board descriptions, and folders whose *.json files are boards; - reads their names from standard input, one a line")->required();
  batch->add_option("--jobs", batch_options.jobs, "worker processes (default: the cores this process may run on)")->check(CLI::Range(1u, 256u));
  CLI::Option* shard_option = batch->add_option("--shard", batch_shard,
                    "K/N: boot only the boards of shard K (from 0) of N, chosen by path, the same on every machine");
  auto* expect = batch->add_option("--expect", batch_options.expect, "compare each board's report with GOLDEN_DIR/NAME.report.json")
                     ->check(file_name);
  batch->add_option("--record", batch_options.record, "write each board's report as GOLDEN_DIR/NAME.report.json")->check(output_name)->excludes(expect);
  batch->add_flag("--json", batch_options.json, "print JSON Lines: one object per board, then {\"summary\": ...}");
  batch->add_flag("--merge", batch_options.merge,
                  "the inputs are the batch --json outputs of the shards of one batch (the tasks of an array job): print "
                  "every board once, sorted by file, and one summary, with the exit status one batch of them all has");
  batch->add_option("--timeout", batch_options.timeout_seconds, "seconds a board may take before its worker counts as hung (default 300)")
      ->check(CLI::Range(1u, 86400u));

  std::string diff_a, diff_b;
  CLI::App* diff = app.add_subcommand(
      "diff", "boot two boards (or take two exported report.json files) and print what the firmware did differently, "
              "member by member: halt, tokens, PEI, silicon calls, DXE events, BMC messages, PCI registers by function, "
              "EBDA tables, Setup changes, SMBIOS deletions, FADT, LAN, SMM, accesses to nothing, simulator errors. "
              "Board names, times and step timestamps are not compared. Exit status 0 when nothing differs, 1 when "
              "something does, 2 for bad input, 4 when boardsim itself failed");
  diff->add_option("A", diff_a, "board description, report.json, or default (the built-in board)")->required();
  diff->add_option("B", diff_b, "board description, report.json, or default")->required();
  bool diff_json = false;
  diff->add_flag("--json", diff_json, "print the differences as a JSON array of {member, key, a, b}");
  std::optional<std::string> diff_html;
  diff->add_option("--html", diff_html, "also write the two boots side by side as an HTML page, the differing rows marked")->check(output_name);

  std::string from_export_dir;
  std::optional<std::string> from_export_output;
  CLI::App* from_export = app.add_subcommand(
      "from-export", "print a board description made from the exports of a boot (boardsim boot --export DIR): the PCI "
                     "functions, ACPI tables and SMBIOS structures as pci-before.lspci, acpi-before.txt and "
                     "smbios-before.bin captured them before the firmware ran, the rest from the board.json exported "
                     "beside them. It boots to the same report as the board the exports came from (boardsim diff "
                     "finds nothing). Paths to the captures are relative to the current directory, or with --output "
                     "to the file's folder");
  from_export->add_option("DIR", from_export_dir, "the export directory")->required();
  from_export->add_option("-o,--output", from_export_output,
                          "write the description to this file instead (- for standard output); it may not be one of the exports")
      ->check(file_name);

  std::string help_topic;
  std::string topic_list;
  for (const boardsim::HelpTopic& topic : boardsim::HelpTopics()) {
    topic_list += "\n  " + std::string(topic.name) + std::string(topic.name.size() < 10 ? 10 - topic.name.size() : 1, ' ') +
                  std::string(topic.summary);
  }
  CLI::App* help = app.add_subcommand("help", "explain a section of the board description or the exports; topics:" + topic_list);
  help->add_option("TOPIC", help_topic, "the topic; without it, the commands and the topics");

  std::string validate_file;
  CLI::App* validate = app.add_subcommand(
      "validate", "check a board description, captures included, without booting it: prints \"FILE: valid board "
                  "description NAME\" (exit 0), or its first error naming the file, the field and what was expected (exit 2)");
  validate->add_option("FILE", validate_file, "board description (JSON; - for standard input)")->required();

  // Name what was not understood before CLI11 complains that no subcommand was given.
  if (argc > 1) {
    const std::string first = argv[1];
    const bool help = first == "-h" || first == "--help" || first == "--version";
    const bool known = first == "boot" || first == "batch" || first == "locate" || first == "csr" || first == "diff" || first == "from-export" ||
                       first == "show-default" || first == "validate" || first == "help";
    if (!help && !known) {
      std::cerr << "boardsim: unknown " << (first.starts_with("-") ? "option " : "subcommand ") << sim::Printable(first)
                << "; expected a subcommand: boot, batch, locate, csr, diff, from-export, show-default, validate or help (see boardsim --help)\n";
      return kExitBadInput;
    }
    // `boardsim --help memory` asks for a topic as `boardsim help memory` does, and
    // `boardsim --help locate` for a subcommand's help as `boardsim locate --help` does.
    if (help && argc >= 3 && argv[2][0] != '-') {
      const std::string second = argv[2];
      std::vector<char*> rerouted = {argv[0]};
      if (second == "boot" || second == "batch" || second == "locate" || second == "csr" || second == "diff" || second == "from-export" ||
          second == "show-default" || second == "validate" || second == "help") {
        rerouted.push_back(argv[2]);
        rerouted.push_back(argv[1]);
      } else {
        rerouted.push_back(const_cast<char*>("help"));
        rerouted.push_back(argv[2]);
      }
      for (int index = 3; index < argc; ++index) rerouted.push_back(argv[index]);
      return main(static_cast<int>(rerouted.size()), rerouted.data());
    }
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    std::cerr << "boardsim: " << sim::Printable(error.what()) << UnknownOptionAdvice(app, argc, argv) << "\n";
    return kExitBadInput;
  }

  const auto run = [&]() -> int {
    try {
      if (boot->parsed()) {
        if (boot_board && board_file) {
          std::cerr << "boardsim: boot: the board is given twice, as FILE and as --board; give one (see boardsim boot --help)\n";
          return kExitBadInput;
        }
        if (trace && !boot_outputs.export_dir) {
          std::cerr << "boardsim: boot: --trace writes every hardware access to trace.txt in the export; give --export DIR "
                       "too (see boardsim boot --help)\n";
          return kExitBadInput;
        }
        return Boot(boot_board ? boot_board : board_file, json_output, boot_outputs, trace, verbose);
      }
      if (locate->parsed()) return Locate(board_file, locate_json, locate_addresses, locate_html);
      if (diff->parsed()) return Diff(diff_a, diff_b, diff_json, diff_html);
      if (batch->parsed()) {
        if (shard_option->count() > 0) {
          batch_options.shard = boardsim::ParseShard(batch_shard);
          if (!batch_options.shard) {
            std::cerr << "boardsim: batch: --shard \"" << sim::Printable(batch_shard) << "\": expected K/N with 0 <= K < N, as 0/3\n";
            return kExitBadInput;
          }
        }
        return boardsim::RunBatch(batch_options);
      }
      if (from_export->parsed()) return FromExport(from_export_dir, from_export_output);
      if (csr->parsed()) {
        const std::optional<uint8_t> box = ParseBoxType(csr_box);
        if (!box) {
          std::cerr << "boardsim: csr: --box \"" << sim::Printable(csr_box) << "\": expected a number 0 to 255 or a box type "
                    << "name such as BOX_IIO_PCIE (see boardsim csr --help)\n";
          return kExitBadInput;
        }
        csr_query.box = *box;
        return Csr(board_file, csr_json, csr_query);
      }
      if (help->parsed()) {
        if (help_topic.empty()) {
          std::cout << CommandsAndTopics(app);
          return kExitBootRan;
        }
        const boardsim::HelpTopic* topic = boardsim::FindHelpTopic(help_topic);
        if (topic == nullptr) {
          std::cerr << "boardsim: help: no topic \"" << sim::Printable(help_topic) << "\"; expected one of: " << TopicNames()
                    << " (or boardsim SUBCOMMAND --help)\n";
          return kExitBadInput;
        }
        std::cout << topic->text;
        return kExitBootRan;
      }
      if (app.got_subcommand("show-default")) {
        std::cout << sim::DefaultBoardJson();
        return kExitBootRan;
      }
      if (validate->parsed()) {
        const sim::BoardDescription board = sim::LoadBoardFile(validate_file);
        sim::Machine machine;
        sim::ConfigureMachine(machine, board);  // what only building the machine can find, overlaps among them
        std::cout << sim::Printable(validate_file) << ": valid board description \"" << sim::Printable(board.name) << "\"\n";
        return kExitBootRan;
      }
    } catch (const sim::BoardError& error) {
      std::cerr << "boardsim: " << error.what() << "\n";
      return kExitBadInput;
    } catch (const sim::ExportError& error) {
      std::cerr << "boardsim: " << error.what() << "\n";
      return kExitBadInput;
    } catch (const std::exception& error) {
      std::cerr << "boardsim: internal error, a bug in boardsim (please report it with the board used): "
                << sim::Printable(error.what()) << "\n";
      return diff->parsed() ? kExitDiffInternalError : kExitSimulatorErrors;
    } catch (...) {
      std::cerr << "boardsim: internal error, a bug in boardsim (please report it with the board used)\n";
      return diff->parsed() ? kExitDiffInternalError : kExitSimulatorErrors;
    }
    return kExitBadInput;
  };
  const int status = run();
  // Output that never reached its reader is no result: a full disk or a closed descriptor fails
  // the command rather than let a script take an empty report for a boot that ran.
  errno = 0;
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "boardsim: cannot write to standard output" << (errno != 0 ? std::string(": ") + std::strerror(errno) : "") << "\n";
    return diff->parsed() ? kExitDiffInternalError : kExitSimulatorErrors;
  }
  return status;
}
