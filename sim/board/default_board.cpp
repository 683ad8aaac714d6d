#include "board/default_board.h"

namespace sim {

const std::string& DefaultBoardJson() {
  static const std::string text = R"json({
  "name": "zephyr-2s-reference",
  "description": "Two-socket reference board: C620 PCH, onboard LAN behind 00:1c.0, BMC on KCS",
  "setup": {"size": 341, "bytes": {"17": 0, "301": 0}},
  "tokens": {
    "5": "0x80000000",
    "6": {"segment_table": [{"base": "0x80000000", "segment": 0, "start_bus": 0, "end_bus": 255}]},
    "7": "0xE0",
    "9": "00 17 3A 5D 74 8B FF 00",
    "10": "80 85 97 AE C5 DC FF 00",
    "122": "0x88888888",
    "127": "0x88888888",
    "128": "0x88888888"
  },
  "bmc": {"present": true, "item_0x51": {"confirm_after_reads": 1}, "i2c_write_failures": 0,
          "fail_every_command": false, "external": null},
  "boot": {"form_customization": "after-entry", "boot_protocols": ["before-boot"], "ready_to_boot_signals": 1}
}
)json";
  return text;
}

}  // namespace sim
