#pragma once

#include <string>

namespace sim {

// A name the user gave (a file, a path inside a board) as a message may show it: control characters
// and every byte beyond ASCII escaped as \xNN, so that no name can forge or break a line of output
// or send a terminal a control sequence.
std::string Printable(const std::string& text);

// Text for a JSON document that must tell apart names that are not UTF-8 (file names are bytes):
// valid UTF-8 as it is; otherwise every byte outside a valid sequence, and every backslash, escaped
// as in Printable, so that two such names never read alike.
std::string Utf8OrEscaped(const std::string& text);

}  // namespace sim
