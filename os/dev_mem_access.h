#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "physical_access.h"

namespace os {

// Physical memory through Linux's /dev/mem and the SMI command port through port I/O, for the tool
// that runs on the real board. It writes nothing until the tool has said which bytes it found to
// write, and refuses every write outside them: a wrong address in /dev/mem corrupts a live system.
class DevMemAccess : public PhysicalAccess {
 public:
  struct Options {
    std::string device = "/dev/mem";
    std::function<uid_t()> effective_uid;          // geteuid without it
    std::function<void(uint16_t, uint8_t)> out_port;  // ioperm and outb without it
    // Every client of the translation block on this machine locks a file in this directory for each
    // request. The directory is root's alone (created 0700), so that no other user can hold the lock
    // or stand a file of theirs in its place.
    std::string lock_directory = "/run/dimm-locate";
    // How long a request waits for another client's before it gives up.
    std::chrono::milliseconds lock_wait{10000};
  };

  // Throws ClientError when not running as root, when the device or the lock file cannot be opened
  // (or the lock directory is not root's alone), or when the SMI command port cannot be reached: all
  // checked before anything is read or written.
  static std::unique_ptr<DevMemAccess> Open(Options options);
  ~DevMemAccess() override;

  uint8_t Read8(uint64_t address) override { return static_cast<uint8_t>(Read(address, 1)); }
  uint16_t Read16(uint64_t address) override { return static_cast<uint16_t>(Read(address, 2)); }
  uint32_t Read32(uint64_t address) override { return static_cast<uint32_t>(Read(address, 4)); }
  uint64_t Read64(uint64_t address) override { return Read(address, 8); }
  void ReadBytes(uint64_t address, std::span<uint8_t> bytes) override;
  void Write8(uint64_t address, uint8_t value) override { Write(address, 1, value); }
  void Write16(uint64_t address, uint16_t value) override { Write(address, 2, value); }
  void Write32(uint64_t address, uint32_t value) override { Write(address, 4, value); }
  void Write64(uint64_t address, uint64_t value) override { Write(address, 8, value); }
  void WritePort8(uint16_t port, uint8_t value) override;
  void PermitWrites(uint64_t base, uint64_t length) override { writable_.Permit(base, length); }
  std::unique_ptr<MailboxLock> LockMailbox() override;

 private:
  DevMemAccess(int fd, int lock_fd, std::string lock_file, Options options)
      : fd_(fd), lock_fd_(lock_fd), lock_file_(std::move(lock_file)), options_(std::move(options)) {}
  uint64_t Read(uint64_t address, unsigned width);
  void Write(uint64_t address, unsigned width, uint64_t value);

  int fd_;
  int lock_fd_;
  std::string lock_file_;
  Options options_;
  WriteWindow writable_;
};

}  // namespace os
