/*
 * Drives the DIMM-locating client against fake machines and checks how it finds the request block,
 * asks through it and reports the answer. The /dev/mem tests keep the low 1 MiB in a temporary
 * file: a test edits bytes in memory, saves them, opens the access on the file, and lets a
 * callback for the port write play the firmware by editing that same file. Comparing the file
 * before and after shows which bytes were touched. Other tests use a simulated machine for the
 * write bounds and a plain vector for counting scans, and the last ones check address parsing and
 * status text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "dev_mem_access.h"
#include "dimm_locate_client.h"
#include "locate_output.h"
#include "ebda_tables.h"
#include "simulated_machine_access.h"
#include "support/process.h"
#include "support/simulator_hygiene.h"

namespace {

using ::testing::HasSubstr;

constexpr uint64_t kSegment = 0x9FC0;
// A real-mode segment counts 16-byte units, so 0x9FC0 * 16 = 0x9FC00, and the block sits 0x40
// further on, at 0x9FC40.
constexpr uint64_t kBlock = kSegment * 16 + 0x40;

// A file standing in for /dev/mem: the low 1 MiB of a machine, with the segment word set.
class FakeMemory {
 public:
  // path_ is built from dir_, so dir_ must stay declared before it. The EBDA segment is a
  // little-endian word at 0x40E: 0x9FC0 is stored as 0xC0, then 0x9F.
  FakeMemory() : dir_("dev-mem"), path_(dir_.path() / "mem"), bytes_(0x100000, 0) {
    bytes_[0x40E] = kSegment & 0xFF;
    bytes_[0x40F] = kSegment >> 8;
  }
  // Copies the eight signature characters without a terminating NUL. Like every change to bytes_,
  // it reaches the file only through Save().
  void PlaceBlock() { std::memcpy(&bytes_[kBlock], TRANSLATION_REQUEST_SIGNATURE, 8); }
  void Save() { std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()); }
  // Reads the file back rather than returning bytes_, so it shows what the client and the fake
  // firmware wrote since Save(); bytes_ itself never sees those writes.
  std::vector<uint8_t> Load() const {
    std::vector<uint8_t> bytes(bytes_.size());
    std::ifstream(path_, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), bytes.size());
    return bytes;
  }
  // Reports uid 0 whoever runs the test, so the root check passes without root. Without a
  // callback, a port write fails the test, which suits cases that must stop before the SMI. The
  // 200 ms bounds the wait for the mailbox lock, keeping the held-lock test short.
  os::DevMemAccess::Options Options(std::function<void(uint16_t, uint8_t)> out_port = nullptr) const {
    return {path_.string(), [] { return uid_t{0}; },
            out_port ? out_port : [](uint16_t, uint8_t) { FAIL() << "no SMI expected"; }, lock_directory().string(),
            std::chrono::milliseconds(200)};
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path lock_directory() const { return dir_.path() / "lock"; }
  std::filesystem::path lock_path() const { return lock_directory() / "mailbox.lock"; }
  // Whether another client could take the mailbox lock now.
  bool LockIsFree() const {
    std::filesystem::create_directories(lock_directory());
    // Open() refuses a lock directory that others can write to, so the mode is set explicitly
    // instead of being left to the umask.
    std::filesystem::permissions(lock_directory(), std::filesystem::perms::owner_all);
    const int fd = open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    // flock belongs to the open file description, not to the process, so this freshly opened
    // descriptor conflicts with a lock the client holds in the same process. LOCK_NB makes a held
    // lock an immediate failure, and closing the descriptor gives back a lock that was taken.
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
  }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  sim::testing::TempDir dir_;
  std::filesystem::path path_;
  std::vector<uint8_t> bytes_;
};

// Turns a ClientError into its message, so a test can compare it, and a normal return into "no
// error". Any other exception passes through and fails the test.
std::string FailureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const os::ClientError& error) {
    return error.what();
  }
  return "no error";
}

TEST(DevMemAccess, RefusesToRunWithoutRootOrDevice) {
  FakeMemory memory;
  memory.Save();
  os::DevMemAccess::Options not_root = memory.Options();
  not_root.effective_uid = [] { return uid_t{1000}; };
  EXPECT_THAT(FailureOf([&] { os::DevMemAccess::Open(not_root); }), HasSubstr("must run as root"));

  os::DevMemAccess::Options no_device = memory.Options();
  no_device.device = "/nonexistent/mem";
  EXPECT_EQ(FailureOf([&] { os::DevMemAccess::Open(no_device); }),
            "cannot open /nonexistent/mem: No such file or directory");
}

TEST(DevMemAccess, WritesNothingWithoutTheSignature) {
  struct Case {
    uint16_t segment;
    const char* failure;
  };
  // The first segment is valid but has no signature behind it. The other two are rejected as
  // segments: zero, and 0xA000, which points to 0xA0000, the end of the 640 KiB of base memory.
  const Case cases[] = {{kSegment, "holds no \"TLDIGET$\" block"}, {0x0000, "no EBDA"}, {0xA000, "no EBDA"}};
  for (const Case& c : cases) {
    FakeMemory memory;
    memory.bytes()[0x40E] = c.segment & 0xFF;
    memory.bytes()[0x40F] = c.segment >> 8;
    memory.bytes()[kBlock] = 'T';  // a near miss
    memory.Save();
    const std::vector<uint8_t> before = memory.Load();
    auto access = os::DevMemAccess::Open(memory.Options());
    os::DimmLocateClient client(*access);
    EXPECT_THAT(FailureOf([&] { client.Locate(0x1000); }), HasSubstr(c.failure));
    EXPECT_EQ(memory.Load(), before) << "nothing written";
    // The failed search has opened no write window, so even a direct write to where the status
    // would be is refused.
    EXPECT_THAT(FailureOf([&] { access->Write32(kBlock + 16, 0); }), HasSubstr("refusing to write"));
  }
}

TEST(DevMemAccess, AsksThroughTheBlockAndTouchesNothingElse) {
  FakeMemory memory;
  memory.PlaceBlock();
  memory.Save();
  const std::vector<uint8_t> before = memory.Load();
  // The firmware's side, acting on the file when port 0xB2 is written.
  auto firmware = [&](uint16_t port, uint8_t value) {
    ASSERT_EQ(port, SMI_COMMAND_PORT);
    ASSERT_EQ(value, TRANSLATION_SMI_VALUE);
    std::fstream file(memory.path(), std::ios::in | std::ios::out | std::ios::binary);
    uint64_t request = 0;
    file.seekg(static_cast<std::streamoff>(kBlock + 8));
    file.read(reinterpret_cast<char*>(&request), 8);
    // The answer goes in at offset 16, after the signature (0 to 7) and the request address (8 to
    // 15). Its first four bytes are the status 0, the 2 at offset 22 is the channel, and the
    // NUL-terminated label starts at offset 24.
    const uint8_t answer[] = {0, 0, 0, 0, 1, 0, 2, 1, 'P', '2', '-', 'D', 'I', 'M', 'M', 'C', '2', 0};
    if (request == 0x3080000000) {
      file.seekp(static_cast<std::streamoff>(kBlock + 16));
      file.write(reinterpret_cast<const char*>(answer), sizeof(answer));
    }
  };
  auto access = os::DevMemAccess::Open(memory.Options(firmware));
  os::DimmLocateClient client(*access);
  const os::LocateAnswer answer = client.Locate(0x3080000000);
  EXPECT_EQ(answer.status, 0u);
  ASSERT_TRUE(answer.location);
  EXPECT_EQ(answer.location->label, "P2-DIMMC2");
  EXPECT_EQ(answer.location->socket, 1u);
  EXPECT_EQ(answer.location->channel, 2u);
  EXPECT_EQ(answer.location->dimm, 1u);
  const std::vector<uint8_t> after = memory.Load();
  for (size_t index = 0; index < after.size(); ++index) {
    // The request address and everything after it in the block may change. The signature before
    // them is still compared, so the client must leave it intact.
    if (index >= kBlock + 8 && index < kBlock + sizeof(TRANSLATION_REQUEST_BLOCK)) continue;
    ASSERT_EQ(after[index], before[index]) << "byte " << std::hex << index << " outside the block changed";
  }

  // Nothing answers an address the fake firmware ignores: the client sees its own marker.
  const os::LocateAnswer unanswered = client.Locate(0x10);
  // The status 0 of the first request is still in the file when this one starts. NO_ANSWER can
  // come out only if the client replaces the old status before it raises the SMI.
  EXPECT_EQ(unanswered.status, os::kNoAnswerStatus);
  EXPECT_EQ(os::LocateStatusName(unanswered.status), "NO_ANSWER");
  EXPECT_FALSE(unanswered.location);
}

// The block is one mailbox for every client on the machine: each request holds the lock file from
// before it writes until it has read its answer. A client that wrote the block meanwhile without the
// lock (its address now in RequestAddress) makes the answer unusable, and it is reported as such.
TEST(DevMemAccess, EachRequestHoldsTheMailboxAndChecksItsAddressStayed) {
  struct Case {
    const char* name;
    uint64_t request;
    std::optional<uint64_t> intruder;  // another client's request lands while the SMI runs
  };
  // Addresses that differ only in their upper half are different requests: the check reads all 64 bits.
  const Case cases[] = {{"alone", 0x1000, std::nullopt},
                        {"overwritten", 0x1000, 0x5000},
                        {"overwritten above 4 GiB", 0x1000, 0x100001000},
                        {"overwritten below 4 GiB", 0x3000001000, 0x1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMemory memory;
    memory.PlaceBlock();
    memory.Save();
    // Starts as false, so the check after the request also fails if the SMI callback never ran.
    bool locked_during_smi = false;
    auto firmware = [&](uint16_t, uint8_t) {
      locked_during_smi = !memory.LockIsFree();
      std::fstream file(memory.path(), std::ios::in | std::ios::out | std::ios::binary);
      // The success answer is written in every case, so status and label look valid even when an
      // intruder follows. Only the changed request address tells the client that the answer may
      // not be its own.
      const uint8_t success[] = {0, 0, 0, 0, 0, 0, 0, 0, 'P', '1', '-', 'D', 'I', 'M', 'M', 'A', '1', 0};
      file.seekp(static_cast<std::streamoff>(kBlock + 16));
      file.write(reinterpret_cast<const char*>(success), sizeof(success));
      if (c.intruder) {
        const uint64_t other = *c.intruder;
        file.seekp(static_cast<std::streamoff>(kBlock + 8));
        file.write(reinterpret_cast<const char*>(&other), 8);
      }
    };
    EXPECT_TRUE(memory.LockIsFree());
    auto access = os::DevMemAccess::Open(memory.Options(firmware));
    os::DimmLocateClient client(*access);
    const os::LocateAnswer answer = client.Locate(c.request);
    EXPECT_TRUE(locked_during_smi);
    EXPECT_TRUE(memory.LockIsFree()) << "the lock outlived the request";
    EXPECT_EQ(answer.status, c.intruder ? os::kRequestOverwrittenStatus : 0u);
    EXPECT_EQ(answer.location.has_value(), !c.intruder);
    if (c.intruder) {
      EXPECT_EQ(os::LocateStatusName(answer.status), "REQUEST_OVERWRITTEN");
    }
  }
}

TEST(DevMemAccess, WritesOnlyWithinThePermittedBytes) {
  FakeMemory memory;
  memory.Save();
  const std::vector<uint8_t> before = memory.Load();
  auto access = os::DevMemAccess::Open(memory.Options());
  access->PermitWrites(kBlock, sizeof(TRANSLATION_REQUEST_BLOCK));
  const uint64_t end = kBlock + sizeof(TRANSLATION_REQUEST_BLOCK);
  // The window is opened by hand, as no block is placed here. Its end is exclusive: the last
  // four-byte write that fits starts at end - 4, the last eight-byte one at end - 8.
  EXPECT_EQ(FailureOf([&] { access->Write64(kBlock, 1); }), "no error");
  EXPECT_EQ(FailureOf([&] { access->Write32(end - 4, 1); }), "no error");
  EXPECT_EQ(FailureOf([&] { access->Write64(end - 8, 1); }), "no error");
  // In order: a write that straddles the start, one that ends exactly at it, one that spills a
  // single byte past the end, and one that begins at the end.
  for (uint64_t refused : {kBlock - 1, kBlock - 4, end - 3, end}) {
    EXPECT_THAT(FailureOf([&] { access->Write32(refused, 1); }), HasSubstr("refusing to write")) << std::hex << refused;
  }
  EXPECT_THAT(FailureOf([&] { access->Write64(end - 7, 1); }), HasSubstr("refusing to write"));
  // Address plus size wraps round here: UINT64_MAX - 3 + 8 is 4 in 64 bits. A bounds check that
  // simply compared that sum with the end of the window would let the write through.
  EXPECT_THAT(FailureOf([&] { access->Write64(UINT64_MAX - 3, 1); }), HasSubstr("refusing to write"));
  const std::vector<uint8_t> after = memory.Load();
  for (uint64_t index = 0; index < after.size(); ++index) {
    if (index < kBlock || index >= end) {
      ASSERT_EQ(after[index], before[index]) << std::hex << index;
    }
  }
}

// The lock lives where no other user can hold it or stand a file in its place, and a client that
// holds it too long makes the next one give up rather than hang with it.
TEST(DevMemAccess, TheLockIsRootsAloneAndWaitedForOnlySoLong) {
  FakeMemory memory;
  memory.PlaceBlock();
  memory.Save();
  os::DevMemAccess::Options nowhere = memory.Options();
  // The parent directory is missing too, and the expected error shows that Open() does not create
  // missing parents.
  nowhere.lock_directory = "/nonexistent/dimm-locate";
  EXPECT_EQ(FailureOf([&] { os::DevMemAccess::Open(nowhere); }),
            "cannot create the lock directory /nonexistent/dimm-locate: No such file or directory");

  std::filesystem::create_directories(memory.lock_directory());
  std::filesystem::permissions(memory.lock_directory(), std::filesystem::perms::owner_all | std::filesystem::perms::others_write);
  EXPECT_THAT(FailureOf([&] { os::DevMemAccess::Open(memory.Options()); }), HasSubstr("is not a directory that only this user owns"));
  std::filesystem::permissions(memory.lock_directory(), std::filesystem::perms::owner_all);

  auto access = os::DevMemAccess::Open(memory.Options([](uint16_t, uint8_t) {}));
  os::DimmLocateClient client(*access);
  // Opened without O_CREAT, so this relies on Open() having created the lock file. If it had not,
  // the descriptor would be -1 and the flock assertion would stop the test.
  const int other = open(memory.lock_path().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  EXPECT_THAT(FailureOf([&] { client.Locate(0x1000); }), HasSubstr("another client has held the translation block"));
  close(other);
  // The port callback does nothing, so this request gets no answer. That is reported as a status
  // rather than thrown, hence "no error".
  EXPECT_EQ(FailureOf([&] { client.Locate(0x1000); }), "no error") << "free again once the other client let go";
}

// The simulated board's backend holds a client to the same bounds as /dev/mem does.
TEST(SimulatedMachineAccess, WritesOnlyWithinThePermittedBytes) {
  sim::testing::CheckedMachine checked;
  checked.machine().Memory().AddRam(0, 0xA0000, "base memory");
  os::SimulatedMachineAccess access(checked.machine());
  EXPECT_THAT(FailureOf([&] { access.Write32(kBlock, 1); }), HasSubstr("refusing to write"));
  access.PermitWrites(kBlock, sizeof(TRANSLATION_REQUEST_BLOCK));
  const uint64_t end = kBlock + sizeof(TRANSLATION_REQUEST_BLOCK);
  EXPECT_EQ(FailureOf([&] { access.Write64(end - 8, 0x1122334455667788); }), "no error");
  EXPECT_THAT(FailureOf([&] { access.Write32(kBlock - 2, 1); }), HasSubstr("refusing to write"));
  EXPECT_THAT(FailureOf([&] { access.Write64(end - 4, 1); }), HasSubstr("refusing to write"));
  // The refused eight-byte write at end - 4 overlapped the upper half of this value, so finding it
  // whole shows that a refused write is not carried out in part. The zeros on both sides show the
  // same for the bytes outside.
  EXPECT_EQ(checked.machine().Memory().Read(end - 8, 8), 0x1122334455667788u);
  EXPECT_EQ(checked.machine().Memory().Read(end, 8), 0u);
  EXPECT_EQ(checked.machine().Memory().Read(kBlock - 8, 8), 0u);
}

// Memory as a vector, counting the reads that scan the EBDA.
class VectorMemory : public os::PhysicalAccess {
 public:
  std::vector<uint8_t> bytes = std::vector<uint8_t>(0x100000, 0);
  unsigned scans = 0;

  uint8_t Read8(uint64_t address) override { return bytes.at(address); }
  uint16_t Read16(uint64_t address) override { return static_cast<uint16_t>(Read8(address) | Read8(address + 1) << 8); }
  uint32_t Read32(uint64_t address) override { return Read16(address) | uint32_t{Read16(address + 2)} << 16; }
  uint64_t Read64(uint64_t address) override { return Read32(address) | uint64_t{Read32(address + 4)} << 32; }
  void ReadBytes(uint64_t address, std::span<uint8_t> out) override {
    // Reads of up to 64 bytes are not counted, so small checks of the segment word or the
    // signature do not pass for a scan.
    if (out.size() > 64) ++scans;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(address), out.size(), out.begin());
  }
  void Write8(uint64_t address, uint8_t value) override { bytes.at(address) = value; }
  void Write16(uint64_t address, uint16_t value) override { std::memcpy(&bytes.at(address), &value, 2); }
  void Write32(uint64_t address, uint32_t value) override { std::memcpy(&bytes.at(address), &value, 4); }
  void Write64(uint64_t address, uint64_t value) override { std::memcpy(&bytes.at(address), &value, 8); }
  void WritePort8(uint16_t, uint8_t) override {}
  void PermitWrites(uint64_t, uint64_t) override {}
  std::unique_ptr<os::MailboxLock> LockMailbox() override { return nullptr; }
  // Takes the segment as stored at 0x40E but the block as a full physical address. A signature
  // placed earlier is not erased, which the scan test relies on to leave a stale copy behind.
  void Place(uint16_t segment, uint64_t block) {
    std::memcpy(&bytes[0x40E], &segment, 2);
    std::memcpy(&bytes[block], TRANSLATION_REQUEST_SIGNATURE, 8);
  }
};

TEST(DimmLocateClient, ScansTheEbdaOnlyWhenTheBlockMayHaveMoved) {
  VectorMemory memory;
  memory.Place(0x9000, 0x9F000);
  os::DimmLocateClient client(memory);
  // Three calls cost one scan: the found address is remembered while the segment word and the
  // signature at that address stay the same.
  for (int ask = 0; ask < 3; ++ask) EXPECT_EQ(client.FindBlock(), 0x9F000u);
  EXPECT_EQ(memory.scans, 1u);
  memory.Place(0x8000, 0x8F000);  // the EBDA moved, and the old copy is left behind
  EXPECT_EQ(client.FindBlock(), 0x8F000u);
  EXPECT_EQ(memory.scans, 2u);
  // Damages the signature at the remembered address while the segment stays 0x8000, so only a
  // fresh look at the signature can reveal that the block has moved.
  memory.bytes[0x8F000] = 'X';  // same segment, block gone from there
  memory.Place(0x8000, 0x8F800);
  EXPECT_EQ(client.FindBlock(), 0x8F800u);
  EXPECT_EQ(memory.scans, 3u);
}

TEST(DimmLocateClient, AddressesAsUsersTypeThem) {
  struct Case {
    const char* text;
    std::optional<uint64_t> value;
  };
  // Leading zeros do not count towards the size limit, but the value does: 18446744073709551616
  // and 0x10000000000000000 are both 2^64, one more than fits. Signs and surrounding spaces are
  // rejected, though strtoull would accept a sign or a leading space.
  const Case cases[] = {
      {"0", 0}, {"4096", 4096}, {"0x3080000000", 0x3080000000}, {"0XfF", 0xFF},
      {"00000000000000000000001", 1}, {"0x00000000000000001", 1},
      {"18446744073709551615", UINT64_MAX}, {"0xFFFFFFFFFFFFFFFF", UINT64_MAX},
      {"", std::nullopt}, {"0x", std::nullopt}, {"-1", std::nullopt}, {"+1", std::nullopt}, {" 1", std::nullopt},
      {"1 ", std::nullopt}, {"1e3", std::nullopt}, {"0xG", std::nullopt}, {"18446744073709551616", std::nullopt},
      {"0x10000000000000000", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(os::ParseAddress(c.text), c.value) << '"' << c.text << '"';
}

TEST(DimmLocateClient, StatusNames) {
  // The block holds the low 32 bits of the status, so the UEFI error bit, bit 63, is lost and
  // EFI_NOT_FOUND arrives as 0x0E. A value without a known name is printed as eight hex digits.
  EXPECT_EQ(os::LocateStatusName(0), "EFI_SUCCESS");
  EXPECT_EQ(os::LocateStatusName(0x0E), "EFI_NOT_FOUND");
  EXPECT_EQ(os::LocateStatusName(0x8FFFFFFF), "NO_TRANSLATION_SERVICE");
  EXPECT_EQ(os::LocateStatusName(0x1234), "status 0x00001234");

  // A failure as UEFI writes the status, error bit restored, beside what the block holds.
  EXPECT_EQ(os::LocateStatusText(0x0E), "0x800000000000000E EFI_NOT_FOUND (Status 0x0000000E, its low 32 bits)");
  EXPECT_EQ(os::LocateStatusText(0x03), "0x8000000000000003 EFI_UNSUPPORTED (Status 0x00000003, its low 32 bits)");
  // The client's own markers are not shortened UEFI codes, so they are printed as they stand, with
  // no error bit restored. The same goes for an unknown value, which gets no name either.
  EXPECT_EQ(os::LocateStatusText(0x8FFFFFFF), "0x8FFFFFFF NO_TRANSLATION_SERVICE");
  EXPECT_EQ(os::LocateStatusText(0xFFFFFFFF), "0xFFFFFFFF NO_ANSWER");
  EXPECT_EQ(os::LocateStatusText(0x1234), "Status 0x00001234");
}

}  // namespace
