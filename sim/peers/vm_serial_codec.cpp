/*
 * Frames and parses messages on a byte stream in which two end characters and an escape character
 * are reserved. A request gets its checksum, then escaping, then the message end. Received bytes
 * go the other way: Feed removes the escapes and hands over a frame at an end character, and
 * ParseResponse checks the sum and splits the fields.
 */
#include "peers/vm_serial_codec.h"

namespace sim::vm_serial {
namespace {

void PutEscaped(std::vector<uint8_t>& out, uint8_t byte) {
  if (byte == kMessageEnd || byte == kCommandEnd || byte == kEscape) {
    out.push_back(kEscape);
    out.push_back(static_cast<uint8_t>(byte | kEscapeBit));
  } else {
    out.push_back(byte);
  }
}

}  // namespace

std::vector<uint8_t> EncodeRequest(uint8_t sequence, uint8_t netfn, uint8_t lun, uint8_t command,
                                   std::span<const uint8_t> data) {
  // The network function takes the upper six bits: netfn 6 with lun 0 gives 0x18.
  std::vector<uint8_t> body = {sequence, static_cast<uint8_t>((netfn << 2) | (lun & 3)), command};
  body.insert(body.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (uint8_t byte : body) sum = static_cast<uint8_t>(sum + byte);
  body.push_back(static_cast<uint8_t>(-sum));
  std::vector<uint8_t> out;
  // The checksum was taken over unescaped bytes and is escaped like them, as it may equal a
  // reserved value.
  for (uint8_t byte : body) PutEscaped(out, byte);
  out.push_back(kMessageEnd);
  return out;
}

std::optional<Frame> Decoder::Feed(uint8_t byte) {
  if (byte == kMessageEnd || byte == kCommandEnd) {
    // An escape right before an end character escapes nothing: the frame is broken, and dropped
    // by the parser's checksum if it was a message.
    Frame frame{byte == kCommandEnd, std::move(pending_)};
    pending_.clear();
    escaped_ = false;
    return frame;
  }
  // Bytes beyond the limit are dropped; an end character is tested earlier and so still closes a
  // full frame.
  if (pending_.size() >= kMaxFrame) {
    overflowed_ = true;
    return std::nullopt;
  }
  if (escaped_) {
    pending_.push_back(static_cast<uint8_t>(byte & ~kEscapeBit));
    escaped_ = false;
  } else if (byte == kEscape) {
    escaped_ = true;
  } else {
    pending_.push_back(byte);
  }
  return std::nullopt;
}

std::optional<Response> ParseResponse(std::span<const uint8_t> frame) {
  // Sequence, netfn/lun, command, completion code and checksum at least.
  if (frame.size() < 5) return std::nullopt;
  uint8_t sum = 0;
  for (uint8_t byte : frame) sum = static_cast<uint8_t>(sum + byte);
  if (sum != 0) return std::nullopt;
  return Response{frame[0], static_cast<uint8_t>(frame[1] >> 2), static_cast<uint8_t>(frame[1] & 3), frame[2], frame[3],
                  std::vector<uint8_t>(frame.begin() + 4, frame.end() - 1)};
}

}  // namespace sim::vm_serial
