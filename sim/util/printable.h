#pragma once

#include <string>

namespace sim {

// A name the user gave (a file, a path inside a board) as a message may show it: control characters
// and every byte beyond ASCII escaped as \xNN, so that no name can forge or break a line of output
// or send a terminal a control sequence.
std::string Printable(const std::string& text);

}  // namespace sim
