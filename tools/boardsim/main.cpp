// boardsim: boots a board description through the board's firmware modules on the simulated board
// and shows what the firmware did.
//
// Exit status: 0 the boot ran (a firmware halt is part of the report); 1 the simulator caught the
// firmware misusing the platform (listed under "simulator errors"), or an internal error of boardsim
// itself; 2 bad input or usage.
#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>
#include <string>

#include "board/board_parser.h"
#include "board/default_board.h"
#include "board/machine_builder.h"
#include "boot/boot_report.h"
#include "boot/exports.h"
#include "boot/text_report.h"

namespace {

constexpr int kExitBootRan = 0;
constexpr int kExitSimulatorErrors = 1;
constexpr int kExitBadInput = 2;

sim::BoardDescription LoadBoard(const std::optional<std::string>& board_file) {
  if (!board_file) return sim::ParseBoardText(sim::DefaultBoardJson(), sim::kDefaultBoardSource);
  return sim::LoadBoardFile(*board_file);
}

int Boot(const std::optional<std::string>& board_file, bool json_output, const std::optional<std::string>& export_dir,
         bool trace) {
  const sim::BoardDescription board = LoadBoard(board_file);
  if (export_dir) sim::PrepareExportDirectory(*export_dir);
  sim::BootResult result = sim::RunBoot(board, {.trace = trace});
  const nlohmann::json report = sim::BuildBootReport(board, result);
  if (export_dir) sim::WriteExports(*export_dir, report, result);
  if (json_output) {
    std::cout << report.dump(2) << "\n";
  } else {
    std::cout << sim::RenderTextReport(report);
  }
  return report["simulator_errors"].empty() ? kExitBootRan : kExitSimulatorErrors;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"boardsim: boot a board description through the board's firmware on the simulated board"};
  app.require_subcommand(1);

  std::optional<std::string> board_file;
  std::optional<std::string> export_dir;
  bool json_output = false;
  bool trace = false;
  CLI::App* boot = app.add_subcommand("boot", "boot a board and print the boot report");
  boot->add_option("--board", board_file, "board description (JSON); the built-in default board without it");
  boot->add_flag("--json", json_output, "print the report as JSON");
  boot->add_option("--export", export_dir, "write report.json, bmc.log (and trace.txt) into this directory");
  boot->add_flag("--trace", trace, "record every hardware access (exported as trace.txt)");

  app.add_subcommand("show-default", "print the built-in default board description");

  std::string validate_file;
  CLI::App* validate = app.add_subcommand("validate", "check a board description and report its first error");
  validate->add_option("FILE", validate_file, "board description (JSON)")->required();

  // Name what was not understood before CLI11 complains that no subcommand was given.
  if (argc > 1) {
    const std::string first = argv[1];
    const bool help = first == "-h" || first == "--help";
    const bool known = first == "boot" || first == "show-default" || first == "validate";
    if (!help && !known) {
      std::cerr << "boardsim: unknown " << (first.starts_with("-") ? "option " : "subcommand ") << first
                << "; expected a subcommand: boot, show-default or validate (see boardsim --help)\n";
      return kExitBadInput;
    }
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    std::cerr << "boardsim: " << error.what() << " (see boardsim --help)\n";
    return kExitBadInput;
  }

  try {
    if (boot->parsed()) return Boot(board_file, json_output, export_dir, trace);
    if (app.got_subcommand("show-default")) {
      std::cout << sim::DefaultBoardJson();
      return kExitBootRan;
    }
    if (validate->parsed()) {
      const sim::BoardDescription board = sim::LoadBoardFile(validate_file);
      sim::Machine machine;
      sim::ConfigureMachine(machine, board);  // what only building the machine can find, overlaps among them
      std::cout << validate_file << ": valid board description \"" << board.name << "\"\n";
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
              << error.what() << "\n";
    return kExitSimulatorErrors;
  } catch (...) {
    std::cerr << "boardsim: internal error, a bug in boardsim (please report it with the board used)\n";
    return kExitSimulatorErrors;
  }
  return kExitBadInput;
}
