#include "dev_mem_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif

namespace os {
namespace {

std::string HexAddress(uint64_t address) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(address));
  return text;
}

void OutPortWithIoperm(uint16_t port, uint8_t value) {
#if defined(__x86_64__) || defined(__i386__)
  if (ioperm(port, 1, 1) != 0) {
    throw ClientError("cannot get access to I/O port " + HexAddress(port) + ": " + std::strerror(errno));
  }
  outb(value, port);
#else
  (void)value;
  throw ClientError("raising an SMI through port " + HexAddress(port) + " needs an x86 processor");
#endif
}

}  // namespace

std::unique_ptr<DevMemAccess> DevMemAccess::Open(Options options) {
  const uid_t uid = options.effective_uid ? options.effective_uid() : geteuid();
  if (uid != 0) {
    throw ClientError("must run as root: reading " + options.device + " and raising an SMI through port 0xB2 need it");
  }
  const int fd = open(options.device.c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
  if (fd < 0) throw ClientError("cannot open " + options.device + ": " + std::strerror(errno));
  if (!options.out_port) options.out_port = OutPortWithIoperm;
  return std::unique_ptr<DevMemAccess>(new DevMemAccess(fd, std::move(options)));
}

DevMemAccess::~DevMemAccess() { close(fd_); }

uint64_t DevMemAccess::Read(uint64_t address, unsigned width) {
  uint64_t value = 0;
  const ssize_t got = pread(fd_, &value, width, static_cast<off_t>(address));
  if (got != static_cast<ssize_t>(width)) {
    throw ClientError("cannot read " + std::to_string(width) + " bytes at physical address " + HexAddress(address) +
                      " from " + options_.device + (got < 0 ? std::string(": ") + std::strerror(errno) : ""));
  }
  return value;
}

void DevMemAccess::PermitWrites(uint64_t base, uint64_t length) {
  writable_base_ = base;
  writable_length_ = length;
}

void DevMemAccess::Write(uint64_t address, unsigned width, uint64_t value) {
  if (address < writable_base_ || address - writable_base_ > writable_length_ ||
      width > writable_length_ - (address - writable_base_)) {
    throw ClientError("refusing to write physical address " + HexAddress(address) + " outside the translation block");
  }
  if (pwrite(fd_, &value, width, static_cast<off_t>(address)) != static_cast<ssize_t>(width)) {
    throw ClientError("cannot write physical address " + HexAddress(address) + " through " + options_.device + ": " +
                      std::strerror(errno));
  }
}

void DevMemAccess::WritePort8(uint16_t port, uint8_t value) { options_.out_port(port, value); }

}  // namespace os
