#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include "peers/vm_serial_codec.h"

namespace sim {

struct BmcResponse;

// Where an external BMC simulator listens: a numeric IP address and a TCP port.
struct ExternalBmcAddress {
  std::string host;
  uint16_t port = 0;
};

std::string FormatAddress(const ExternalBmcAddress& address);
// Whether `host` is a numeric IPv4 or IPv6 address: a board names its BMC simulator, never a name
// to look up.
bool IsNumericAddress(const std::string& host);

// A connection to an external BMC simulator (OpenIPMI's ipmi_sim) over its VM serial interface: the
// board's firmware talks to that BMC instead of the built-in model. One request at a time; the
// BMC's control commands (version, attention) are read and left alone.
// A BMC simulator on the same machine answers in milliseconds; seconds mean it is gone.
inline constexpr std::chrono::milliseconds kExternalBmcTimeout{3000};

class ExternalBmc {
 public:
  // An error text when the connection cannot be made in time.
  static std::variant<std::unique_ptr<ExternalBmc>, std::string> Connect(const ExternalBmcAddress& address,
                                                                           std::chrono::milliseconds timeout);
  ~ExternalBmc();
  ExternalBmc(const ExternalBmc&) = delete;
  ExternalBmc& operator=(const ExternalBmc&) = delete;

  // Sends one request and waits for the response with its sequence number; an error text when the
  // BMC closes the connection, does not answer in time or answers with a broken frame.
  std::variant<BmcResponse, std::string> Exchange(uint8_t netfn, uint8_t lun, uint8_t command,
                                                  std::span<const uint8_t> data);

 private:
  ExternalBmc(int socket, ExternalBmcAddress address, std::chrono::milliseconds timeout)
      : socket_(socket), address_(std::move(address)), timeout_(timeout) {}

  int socket_;
  ExternalBmcAddress address_;
  std::chrono::milliseconds timeout_;
  uint8_t sequence_ = 0;
  vm_serial::Decoder decoder_;
  std::deque<uint8_t> inbox_;
};

}  // namespace sim
