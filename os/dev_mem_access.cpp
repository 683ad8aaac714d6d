/*
 * Gives the tool physical memory through a device file and the SMI command port through port
 * output, with a lock file shared between processes. Open acquires everything up front and throws
 * ClientError on failure, so a DevMemAccess that exists has both descriptors open. A request then
 * takes the lock from LockMailbox, permits a range and writes; Write checks writable_ before it
 * touches the device. The FileLock handed out borrows lock_fd_, so it must be destroyed before the
 * DevMemAccess.
 */
#include "dev_mem_access.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "ebda_tables.h"
#include "util/printable.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif

namespace os {
namespace {

using sim::Printable;

std::string HexAddress(uint64_t address) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(address));
  return text;
}

// Port access is granted once, at open, so that a tool that cannot raise the SMI fails before it
// has written anything.
void GainPortAccess(uint16_t port) {
#if defined(__x86_64__) || defined(__i386__)
  // ioperm changes the permissions of the calling thread only, so OutPort has to run on the thread
  // that called Open.
  if (ioperm(port, 1, 1) != 0) {
    throw ClientError("cannot get access to I/O port " + HexAddress(port) + ": " + std::strerror(errno));
  }
#else
  throw ClientError("raising an SMI through port " + HexAddress(port) + " needs an x86 processor");
#endif
}

void OutPort(uint16_t port, uint8_t value) {
#if defined(__x86_64__) || defined(__i386__)
  outb(value, port);
#else
  (void)port;
  (void)value;
#endif
}

// The lock lives in a directory of this user's alone: in one others may write to, another user could
// hold the lock for ever or put a file of theirs where it goes.
int OpenLockFile(const std::string& directory, const std::string& file) {
  if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    throw ClientError("cannot create the lock directory " + Printable(directory) + ": " + std::strerror(errno));
  }
  // An existing directory passed the mkdir above, so its type, owner and mode are checked here.
  // lstat does not follow a symbolic link, which therefore fails S_ISDIR.
  struct stat status {};
  if (lstat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid() ||
      (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    throw ClientError("the lock directory " + Printable(directory) +
                      " is not a directory that only this user owns and may write; expected it so (mode 0700)");
  }
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw ClientError("cannot open the lock file " + Printable(file) + ": " + std::strerror(errno));
  return fd;
}

}  // namespace

std::unique_ptr<DevMemAccess> DevMemAccess::Open(Options options) {
  const uid_t uid = options.effective_uid ? options.effective_uid() : geteuid();
  if (uid != 0) {
    throw ClientError("must run as root: reading " + Printable(options.device) + " and raising an SMI through port 0xB2 need it");
  }
  // A caller's own out_port replaces the ioperm call as well as outb; the root check above still
  // applies.
  if (!options.out_port) {
    GainPortAccess(SMI_COMMAND_PORT);
    options.out_port = OutPort;
  }
  const std::string lock_file = options.lock_directory + "/mailbox.lock";
  const int lock_fd = OpenLockFile(options.lock_directory, lock_file);
  const int fd = open(options.device.c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
  if (fd < 0) {
    // close may change errno, so the reason open failed is saved first.
    const int error = errno;
    close(lock_fd);
    throw ClientError("cannot open " + Printable(options.device) + ": " + std::strerror(error));
  }
  return std::unique_ptr<DevMemAccess>(new DevMemAccess(fd, lock_fd, lock_file, std::move(options)));
}

DevMemAccess::~DevMemAccess() {
  close(fd_);
  close(lock_fd_);
}

namespace {

// An exclusive flock on the lock file's open description, given up when the request is done.
class FileLock : public MailboxLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  // The descriptor stays open for the next request, so the lock has to be released explicitly.
  ~FileLock() override { flock(fd_, LOCK_UN); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

}  // namespace

// Polls every 5 ms, because a blocking flock could not observe the deadline. The deadline is
// tested only after a failed attempt, so even a lock_wait of 0 tries once. The lock belongs to the
// open description: a second call on the same object succeeds at once, and whichever FileLock dies
// first unlocks for both. Hold one at a time.
std::unique_ptr<MailboxLock> DevMemAccess::LockMailbox() {
  // A client that holds the block for seconds has hung: waiting for ever would hang this one too.
  const auto deadline = std::chrono::steady_clock::now() + options_.lock_wait;
  while (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      throw ClientError("cannot lock " + Printable(lock_file_) + ": " + std::strerror(errno));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      throw ClientError("another client has held the translation block (" + Printable(lock_file_) + ") for more than " +
                        std::to_string(options_.lock_wait.count()) + " ms; expected it to finish its request");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::make_unique<FileLock>(lock_fd_);
}

void DevMemAccess::ReadBytes(uint64_t address, std::span<uint8_t> bytes) {
  const ssize_t got = pread(fd_, bytes.data(), bytes.size(), static_cast<off_t>(address));
  if (got != static_cast<ssize_t>(bytes.size())) {
    // A short read fails too, but sets no errno, so the system's reason is added only when pread
    // returned a negative value.
    throw ClientError("cannot read " + std::to_string(bytes.size()) + " bytes at physical address " + HexAddress(address) +
                      " from " + Printable(options_.device) + (got < 0 ? std::string(": ") + std::strerror(errno) : ""));
  }
}

uint64_t DevMemAccess::Read(uint64_t address, unsigned width) {
  // pread fills only the first width bytes. On a little-endian processor these are the low ones,
  // and the zero start keeps the rest clear.
  uint64_t value = 0;
  const ssize_t got = pread(fd_, &value, width, static_cast<off_t>(address));
  if (got != static_cast<ssize_t>(width)) {
    throw ClientError("cannot read " + std::to_string(width) + " bytes at physical address " + HexAddress(address) +
                      " from " + Printable(options_.device) + (got < 0 ? std::string(": ") + std::strerror(errno) : ""));
  }
  return value;
}

void DevMemAccess::Write(uint64_t address, unsigned width, uint64_t value) {
  // The check comes before pwrite, so an address outside the permitted range never reaches the
  // device.
  writable_.Check(address, width);
  if (pwrite(fd_, &value, width, static_cast<off_t>(address)) != static_cast<ssize_t>(width)) {
    throw ClientError("cannot write physical address " + HexAddress(address) + " through " + Printable(options_.device) + ": " +
                      std::strerror(errno));
  }
}

// writable_ covers memory only. The default OutPort has been granted SMI_COMMAND_PORT and no other
// port.
void DevMemAccess::WritePort8(uint16_t port, uint8_t value) { options_.out_port(port, value); }

}  // namespace os
