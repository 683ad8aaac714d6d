// Board descriptions come from users: any text must give a board or a BoardError, nothing else.
#include <exception>
#include <string>

#include "board/board_parser.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    // Capture files a description names are looked for in a folder that does not exist.
    sim::ParseBoardText(text, "fuzzed.json", "/nonexistent/fuzzed-board");
  } catch (const sim::BoardError&) {
  } catch (const std::exception& error) {
    fuzz::PropertyBroken("board description", std::string("escaped as another error: ") + error.what());
  }
  return 0;
}
