// smi-replay-simulated: boots a board description in the simulator and replays SMI mailbox cases
// there exactly as smi-replay does on the real board, printing the same lines; the two outputs are
// held against each other.
//
// Exit status: 0 every case ran or was skipped; 1 the boot halted or the block was not found;
// 2 usage or a board that does not load.
#include <iostream>
#include <string>
#include <vector>

#include "board/board_parser.h"
#include "boot/boot_session.h"
#include "simulated_machine_access.h"
#include "smi_mailbox_replay.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: smi-replay-simulated BOARD.json CASE_FILE...\n";
    return 2;
  }
  const std::vector<std::string> files(argv + 2, argv + argc);
  sim::BoardDescription board;
  try {
    board = sim::LoadBoardFile(argv[1]);
  } catch (const std::exception& error) {
    std::cerr << "smi-replay-simulated: " << error.what() << "\n";
    return 2;
  }
  sim::BootResult result = sim::RunBoot(board, {});
  if (result.halt) {
    std::cerr << "smi-replay-simulated: the boot halted: " << result.halt->message << "\n";
    return 1;
  }
  try {
    os::SimulatedMachineAccess access(*result.machine);
    for (const std::string& line : os::ReplaySmiMailboxFiles(access, files)) std::cout << line << "\n";
  } catch (const os::ClientError& error) {
    std::cerr << "smi-replay-simulated: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
