// trace.txt: the processor's accesses of a traced boot, each with the module function that made it
// and, for a configuration access, the function and register it reached.
#pragma once

#include <string>

#include "board/board_description.h"
#include "boot/boot_session.h"

namespace sim {

std::string TraceText(const BoardDescription& board, const BootResult& result);

}  // namespace sim
