#include "peers/external_bmc.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "peers/bmc_model.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// The socket address of a numeric IPv4 or IPv6 host; false for anything else.
bool SocketAddress(const ExternalBmcAddress& address, sockaddr_storage& storage, socklen_t& length) {
  std::memset(&storage, 0, sizeof storage);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  if (inet_pton(AF_INET, address.host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(address.port);
    length = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET6, address.host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(address.port);
    length = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

}  // namespace

bool IsNumericAddress(const std::string& host) {
  sockaddr_storage storage;
  socklen_t length = 0;
  return SocketAddress({host, 0}, storage, length);
}

std::string FormatAddress(const ExternalBmcAddress& address) {
  const bool v6 = address.host.find(':') != std::string::npos;
  return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

std::variant<std::unique_ptr<ExternalBmc>, std::string> ExternalBmc::Connect(const ExternalBmcAddress& address,
                                                                               std::chrono::milliseconds timeout) {
  sockaddr_storage storage;
  socklen_t length = 0;
  if (!SocketAddress(address, storage, length)) return "\"" + address.host + "\" is not a numeric IP address";
  const int socket = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket < 0) return std::string("cannot open a socket: ") + std::strerror(errno);
  if (::connect(socket, reinterpret_cast<sockaddr*>(&storage), length) != 0 && errno != EINPROGRESS) {
    const std::string reason = std::strerror(errno);
    ::close(socket);
    return "cannot connect to " + FormatAddress(address) + ": " + reason;
  }
  pollfd waiting{socket, POLLOUT, 0};
  int error = 0;
  socklen_t error_length = sizeof error;
  if (::poll(&waiting, 1, static_cast<int>(timeout.count())) != 1 ||
      ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &error_length) != 0 || error != 0) {
    ::close(socket);
    return "cannot connect to " + FormatAddress(address) + ": " +
           (error != 0 ? std::strerror(error) : std::string("no answer in time"));
  }
  return std::unique_ptr<ExternalBmc>(new ExternalBmc(socket, address, timeout));
}

ExternalBmc::~ExternalBmc() { ::close(socket_); }

std::variant<BmcResponse, std::string> ExternalBmc::Exchange(uint8_t netfn, uint8_t lun, uint8_t command,
                                                             std::span<const uint8_t> data) {
  // Sequence numbers tell a late answer to an earlier request from this one's.
  sequence_ = static_cast<uint8_t>(sequence_ + 1);
  const std::vector<uint8_t> request = vm_serial::EncodeRequest(sequence_, netfn, lun, command, data);
  const Clock::time_point deadline = Clock::now() + timeout_;
  size_t sent = 0;
  while (sent < request.size()) {
    pollfd writable{socket_, POLLOUT, 0};
    if (::poll(&writable, 1, MillisecondsLeft(deadline)) != 1) return "the BMC at " + FormatAddress(address_) + " took no request";
    const ssize_t written = ::send(socket_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (written < 0 && errno != EAGAIN && errno != EINTR) {
      return "sending to the BMC at " + FormatAddress(address_) + " failed: " + std::strerror(errno);
    }
    if (written > 0) sent += static_cast<size_t>(written);
  }
  while (true) {
    // The deadline holds whatever arrives: a BMC that keeps sending what is not this answer is as
    // good as one that sends nothing.
    if (Clock::now() >= deadline) {
      return "the BMC at " + FormatAddress(address_) + " did not answer within " + std::to_string(timeout_.count()) + " ms";
    }
    // What arrived after the last response is still to be read before anything new.
    while (!inbox_.empty()) {
      const uint8_t byte = inbox_.front();
      inbox_.pop_front();
      std::optional<vm_serial::Frame> frame = decoder_.Feed(byte);
      if (decoder_.Overflowed()) {
        return "the BMC at " + FormatAddress(address_) + " sent more than " + std::to_string(vm_serial::Decoder::kMaxFrame) +
               " bytes without a frame end";
      }
      if (!frame || frame->command) continue;
      const std::optional<vm_serial::Response> response = vm_serial::ParseResponse(frame->bytes);
      if (!response) return "the BMC at " + FormatAddress(address_) + " sent a message with a wrong checksum or too short";
      // An answer to an earlier request that timed out is not this one's.
      if (response->sequence != sequence_) continue;
      if (response->command != command || response->netfn != (netfn | 1)) {
        return "the BMC at " + FormatAddress(address_) + " answered another command";
      }
      return BmcResponse{response->completion, response->data};
    }
    pollfd readable{socket_, POLLIN, 0};
    if (::poll(&readable, 1, MillisecondsLeft(deadline)) != 1) {
      return "the BMC at " + FormatAddress(address_) + " did not answer within " + std::to_string(timeout_.count()) + " ms";
    }
    uint8_t buffer[512];
    const ssize_t received = ::recv(socket_, buffer, sizeof buffer, 0);
    if (received == 0) return "the BMC at " + FormatAddress(address_) + " closed the connection";
    if (received < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return "reading from the BMC at " + FormatAddress(address_) + " failed: " + std::strerror(errno);
    }
    inbox_.insert(inbox_.end(), buffer, buffer + received);
  }
}

}  // namespace sim
