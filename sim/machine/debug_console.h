#pragma once

#include <cstdint>
#include <string>

#include "machine/io_port_space.h"

namespace sim {

// The board's debug output port: each byte written is one character of a console nobody reads
// during the boot. Firmware leaves its last words there before it halts.
class DebugConsole : public IoDevice {
 public:
  static constexpr uint16_t kPort = 0x402;

  uint32_t Read(uint16_t, unsigned width) override { return width == 4 ? 0xFFFFFFFF : (1u << (8 * width)) - 1; }
  void Write(uint16_t, unsigned width, uint32_t value) override {
    for (unsigned index = 0; index < width; ++index) text_ += static_cast<char>(value >> (8 * index));
  }

  const std::string& Text() const { return text_; }
  // What was written since the last call, for a halt's message.
  std::string TakeUnread() {
    std::string unread = text_.substr(read_);
    read_ = text_.size();
    return unread;
  }

 private:
  std::string text_;
  size_t read_ = 0;
};

}  // namespace sim
