// dimm-locate: on the real board, asks the firmware's DIMM locator which DIMM holds each physical
// address, through /dev/mem and software SMI 0x18. Run as root.
//
// Exit status: 0 every address was asked (a failed translation is an answer); 1 the locator could
// not be asked (not root, no /dev/mem, no block); 2 usage.
#include <cstring>
#include <iostream>
#include <vector>

#include "dev_mem_access.h"
#include "dimm_locate_client.h"
#include "locate_output.h"
#include "util/printable.h"

namespace {

constexpr const char* kUsage =
    "usage: dimm-locate [--json] ADDRESS...   or   dimm-locate --version\n"
    "  Prints, for each physical address (decimal or 0x hex), the DIMM that holds it and its board label,\n"
    "  or the firmware's failure status. Needs root: it reads /dev/mem and raises SMI 0x18 through port 0xB2.\n"
    "  Requests from several tools at once take turns through an exclusive lock in /run/dimm-locate (root's\n"
    "  alone); one that waits more than 10 s for another gives up.\n";

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  std::vector<uint64_t> addresses;
  for (int index = 1; index < argc; ++index) {
    const std::string argument = argv[index];
    if (argument == "--help" || argument == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (argument == "--version") {
      std::cout << "dimm-locate " << DIMM_LOCATE_VERSION << "\n";
      return 0;
    }
    if (argument == "--json") {
      json = true;
      continue;
    }
    const std::optional<uint64_t> address = os::ParseAddress(argument);
    if (!address) {
      std::cerr << "dimm-locate: \"" << sim::Printable(argument)
                << "\" is not an address; expected a decimal or 0x-prefixed hex number below 2^64\n"
                << kUsage;
      return 2;
    }
    addresses.push_back(*address);
  }
  if (addresses.empty()) {
    std::cerr << "dimm-locate: no address given\n" << kUsage;
    return 2;
  }
  try {
    auto access = os::DevMemAccess::Open({});
    os::DimmLocateClient client(*access);
    std::vector<os::LocateAnswer> answers;
    for (uint64_t address : addresses) answers.push_back(client.Locate(address));
    if (json) {
      std::cout << os::AnswersJson(answers).dump(2) << "\n";
    } else {
      for (const os::LocateAnswer& answer : answers) std::cout << os::FormatAnswerLine(answer) << "\n";
    }
  } catch (const os::ClientError& error) {
    std::cerr << "dimm-locate: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
