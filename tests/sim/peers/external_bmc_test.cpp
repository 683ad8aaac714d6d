// The connection to an external BMC against a BMC that misbehaves on the wire: the deadline and the
// frame size hold whatever it sends; and a whole boot against one whose answers do not fit the
// firmware's buffers.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "board/board_parser.h"
#include "boot/boot_session.h"
#include "machine.h"
#include "peers/bmc_model.h"
#include "peers/external_bmc.h"
#include "peers/vm_serial_codec.h"

namespace sim::testing {
namespace {

using ::testing::HasSubstr;

// A socket listening on a free loopback port, and the port.
int ListenOnLoopback(uint16_t& port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(listener, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return listener;
}

// A listener on a free loopback port whose one client gets `chunk` over and over until the client
// goes away or the test ends.
class FloodingBmc {
 public:
  explicit FloodingBmc(std::vector<uint8_t> chunk) : chunk_(std::move(chunk)) {
    listener_ = ListenOnLoopback(port_);
    sender_ = std::thread([this] {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      while (!stop_ && ::send(client, chunk_.data(), chunk_.size(), MSG_NOSIGNAL) > 0) {
      }
      ::close(client);
    });
  }
  ~FloodingBmc() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    sender_.join();
    ::close(listener_);
  }
  ExternalBmcAddress Address() const { return {"127.0.0.1", port_}; }

 private:
  std::vector<uint8_t> chunk_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread sender_;
};

TEST(ExternalBmc, AFloodNeverHoldsTheExchangePastItsDeadlineNorGrowsAFrameWithoutBound) {
  // A response frame for sequence 0x7F, never the one asked for, sent for ever.
  std::vector<uint8_t> others = {0x7F, 0x1C, 0x01, 0x00};
  uint8_t sum = 0;
  for (uint8_t byte : others) sum = static_cast<uint8_t>(sum + byte);
  others.push_back(static_cast<uint8_t>(0x100 - sum));
  others.push_back(vm_serial::kMessageEnd);
  struct Case {
    const char* name;
    std::vector<uint8_t> chunk;
    const char* error;
  };
  const Case cases[] = {
      {"bytes without a frame end", std::vector<uint8_t>(4096, 0x11), "without a frame end"},
      {"complete frames that answer another request", others, "did not answer within 300 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FloodingBmc bmc(c.chunk);
    auto connected = ExternalBmc::Connect(bmc.Address(), std::chrono::milliseconds(300));
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ExternalBmc>>(connected));
    const std::vector<uint8_t> none;
    auto answer = std::get<std::unique_ptr<ExternalBmc>>(connected)->Exchange(0x06, 0, 0x01, none);
    ASSERT_TRUE(std::holds_alternative<std::string>(answer));
    EXPECT_THAT(std::get<std::string>(answer), HasSubstr(c.error));
  }
}

// A BMC on a free loopback port that answers every request of its one client with completion code
// 0 and `data_bytes` bytes of data, well framed.
class OverlongAnswerBmc {
 public:
  explicit OverlongAnswerBmc(size_t data_bytes) : data_(data_bytes, 0x01) {
    listener_ = ListenOnLoopback(port_);
    server_ = std::thread([this] { Serve(); });
  }
  ~OverlongAnswerBmc() {
    ::shutdown(listener_, SHUT_RDWR);
    server_.join();
    ::close(listener_);
  }
  uint16_t Port() const { return port_; }

 private:
  void Serve() {
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    vm_serial::Decoder decoder;
    uint8_t byte = 0;
    while (::recv(client, &byte, 1, 0) == 1) {
      const std::optional<vm_serial::Frame> frame = decoder.Feed(byte);
      if (!frame || frame->command || frame->bytes.size() < 4) continue;
      // A response is framed as a request would be, with the odd netfn and the completion code as
      // the first data byte.
      std::vector<uint8_t> body = {0x00};
      body.insert(body.end(), data_.begin(), data_.end());
      const uint8_t netfn = frame->bytes[1] >> 2, lun = frame->bytes[1] & 3;
      const std::vector<uint8_t> answer = vm_serial::EncodeRequest(frame->bytes[0], netfn | 1, lun, frame->bytes[2], body);
      if (::send(client, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size())) break;
    }
    ::close(client);
  }

  std::vector<uint8_t> data_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread server_;
};

// Every answer is longer than the 32-byte response buffers of both modules: none is delivered, no
// send offers more than the buffer, the I2C write is tried its five times, the item its sixteen
// passes, and the boot completes.
TEST(ExternalBmc, AnswersLongerThanTheFirmwaresBuffersAreRefusedThroughAWholeBoot) {
  for (size_t data_bytes : {33u, 251u}) {
    SCOPED_TRACE(data_bytes);
    OverlongAnswerBmc bmc(data_bytes);
    const BoardDescription board = ParseBoardText(
        R"({"name": "overlong", "bmc": {"external": {"host": "127.0.0.1", "port": )" + std::to_string(bmc.Port()) + "}}}",
        "overlong.json");
    BootOptions options;
    options.external_bmc = ConnectExternalBmc(board);
    const BootResult result = RunBoot(board, options);
    EXPECT_FALSE(result.halt.has_value());
    EXPECT_TRUE(result.machine->Errors().Entries().empty());
    size_t i2c_writes = 0, pei_item_messages = 0, dxe_messages = 0;
    for (const BmcMessage& message : result.machine->Bmc().Log()) {
      EXPECT_EQ(message.response_capacity, 32u);
      EXPECT_EQ(message.response.size(), data_bytes);
      if (message.phase == FirmwarePhase::Dxe) {
        ++dxe_messages;
      } else if (message.netfn == 0x06) {
        ++i2c_writes;
      } else if (message.data.size() == 5) {
        ++pei_item_messages;
      }
    }
    EXPECT_EQ(i2c_writes, 5u);
    // Sixteen item writes, none answered, from the notification and from each call of the board's
    // IIO hook.
    EXPECT_EQ(pei_item_messages % 16, 0u);
    EXPECT_GE(pei_item_messages, 32u);
    EXPECT_EQ(dxe_messages, 2u);
  }
}

}  // namespace
}  // namespace sim::testing
