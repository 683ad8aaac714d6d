// The connection to an external BMC against a BMC that misbehaves on the wire: the deadline and the
// frame size hold whatever it sends.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "peers/bmc_model.h"
#include "peers/external_bmc.h"
#include "peers/vm_serial_codec.h"

namespace sim::testing {
namespace {

using ::testing::HasSubstr;

// A listener on a free loopback port whose one client gets `chunk` over and over until the client
// goes away or the test ends.
class FloodingBmc {
 public:
  explicit FloodingBmc(std::vector<uint8_t> chunk) : chunk_(std::move(chunk)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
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

}  // namespace
}  // namespace sim::testing
