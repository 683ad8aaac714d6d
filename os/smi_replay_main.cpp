// smi-replay: on the real board, places each case of the SMI mailbox corpus as a kernel would (the
// EBDA segment word and the translation block's bytes), raises SMI 0x18, and prints the block as
// the firmware left it; the EBDA is put back after each case. `smi-replay-simulated` prints the same
// for a simulated board, so the two outputs compare line for line. Run as root.
//
// Exit status: 0 every case ran or was skipped with its reason; 1 the machine could not be asked;
// 2 usage.
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "dev_mem_access.h"
#include "dimm_locate_client.h"
#include "locate_output.h"
#include "smi_mailbox_replay.h"

namespace {

// The run's hostile process: takes no lock and writes its own address into the block's
// RequestAddress, as fast as it can, for the time given; prints how often it wrote.
int OverwriteRequest(uint64_t value, double seconds) {
  auto access = os::DevMemAccess::Open({});
  os::DimmLocateClient client(*access);
  const uint64_t request = client.FindBlock() + 8;
  access->PermitWrites(request, 8);
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  unsigned long writes = 0;
  while (std::chrono::steady_clock::now() < until) {
    access->Write64(request, value);
    ++writes;
  }
  std::cout << writes << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files(argv + 1, argv + argc);
  if (files.size() == 3 && files[0] == "--overwrite-request") {
    const std::optional<uint64_t> value = os::ParseAddress(files[1]);
    try {
      return value ? OverwriteRequest(*value, std::stod(files[2])) : 2;
    } catch (const std::exception& error) {
      std::cerr << "smi-replay: " << error.what() << "\n";
      return 1;
    }
  }
  // A client that ignores the other clients' lock, as a hostile or careless one would: the run's
  // race against dimm-locate.
  const bool ignore_lock = !files.empty() && files[0] == "--ignore-lock";
  if (ignore_lock) files.erase(files.begin());
  if (files.empty() || files[0] == "--help" || files[0] == "-h") {
    std::cerr << "usage: smi-replay [--ignore-lock] CASE_FILE...\n"
                 "       smi-replay --overwrite-request ADDRESS SECONDS\n"
                 "  Places each SMI mailbox case (the fuzz corpus's format) through /dev/mem, raises SMI 0x18 and\n"
                 "  prints the translation block afterwards, one line a case. --ignore-lock does not take the\n"
                 "  mailbox lock other clients take. --overwrite-request writes ADDRESS into the block's\n"
                 "  RequestAddress, taking no lock, as often as it can for SECONDS, and prints how often.\n";
    return files.empty() ? 2 : 0;
  }
  try {
    auto access = os::DevMemAccess::Open({});
    const auto lock = ignore_lock ? nullptr : access->LockMailbox();
    for (const std::string& line : os::ReplaySmiMailboxFiles(*access, files)) std::cout << line << "\n";
  } catch (const os::ClientError& error) {
    std::cerr << "smi-replay: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
