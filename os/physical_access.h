#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

namespace os {

// A tool's failure that it reports to its user and exits on: no root, no /dev/mem, no block found.
class ClientError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The bytes a tool has said it means to write, once it has found them; every write outside them is
// refused. Nothing is writable until something is permitted.
class WriteWindow {
 public:
  void Permit(uint64_t base, uint64_t length) {
    base_ = base;
    length_ = length;
  }
  // Throws ClientError for a write that is not wholly inside the window.
  void Check(uint64_t address, unsigned width) const {
    if (address < base_ || address - base_ > length_ || width > length_ - (address - base_)) {
      char text[24];
      std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(address));
      throw ClientError(std::string("refusing to write physical address ") + text + " outside the translation block");
    }
  }

 private:
  uint64_t base_ = 0;
  uint64_t length_ = 0;
};

// Held for the whole of one request: the translation block is one mailbox that every client on the
// machine shares, so a second client waits until the first has read its answer.
class MailboxLock {
 public:
  virtual ~MailboxLock() = default;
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
  virtual void Write8(uint64_t address, uint8_t value) = 0;
  virtual void Write16(uint64_t address, uint16_t value) = 0;
  virtual void Write32(uint64_t address, uint32_t value) = 0;
  virtual void Write64(uint64_t address, uint64_t value) = 0;
  virtual void WritePort8(uint16_t port, uint8_t value) = 0;
  // Says which bytes the tool means to write, once it has found them; a backend that writes real
  // memory refuses every write outside them.
  virtual void PermitWrites(uint64_t base, uint64_t length) = 0;
  // Waits until no other client is using the translation block, and keeps them out while the
  // returned lock lives.
  virtual std::unique_ptr<MailboxLock> LockMailbox() = 0;
};

}  // namespace os
