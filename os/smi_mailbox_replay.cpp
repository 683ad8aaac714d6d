#include "smi_mailbox_replay.h"

#include <fstream>
#include <iterator>

#include "dimm_locate_client.h"
#include "ebda_tables.h"
#include "smi_mailbox_case.h"

namespace os {

std::vector<std::string> ReplaySmiMailboxFiles(PhysicalAccess& access, const std::vector<std::string>& files) {
  DimmLocateClient client(access);
  const uint64_t block = client.FindBlock();
  const uint32_t offset = static_cast<uint32_t>(block - uint64_t{access.Read16(EBDA_SEGMENT_ADDRESS)} * 16);
  std::vector<std::string> lines;
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ClientError("cannot read the case " + file);
    const std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string name = file.substr(file.find_last_of('/') + 1);
    const SmiMailboxCase test_case = ParseSmiMailboxInput(input);
    lines.push_back(FormatSmiMailboxOutcome(name, test_case, RunSmiMailboxCase(access, test_case, offset)));
  }
  return lines;
}

}  // namespace os
