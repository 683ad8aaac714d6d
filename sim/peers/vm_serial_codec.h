#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sim {

// OpenIPMI's "VM" serial codec, the byte stream between a virtual machine's BMC interface and
// ipmi_sim (QEMU's external BMC speaks it too). An IPMI message is its bytes followed by 0xA0; a
// control command (version, attention, power control) is its bytes followed by 0xA1. 0xA0, 0xA1 and
// 0xAA inside either are sent as 0xAA and the byte with bit 4 set. A request is
//   sequence, netfn << 2 | lun, command, data..., checksum
// and its response is
//   sequence, (netfn | 1) << 2 | lun, command, completion code, data..., checksum
// where the checksum makes the bytes before it sum to 0 modulo 256.
namespace vm_serial {

constexpr uint8_t kMessageEnd = 0xA0;
constexpr uint8_t kCommandEnd = 0xA1;
constexpr uint8_t kEscape = 0xAA;
constexpr uint8_t kEscapeBit = 0x10;

// The framed, escaped bytes of one request.
std::vector<uint8_t> EncodeRequest(uint8_t sequence, uint8_t netfn, uint8_t lun, uint8_t command,
                                   std::span<const uint8_t> data);

struct Response {
  uint8_t sequence;
  uint8_t netfn;  // the response's own, odd netfn
  uint8_t lun;
  uint8_t command;
  uint8_t completion;
  std::vector<uint8_t> data;
};

// What one complete frame holds.
struct Frame {
  bool command = false;            // a control command from the BMC, not a message
  std::vector<uint8_t> bytes;      // unescaped, without the end character
};

// Splits the incoming stream into frames, whatever pieces it arrives in.
class Decoder {
 public:
  // The longest frame a BMC sends: a response's five bytes around at most 255 data bytes, with room
  // to spare. Bytes past it without an end are no frame at all.
  static constexpr size_t kMaxFrame = 512;

  // Takes one byte; a frame is returned when this byte ends it.
  std::optional<Frame> Feed(uint8_t byte);
  // Whether more than kMaxFrame bytes arrived without an end; what came after is dropped.
  bool Overflowed() const { return overflowed_; }
  // Whether an escape character is waiting for the byte it escapes, or a frame is half-received.
  bool Partial() const { return escaped_ || !pending_.empty(); }

 private:
  std::vector<uint8_t> pending_;
  bool escaped_ = false;
  bool overflowed_ = false;
};

// A message frame as a response, or nothing when it is too short or its checksum is wrong.
std::optional<Response> ParseResponse(std::span<const uint8_t> frame);

}  // namespace vm_serial
}  // namespace sim
