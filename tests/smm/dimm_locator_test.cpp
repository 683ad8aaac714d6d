/*
 * Runs the SMM driver on a simulated board and checks how its SMI handler turns a physical address
 * into a DIMM location and label. The fixture installs the protocols and writes a request block in
 * low memory, and a test then starts the driver, which copies the block offset and registers its
 * handlers. A request travels through the block: the test writes an address, raises the SMI, and
 * reads back status, location and label. The translation service is a stub driven by a global
 * script, so protocols, offset and failures meant for the entry point must be set before the
 * start.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "address_translation_service.h"
#include "board_guids.h"
#include "boot/smm_driver.h"
#include "dimm_locator_smm.h"
#include "ebda_tables.h"
#include "processor.h"
#include "support/simulated_board.h"

namespace sim::testing {
namespace {

// SMRAM in two ranges: the TSEG below tolm (16 MiB at 0x7F000000) and the legacy ASEG right above
// base memory, so an EBDA segment word can point a block into it.
constexpr const char* kBoard = R"({"name": "smm", "memory": {"aseg": true}})";
constexpr uint64_t kTseg = 0x7F000000;
constexpr uint16_t kSegment = 0x9FC0;
constexpr uint32_t kBlockOffset = 0x10;
// 0x9FC0 x 16 is 0x9FC00, so the block starts at 0x9FC10 and its 34 bytes end at 0x9FC31, below
// the ASEG at 0xA0000. Within it the signature takes bytes 0 to 7, the address 8 to 15, the status
// 16 to 19, the four location bytes 20 to 23 and the label the last 10.
constexpr uint64_t kBlock = kSegment * 16 + kBlockOffset;

// The translation service's answer for the next call, set by the test.
struct ScriptedAnswer {
  EFI_STATUS status = EFI_SUCCESS;
  uint8_t socket = 0, controller = 0, channel = 0, dimm = 0;
  // Addresses in the order the service received them; an empty list proves that the handler gave
  // up before translating.
  std::vector<uint64_t> asked;
};
// Global because the service calls a plain function pointer that carries no test context. The
// fixture clears it on construction and destruction, so answers and recorded addresses don't leak
// into the next test.
ScriptedAnswer scripted;

// The address is recorded before the status is looked at, so failed translations show up in the
// list too.
EFI_STATUS EFIAPI ScriptedTranslate(UINT64 address, VOID* result) {
  scripted.asked.push_back(address);
  auto* record = static_cast<UINT8*>(result);
  if (scripted.status != EFI_SUCCESS) {
    // A failing service leaves the record unspecified; this one scribbles on it.
    for (size_t index = 0; index < ADDRESS_TRANSLATION_RESULT_SIZE; ++index) record[index] = 0x7E;
    // The scribbled record matters to the failure test: a handler that copied it despite the error
    // would leave 0x7E in the location bytes of the block.
    return scripted.status;
  }
  record[ADDRESS_TRANSLATION_SOCKET_OFFSET] = scripted.socket;
  record[ADDRESS_TRANSLATION_MEMORY_CONTROLLER_OFFSET] = scripted.controller;
  record[ADDRESS_TRANSLATION_CHANNEL_OFFSET] = scripted.channel;
  record[ADDRESS_TRANSLATION_DIMM_OFFSET] = scripted.dimm;
  return EFI_SUCCESS;
}

// Stops short of starting the driver, so that a test can still remove a protocol, change the
// offset or arrange a failure before it calls Start.
class DimmLocatorTest : public ::testing::Test {
 protected:
  DimmLocatorTest() : board_(kBoard, SimulatedBoard::Driver::NotStarted) {
    scripted = {};
    service_.TranslateSystemAddress = ScriptedTranslate;
    Machine& m = machine();
    InstallDxePlatformProtocols(m, board_.board());
    // The protocol interface is the address of the member, not a value, so assigning offset_
    // before Start changes what the driver copies.
    m.Uefi().InstallProtocol(gTranslationBlockProtocolGuid, &offset_);
    m.Smm().InstallProtocol(gAddressTranslationServiceGuid, &service_);
    WriteSegment(kSegment);
    // A block as the DXE driver leaves it, with leftovers of an earlier answer after the signature.
    std::array<uint8_t, sizeof(TRANSLATION_REQUEST_BLOCK)> block{};
    std::memcpy(block.data(), TRANSLATION_REQUEST_SIGNATURE, 8);
    // The filler makes untouched bytes visible: a status that was never written reads 0xA5A5A5A5,
    // and the label has no terminator until the handler writes one.
    for (size_t index = 8; index < block.size(); ++index) block[index] = 0xA5;
    m.Memory().WriteBytes(kBlock, block);
  }
  ~DimmLocatorTest() override { scripted = {}; }

  Machine& machine() { return board_.machine(); }
  EFI_STATUS Start(bool in_smm = true) { return SmmDriverImage::LoadAndStart(machine(), in_smm); }
  void WriteSegment(uint16_t segment) { machine().Memory().Write(EBDA_SEGMENT_ADDRESS, 2, segment); }

  // Writes the address and raises SMI 0x18 through port 0xB2, as the OS does.
  void Ask(uint64_t address, uint64_t block = kBlock) {
    machine().Memory().Write(block + 8, 8, address);
    ProcessorWritePort(machine(), SMI_COMMAND_PORT, 1, TRANSLATION_SMI_VALUE);
  }
  std::vector<uint8_t> Block(uint64_t block = kBlock) {
    std::vector<uint8_t> bytes(sizeof(TRANSLATION_REQUEST_BLOCK));
    machine().Memory().ReadBytes(block, bytes);
    return bytes;
  }
  uint32_t Status(uint64_t block = kBlock) { return static_cast<uint32_t>(machine().Memory().Read(block + 16, 4)); }
  // Reads up to the first NUL, so it needs a block that already holds an answer; the fixture's
  // filler contains no terminator.
  std::string Label(uint64_t block = kBlock) {
    std::vector<uint8_t> bytes = Block(block);
    return std::string(reinterpret_cast<const char*>(bytes.data() + 24));
  }

  SimulatedBoard board_;
  UINT32 offset_ = kBlockOffset;
  ADDRESS_TRANSLATION_SERVICE service_{};
};

// Socket and slot are printed counting from 1, and controller 1 shifts the channel letter by
// three. Socket 1, controller 1, channel 2, slot 1 thus gives P2, the letter F (C moved on by
// three) and 2. The raw location bytes stay zero-based in the block.
TEST_F(DimmLocatorTest, LabelFollowsSocketControllerChannelAndSlot) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  struct Case {
    uint8_t socket, controller, channel, dimm;
    const char* label;
  };
  const Case cases[] = {
      {0, 0, 0, 0, "P1-DIMMA1"}, {1, 1, 2, 1, "P2-DIMMF2"}, {0, 0, 1, 0, "P1-DIMMB1"},
      {0, 1, 0, 0, "P1-DIMMD1"}, {0, 2, 0, 0, "P1-DIMMA1"}, {0, 2, 1, 0, "P1-DIMMB1"},  // only controller 1 moves to D
      {3, 0, 2, 2, "P4-DIMMC3"},
  };
  for (const Case& c : cases) {
    scripted.socket = c.socket;
    scripted.controller = c.controller;
    scripted.channel = c.channel;
    scripted.dimm = c.dimm;
    Ask(0x1234);
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Status(), 0u);
    EXPECT_EQ(Label(), c.label);
    const std::vector<uint8_t> block = Block();
    EXPECT_EQ(block[20], c.socket);
    EXPECT_EQ(block[21], c.controller);
    EXPECT_EQ(block[22], c.channel);
    EXPECT_EQ(block[23], c.dimm);
    EXPECT_EQ(block[33], 0) << "label is NUL-terminated";
  }
}

// A good answer is put in the block first, so that "unchanged" means a real location and label
// survived and not just filler. The first address lies above 4 GiB, which also shows that the full
// 64 bits reach the service.
TEST_F(DimmLocatorTest, FailingTranslationKeepsTheEarlierAnswerAndSetsStatus) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  scripted.socket = 1;
  scripted.controller = 1;
  scripted.channel = 2;
  scripted.dimm = 1;
  Ask(0x3000000000);
  const std::vector<uint8_t> answered = Block();
  scripted.status = EFI_NOT_FOUND;
  Ask(0x90000000);
  EXPECT_EQ(Status(), 0x0000000Eu) << "the low 32 bits of EFI_NOT_FOUND";
  std::vector<uint8_t> after = Block();
  EXPECT_TRUE(std::equal(after.begin() + 20, after.end(), answered.begin() + 20)) << "location and label unchanged";
  EXPECT_EQ(Label(), "P2-DIMMF2");
  EXPECT_EQ(scripted.asked, (std::vector<uint64_t>{0x3000000000, 0x90000000}));
}

TEST_F(DimmLocatorTest, MissingTranslationServiceWritesOnlyTheStatus) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  machine().Smm().UninstallProtocol(gAddressTranslationServiceGuid);
  const std::vector<uint8_t> before = Block();
  // Calling the handler directly in SMM gives the test its return status. A failed lookup is
  // returned as EFI_NOT_FOUND, while the block gets its own no-service code.
  const EFI_STATUS status = machine().Smm().RunInSmm([] { return TranslationSmiHandler(nullptr, nullptr, nullptr, nullptr); });
  EXPECT_EQ(status, EFI_NOT_FOUND);
  EXPECT_EQ(Status(), TRANSLATION_STATUS_NO_SERVICE);
  std::vector<uint8_t> after = Block();
  EXPECT_TRUE(std::equal(after.begin() + 20, after.end(), before.begin() + 20));
  EXPECT_TRUE(std::equal(after.begin(), after.begin() + 16, before.begin()));
}

// Shows that the segment word is read again on every SMI, unlike the offset. Lowering the segment
// by 0x40 moves the block by 0x400 bytes, from 0x9FC10 to 0x9F810. The copied block already says
// P1-DIMMA1, so the channel is changed to make the new answer distinguishable.
TEST_F(DimmLocatorTest, BlockIsFoundAtTheNewSegmentAfterTheEbdaMoves) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  Ask(0x100);
  ASSERT_EQ(Status(), 0u);
  // The EBDA moves down 1 KiB with its contents, as the legacy BIOS extension moves it.
  const uint64_t moved = (kSegment - 0x40) * 16 + kBlockOffset;
  machine().Memory().WriteBytes(moved, Block());
  WriteSegment(kSegment - 0x40);
  scripted.channel = 1;
  Ask(0x200, moved);
  EXPECT_EQ(Label(moved), "P1-DIMMB1");
  EXPECT_EQ(Label(), "P1-DIMMA1") << "the old place is not written";
}

TEST_F(DimmLocatorTest, BlockReachingIntoSmramIsNotTouched) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  machine().Trace().Enable(true);
  // 0x9FFE:0x10 puts the 34 bytes at 0x9FFF0, their last 18 in the first bytes of SMRAM.
  WriteSegment(0x9FFE);
  // The port is written directly because Ask would first store a request in memory, and the trace
  // should show the handler's accesses alone.
  ProcessorWritePort(machine(), SMI_COMMAND_PORT, 1, TRANSLATION_SMI_VALUE);
  std::vector<Access> memory;
  for (const Access& access : machine().Trace().Entries()) {
    if (access.kind == AccessKind::MemoryRead || access.kind == AccessKind::MemoryWrite) memory.push_back(access);
  }
  ASSERT_EQ(memory.size(), 1u) << "only the segment word is read";
  EXPECT_EQ(memory[0].kind, AccessKind::MemoryRead);
  EXPECT_EQ(memory[0].address, EBDA_SEGMENT_ADDRESS);
  EXPECT_EQ(memory[0].width_bits, 16u);
  EXPECT_TRUE(scripted.asked.empty());
}

// The 34 bytes must lie wholly outside every SMRAM range: ending on the first byte of the ASEG, or
// of the TSEG, is too much.
TEST_F(DimmLocatorTest, SmramCheckCoversTheWholeBlock) {
  struct Case {
    uint32_t offset;
    bool served;
  };
  // This offset puts the block at 0x7EFFFFDE, so its last byte is 0x7EFFFFFF, just under the TSEG.
  // The low pair works the same way: 0x3DE ends at 0x9FFFF and 0x3DF ends on 0xA0000.
  const auto below_tseg = static_cast<uint32_t>(kTseg - kSegment * 16 - sizeof(TRANSLATION_REQUEST_BLOCK));
  for (const Case c : {Case{0x3DE, true}, Case{0x3DF, false}, Case{below_tseg, true}, Case{below_tseg + 1, false}}) {
    offset_ = c.offset;
    // The driver copies the offset when it starts, so it has to be started again for each case.
    ASSERT_EQ(Start(), EFI_SUCCESS);
    const uint64_t block = kSegment * 16 + c.offset;
    // The handler returns EFI_SUCCESS whether or not it serves the block, so this marker is what
    // tells the cases apart. Even in the refused cases the status word itself lies below SMRAM,
    // where the test can read it.
    machine().Memory().Write(block + 16, 4, 0x55555555);
    machine().Memory().Write(block + 8, 8, 0x100);
    EXPECT_EQ(machine().Smm().RunInSmm([] { return TranslationSmiHandler(nullptr, nullptr, nullptr, nullptr); }),
              EFI_SUCCESS);
    EXPECT_EQ(Status(block), c.served ? 0u : 0x55555555u) << std::hex << block;
  }
}

// EbdaSegment x 16 + offset is taken in 32 bits, so a huge offset wraps round below 4 GiB.
TEST_F(DimmLocatorTest, BlockAddressIsComputedIn32Bits) {
  offset_ = 0xFFFFFF00;
  ASSERT_EQ(Start(), EFI_SUCCESS);
  // 0x9FC00 + 0xFFFFFF00 is 0x10009FB00, and dropping the carry leaves 0x9FB00, which is 0x100
  // below the segment's base. The fixture put no signature there, and an answer is still expected.
  const uint64_t wrapped = kSegment * 16 - 0x100;
  scripted.socket = 1;
  Ask(0x42, wrapped);
  EXPECT_EQ(Status(wrapped), 0u);
  EXPECT_EQ(Label(wrapped), "P2-DIMMA1");
  EXPECT_EQ(scripted.asked, std::vector<uint64_t>{0x42});
}

TEST_F(DimmLocatorTest, HandlerReturnsTheServicesStatusOnlyForAFailedTranslation) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  auto handle_smi = [this] {
    return machine().Smm().RunInSmm([] { return TranslationSmiHandler(nullptr, nullptr, nullptr, nullptr); });
  };
  EXPECT_EQ(handle_smi(), EFI_SUCCESS);
  scripted.status = EFI_DEVICE_ERROR;
  EXPECT_EQ(handle_smi(), EFI_DEVICE_ERROR);
  EXPECT_EQ(Status(), 0x7u);
  // A lookup that succeeds with no interface counts as a missing service.
  machine().Smm().InstallProtocol(gAddressTranslationServiceGuid, nullptr);
  // The script still holds EFI_DEVICE_ERROR, so a success here also proves that the service was
  // not called. A null interface differs from a failed lookup in the return status alone: the
  // lookup returns EFI_NOT_FOUND, but both write the no-service code.
  EXPECT_EQ(handle_smi(), EFI_SUCCESS);
  EXPECT_EQ(Status(), TRANSLATION_STATUS_NO_SERVICE);
}

// The offset is copied once: the DXE driver's variable lives in memory the OS may reuse.
TEST_F(DimmLocatorTest, OffsetIsTheCopyTakenAtInitialisation) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  // Had the handler followed the pointer again, it would have used 0x9FE00 and left the filler in
  // the status at 0x9FC10.
  offset_ = 0x200;
  Ask(0x100);
  EXPECT_EQ(Status(), 0u);
  EXPECT_EQ(Label(), "P1-DIMMA1");
}

// A single 64-bit read gives the handler one consistent address even if the block is changed
// meanwhile. Splitting it into two 32-bit reads, or writing the status more than once, fails the
// counts at the end.
TEST_F(DimmLocatorTest, RequestAddressIsReadOnceAndResultsWrittenAtTheirWidths) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  machine().Trace().Enable(true);
  ProcessorWritePort(machine(), SMI_COMMAND_PORT, 1, TRANSLATION_SMI_VALUE);
  unsigned request_reads = 0, status_writes = 0;
  for (const Access& access : machine().Trace().Entries()) {
    if (access.kind == AccessKind::MemoryRead && access.address >= kBlock + 8 && access.address < kBlock + 16) {
      ++request_reads;
      EXPECT_EQ(access.address, kBlock + 8);
      EXPECT_EQ(access.width_bits, 64u);
    }
    if (access.kind == AccessKind::MemoryWrite && access.address == kBlock + 16) {
      ++status_writes;
      EXPECT_EQ(access.width_bits, 32u);
    }
  }
  EXPECT_EQ(request_reads, 1u);
  EXPECT_EQ(status_writes, 1u);
}

TEST_F(DimmLocatorTest, WithoutTheBlockOffsetAnSmiChangesNothing) {
  // Taking the last installation relies on the fixture installing the offset protocol last on the
  // UEFI side; the translation service goes to the SMM side and doesn't count. An install added
  // after it in the constructor would make this handle the wrong one.
  machine().Uefi().UninstallProtocolInterface(machine().Uefi().Installations().back().handle, &gTranslationBlockProtocolGuid,
                                              &offset_);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  EXPECT_FALSE(SmmDriverImage::TranslationBlockOffset());
  const std::vector<uint8_t> before = Block();
  machine().Trace().Enable(true);
  EXPECT_EQ(machine().Smm().RunInSmm([] { return TranslationSmiHandler(nullptr, nullptr, nullptr, nullptr); }),
            EFI_SUCCESS);
  EXPECT_TRUE(machine().Trace().Entries().empty()) << "no memory is read or written";
  EXPECT_EQ(Block(), before);
}

TEST_F(DimmLocatorTest, OtherSoftwareSmiValuesNeverReachTheHandler) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  const std::vector<uint8_t> before = Block();
  // 0x17 and 0x19 are the direct neighbours of the driver's own value 0x18, so a match on a range
  // would be caught.
  for (uint8_t value : {0x00, 0x17, 0x19, 0x81, 0xFF}) ProcessorWritePort(machine(), SMI_COMMAND_PORT, 1, value);
  EXPECT_EQ(Block(), before);
  EXPECT_TRUE(scripted.asked.empty());
  for (const SoftwareSmi& smi : machine().Smm().SoftwareSmis()) EXPECT_EQ(smi.handlers_run, 0u);
}

// Being started outside SMM is no error for the entry point: it reports success, but registers no
// handler and copies no offset.
TEST_F(DimmLocatorTest, EntryOutsideSmmRegistersNothing) {
  EXPECT_EQ(Start(/*in_smm=*/false), EFI_SUCCESS);
  EXPECT_TRUE(machine().Smm().Registrations().empty());
  EXPECT_FALSE(SmmDriverImage::TranslationBlockOffset());
}

// The order is part of the contract, since a failure at one step keeps the later ones from
// happening.
TEST_F(DimmLocatorTest, RegistrationsComeInOrderWithTheirContexts) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  std::vector<std::string> registered;
  for (const SmiRegistration& registration : machine().Smm().Registrations()) {
    registered.push_back(registration.ContextText() + " " + SmmDriverImage::HandlerName(registration.handler));
  }
  EXPECT_EQ(registered, (std::vector<std::string>{"S5 entry IgnoredSmiHandler", "power button entry IgnoredSmiHandler",
                                                  "software SMI 0x18 TranslationSmiHandler"}));
  EXPECT_EQ(SmmDriverImage::TranslationBlockOffset(), kBlockOffset);
}

// The sleep and power-button handlers exist only so that those dispatchers accept the driver: an
// S5 entry or a press of the button runs them, and they must leave the machine and the block alone.
TEST_F(DimmLocatorTest, SleepAndPowerButtonHandlersDoNothing) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  const std::vector<uint8_t> before = Block();
  machine().Trace().Enable(true);
  unsigned run = 0;
  for (const SmiRegistration& registration : machine().Smm().Registrations()) {
    if (registration.dispatcher == SmiDispatcher::Software) continue;
    SCOPED_TRACE(registration.ContextText());
    EXPECT_EQ(machine().Smm().RunInSmm([&] { return registration.handler(registration.handle, nullptr, nullptr, nullptr); }),
              EFI_SUCCESS);
    ++run;
  }
  // Guards the loop above, which would pass without checking anything if the two registrations
  // were absent.
  EXPECT_EQ(run, 2u);
  EXPECT_TRUE(machine().Trace().Entries().empty());
  EXPECT_EQ(Block(), before);
  EXPECT_TRUE(scripted.asked.empty());
}

// What a missing dispatcher or a failing registration does to the entry and to what follows it.
TEST_F(DimmLocatorTest, DispatcherFailuresStopTheLaterRegistrations) {
  struct Case {
    const char* what;
    std::optional<SmiDispatcher> missing;
    std::optional<SmiDispatcher> failing;
    EFI_STATUS entry;
    size_t registrations;
    bool offset_copied;
  };
  const Case cases[] = {
      {"no Sx dispatcher", SmiDispatcher::Sx, std::nullopt, EFI_SUCCESS, 0, false},
      {"S5 registration fails", std::nullopt, SmiDispatcher::Sx, EFI_OUT_OF_RESOURCES, 0, false},
      {"no power-button dispatcher", SmiDispatcher::PowerButton, std::nullopt, EFI_SUCCESS, 1, false},
      {"power-button registration fails", std::nullopt, SmiDispatcher::PowerButton, EFI_SUCCESS, 1, false},
      {"no software-SMI dispatcher", SmiDispatcher::Software, std::nullopt, EFI_SUCCESS, 2, false},
      {"software-SMI registration fails", std::nullopt, SmiDispatcher::Software, EFI_SUCCESS, 2, true},
  };
  // Indexed by the numeric value of SmiDispatcher, so the order here must match that enum.
  const EFI_GUID* guids[] = {&gEfiSmmSxDispatch2ProtocolGuid, &gEfiSmmPowerButtonDispatch2ProtocolGuid,
                             &gEfiSmmSwDispatch2ProtocolGuid};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh board for each case keeps registrations, removed protocols and forced failures from
    // carrying over to the next one.
    SimulatedBoard board(kBoard, SimulatedBoard::Driver::NotStarted);
    UINT32 offset = kBlockOffset;
    InstallDxePlatformProtocols(board.machine(), board.board());
    board.machine().Uefi().InstallProtocol(gTranslationBlockProtocolGuid, &offset);
    if (c.missing) board.machine().Smm().UninstallProtocol(*guids[static_cast<int>(*c.missing)]);
    if (c.failing) board.machine().Smm().FailRegistrations(*c.failing, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(SmmDriverImage::LoadAndStart(board.machine()), c.entry);
    EXPECT_EQ(board.machine().Smm().Registrations().size(), c.registrations);
    EXPECT_EQ(SmmDriverImage::TranslationBlockOffset().has_value(), c.offset_copied);
  }
}

TEST_F(DimmLocatorTest, EntryFailsWithTheSmmBaseProtocolOrSmst) {
  {
    SimulatedBoard board(kBoard, SimulatedBoard::Driver::NotStarted);  // nothing installed: no SMM base protocol
    EXPECT_EQ(SmmDriverImage::LoadAndStart(board.machine()), EFI_NOT_FOUND);
    EXPECT_TRUE(board.machine().Smm().Registrations().empty());
  }
  // The fixture's board does have the base protocol, so the entry gets as far as asking for the
  // SMST and passes that error on unchanged.
  machine().Smm().FailGetSmstLocation(EFI_DEVICE_ERROR);
  EXPECT_EQ(Start(), EFI_DEVICE_ERROR);
  EXPECT_TRUE(machine().Smm().Registrations().empty());
}

}  // namespace
}  // namespace sim::testing
