#pragma once

#include <string>
#include <vector>

#include "physical_access.h"

namespace os {

// Runs every SMI mailbox case file given (the fuzz corpus's format) on the machine behind `access`,
// the block's offset taken from where the firmware put it, and returns one formatted line a case,
// in the order given. Throws ClientError when the block cannot be found or a file cannot be read.
std::vector<std::string> ReplaySmiMailboxFiles(PhysicalAccess& access, const std::vector<std::string>& files);

}  // namespace os
