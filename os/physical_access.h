#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace os {

// A tool's failure that it reports to its user and exits on: no root, no /dev/mem, no block found.
class ClientError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What an operating-system tool reaches of the machine it runs on: physical memory and I/O ports.
// One backend is the simulated board; the other is Linux's /dev/mem with port access.
class PhysicalAccess {
 public:
  virtual ~PhysicalAccess() = default;
  virtual uint8_t Read8(uint64_t address) = 0;
  virtual uint16_t Read16(uint64_t address) = 0;
  virtual uint32_t Read32(uint64_t address) = 0;
  virtual uint64_t Read64(uint64_t address) = 0;
  // Bytes in order; a backend may read them in one go where its memory is plain RAM.
  virtual void ReadBytes(uint64_t address, std::span<uint8_t> bytes) {
    for (size_t index = 0; index < bytes.size(); ++index) bytes[index] = Read8(address + index);
  }
  virtual void Write32(uint64_t address, uint32_t value) = 0;
  virtual void Write64(uint64_t address, uint64_t value) = 0;
  virtual void WritePort8(uint16_t port, uint8_t value) = 0;
  // Says which bytes the tool means to write, once it has found them; a backend that writes real
  // memory refuses every write outside them.
  virtual void PermitWrites(uint64_t base, uint64_t length) = 0;
};

}  // namespace os
