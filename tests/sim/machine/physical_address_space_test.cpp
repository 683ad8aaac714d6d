// Contract tests of the physical address space and the processor's hardware access API.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "hardware_access.h"
#include "active_machine.h"
#include "machine.h"

namespace sim {
namespace {

// Records each access it receives and answers reads with a fixed pattern.
class RecordingDevice : public MmioDevice {
 public:
  // The defaulted comparison lets a test match whole records in order with ElementsAre, so an
  // extra, missing or split access fails as surely as a wrong field.
  struct Seen {
    bool write;
    uint64_t offset;
    unsigned width;
    uint64_t value;
    bool operator==(const Seen&) const = default;
  };
  // Reads are recorded with value 0, because a read brings no data to the device. The answer is a
  // full eight bytes whatever the width or offset, so a test can tell whether the bus cut it down:
  // a two-byte read must yield 0x2211 and a one-byte read 0x11, at offset 1 as well as at offset
  // 0.
  uint64_t Read(uint64_t offset, unsigned width) override {
    seen.push_back({false, offset, width, 0});
    return 0x8877665544332211ULL;
  }
  void Write(uint64_t offset, unsigned width, uint64_t value) override { seen.push_back({true, offset, width, value}); }
  std::vector<Seen> seen;
};

class PhysicalAddressSpaceTest : public ::testing::Test {
 protected:
  Machine machine_;
  // Members are initialised in declaration order, so this reference has to stay below machine_.
  PhysicalAddressSpace& memory_ = machine_.Memory();
};

TEST_F(PhysicalAddressSpaceTest, NothingDecodedReadsAllOnesAtEveryWidthAndDropsWrites) {
  memory_.AddRam(0x1000, 0x1000, "ram");
  for (unsigned width : {1u, 2u, 4u, 8u}) {
    // Zero is written first so that a write which was wrongly kept would show up as 0 in the read
    // below instead of all ones.
    memory_.Write(0x9000, width, 0);
    EXPECT_EQ(memory_.Read(0x9000, width), AllOnes(width)) << width;
  }
  EXPECT_EQ(memory_.Read(0x9000, 8), 0xFFFFFFFFFFFFFFFFULL);
  EXPECT_EQ(memory_.Read(0x9000, 2), 0xFFFFu);
}

TEST_F(PhysicalAddressSpaceTest, AccessesToNothingAreCountedWithTheFirstOnesKept) {
  memory_.AddRam(0x1000, 0x1000, "ram");
  // Decodes() is asked per access, so the device can vanish from the bus and come back without
  // being removed. Its reads return 0, which differs from the all ones of an unclaimed address.
  struct Gate : MmioDevice {
    uint64_t Read(uint64_t, unsigned) override { return 0; }
    void Write(uint64_t, unsigned, uint64_t) override {}
    bool Decodes() const override { return open; }
    bool open = false;
  };
  // The address space owns the device from here on. The downcast holds because the object handed
  // over in the same expression is a Gate.
  auto& gate = static_cast<Gate&>(memory_.AddMmio(0x4000, 0x1000, "gate", std::make_unique<Gate>()));
  memory_.Read(0x1000, 4);  // RAM: claimed
  memory_.Read(0x9000, 4);
  memory_.Write(0x9004, 2, 0);
  memory_.Read(0x4000, 4);  // a device that does not decode now
  gate.open = true;
  memory_.Read(0x4000, 4);
  machine_.Io().Read(0x80, 1);
  machine_.Io().Write(0x80, 1, 0x55);
  const UnclaimedAccesses& unclaimed = machine_.Unclaimed();
  // The two reads are 0x9000 and the first one of 0x4000, where the closed gate counts like an
  // empty address. The RAM read and the read after the gate opened are claimed and add nothing.
  EXPECT_EQ(unclaimed.Count(AccessKind::MemoryRead), 2u);
  EXPECT_EQ(unclaimed.Count(AccessKind::MemoryWrite), 1u);
  EXPECT_EQ(unclaimed.Count(AccessKind::IoRead), 1u);
  EXPECT_EQ(unclaimed.Count(AccessKind::IoWrite), 1u);
  // Memory and port accesses share one list in order of arrival: 2 + 1 + 1 + 1 = 5. Entry 1 is
  // therefore the write to 0x9004, and its two bytes are kept as 16 bits.
  ASSERT_EQ(unclaimed.First().size(), 5u);
  EXPECT_EQ(unclaimed.First()[1].address, 0x9004u);
  EXPECT_EQ(unclaimed.First()[1].width_bits, 16u);
  EXPECT_TRUE(machine_.Errors().Entries().empty()) << "the bus stays silent";
}

TEST_F(PhysicalAddressSpaceTest, RamIsSparseZeroAndLittleEndian) {
  memory_.AddRam(0, 0xA0000, "conventional");
  // 0x9FFF8 is the last eight-byte word below 0xA0000, so this also shows that an access ending
  // exactly at the region's end is served.
  EXPECT_EQ(memory_.Read(0x9FFF8, 8), 0u);
  memory_.Write(0x40E, 2, 0x9FC0);
  EXPECT_EQ(memory_.Read(0x40E, 1), 0xC0u);
  EXPECT_EQ(memory_.Read(0x40F, 1), 0x9Fu);
  // Low byte first, DD and CC land at 0x1FFE and 0x1FFF, then BB and AA at 0x2000 and 0x2001 in
  // the next page.
  memory_.Write(0x1FFE, 4, 0xAABBCCDD);  // crosses a page inside one region
  EXPECT_EQ(memory_.Read(0x1FFE, 4), 0xAABBCCDDu);
  EXPECT_EQ(memory_.Read(0x2000, 1), 0xBBu);
}

// Leftovers are made page by page on first touch; what a page holds must not depend on when or in
// which order pages are touched, and bytes written before the fill are overwritten like any other.
TEST_F(PhysicalAddressSpaceTest, LeftoversReadTheSameWhateverOrderPagesAreTouchedIn) {
  constexpr uint64_t kStart = 0x1F03, kEnd = 0x5005;  // neither end on a page boundary
  // A second machine gets the same fill, so the comparison at the end also requires the noise to
  // be the same from one machine to another, not just from one page order to another.
  Machine other;
  for (PhysicalAddressSpace* memory : {&memory_, &other.Memory()}) memory->AddRam(0, 0xA0000, "conventional");
  // The write covers 0x1F00 to 0x1F07. The fill starts at 0x1F03, so it replaces the upper five
  // bytes here, while the same write made after the fill on the other machine keeps its eight
  // bytes.
  memory_.Write(0x1F00, 8, 0x1111111111111111ULL);  // straddles the start: three bytes kept
  memory_.FillWithLeftovers(kStart, kEnd);
  other.Memory().FillWithLeftovers(kStart, kEnd);
  other.Memory().Write(0x1F00, 8, 0x1111111111111111ULL);  // the written bytes stay written
  memory_.Write(0x3002, 1, 0x5A);
  other.Memory().Write(0x3002, 1, 0x5A);

  // The buffers start three bytes below the range and end sixteen bytes above it, so a fill that
  // spills over either end on one machine only would show in the comparison.
  std::vector<uint8_t> forward(kEnd + 0x10 - 0x1F00), backward(forward.size());
  memory_.ReadBytes(0x1F00, forward);
  // The condition tests before it decrements, so the body sees 4, 3, 2 and 1. The unsigned counter
  // stops at 1 and cannot wrap.
  for (uint64_t page = 5; page-- > 1;) {  // touch the pages last to first
    other.Memory().Read(page * 0x1000 + 0x10, 1);
  }
  other.Memory().ReadBytes(0x1F00, backward);

  EXPECT_EQ(memory_.Read(0x1F00, 2), 0x1111u) << "below the range";
  EXPECT_NE(memory_.Read(0x1F03, 4), 0x11111111u) << "written before the fill, then overwritten";
  EXPECT_EQ(other.Memory().Read(0x1F00, 8), 0x1111111111111111ULL);
  EXPECT_EQ(memory_.Read(0x3002, 1), 0x5Au);
  EXPECT_EQ(memory_.Read(kEnd, 8), 0u) << "above the range";
  // The first eight bytes are left out because they differ on purpose: one machine holds three
  // written bytes followed by noise, the other eight written bytes.
  std::vector<uint8_t> forward_tail(forward.begin() + 8, forward.end());
  std::vector<uint8_t> backward_tail(backward.begin() + 8, backward.end());
  EXPECT_EQ(forward_tail, backward_tail);
  size_t zero_runs = 0;
  // These pages lie wholly inside the filled range. A page that missed its fill would add 512 zero
  // words to the count.
  for (uint64_t address = 0x2000; address < 0x5000; address += 8) zero_runs += memory_.Read(address, 8) == 0;
  EXPECT_EQ(zero_runs, 0u) << "leftovers are noise, never zeroed memory";
}

TEST_F(PhysicalAddressSpaceTest, MmioDeviceGetsOneAccessOfTheExactWidth) {
  auto device = std::make_unique<RecordingDevice>();
  // The reference is taken before the move, since the pointer is empty afterwards. The device
  // itself stays at the same heap address and lives as long as the address space keeps it.
  RecordingDevice& seen = *device;
  memory_.AddMmio(0xFED00000, 0x1000, "device", std::move(device));
  EXPECT_EQ(memory_.Read(0xFED00010, 2), 0x2211u);
  memory_.Write(0xFED00020, 4, 0x12345678);
  memory_.Write(0xFED00030, 8, 0x0102030405060708ULL);
  // Offsets count from the region's base, so 0xFED00010 arrives as 0x10. The eight-byte write has
  // to appear once with width 8, not as two halves, because a register may react to each access it
  // gets.
  EXPECT_THAT(seen.seen, ::testing::ElementsAre(RecordingDevice::Seen{false, 0x10, 2, 0},
                                                RecordingDevice::Seen{true, 0x20, 4, 0x12345678},
                                                RecordingDevice::Seen{true, 0x30, 8, 0x0102030405060708ULL}));
}

TEST_F(PhysicalAddressSpaceTest, AccessRunningPastARegionIsReportedAndReadsAllOnes) {
  memory_.AddRam(0x1000, 0x10, "small");
  // The region ends at 0x1010, so bytes 0x100E to 0x1011 are half inside. The access is refused as
  // a whole, and the write and the read each leave an error, unlike accesses that start on
  // nothing, which are only counted.
  memory_.Write(0x100E, 4, 0);
  EXPECT_EQ(memory_.Read(0x100E, 4), 0xFFFFFFFFu);
  ASSERT_EQ(machine_.Errors().Entries().size(), 2u);
  EXPECT_THAT(machine_.Errors().Entries()[0].message, ::testing::HasSubstr("runs past the end of small"));
}

// RAM that continues into RAM without a gap (the BIOS area into DRAM at 1 MiB) serves an access
// across the seam; RAM running into a device or into nothing does not.
TEST_F(PhysicalAddressSpaceTest, AccessAcrossAdjacentRamIsServed) {
  memory_.AddRam(0x1000, 0x10, "low");
  memory_.AddRam(0x1010, 0x10, "high");
  // The low half, D4 and C3, goes to the end of the first region, and B2 and A1 to the start of
  // the second, which is why the word at 0x1010 reads 0xA1B2.
  memory_.Write(0x100E, 4, 0xA1B2C3D4);
  EXPECT_EQ(memory_.Read(0x100E, 4), 0xA1B2C3D4u);
  EXPECT_EQ(memory_.Read(0x1010, 2), 0xA1B2u);
  EXPECT_EQ(memory_.Read(0x101E, 4), 0xFFFFFFFFu) << "the second region ends on nothing";
  ASSERT_EQ(machine_.Errors().Entries().size(), 1u);
  EXPECT_THAT(machine_.Errors().Entries()[0].message, ::testing::HasSubstr("runs past the end of high"));
}

TEST_F(PhysicalAddressSpaceTest, OverlappingRegionsAreRefused) {
  memory_.AddRam(0x1000, 0x1000, "first");
  // Regions include their start but not their end. The second would begin inside 0x1000 to 0x2000,
  // the third would end inside it at 0x1800, and one starting exactly at 0x2000 merely touches it.
  EXPECT_THROW(memory_.AddRam(0x1800, 0x1000, "second"), ConfigurationError);
  EXPECT_THROW(memory_.AddRam(0x0800, 0x1000, "third"), ConfigurationError);
  EXPECT_THROW(memory_.AddRam(0x3000, 0, "empty"), ConfigurationError);
  EXPECT_NO_THROW(memory_.AddRam(0x2000, 0x1000, "adjacent"));
}

TEST_F(PhysicalAddressSpaceTest, ProcessorAccessesAreTracedWithTimeKindWidthAndValue) {
  memory_.AddRam(0x1000, 0x1000, "ram");
  machine_.Trace().Enable(true);
  // The Mmio and Io functions take no machine argument, so one must be active for as long as they
  // are called.
  ActiveMachine running(machine_);
  MmioWrite16(0x1002, 0xBEEF);
  machine_.Clock().Advance(42);
  // The word written at 0x1002 is the upper half of this doubleword. Accesses do not move the
  // clock by themselves here: both reads are stamped 42, the amount advanced by hand.
  EXPECT_EQ(MmioRead32(0x1000), 0xBEEF0000u);
  EXPECT_EQ(IoRead8(0x80), 0xFFu);  // no device decodes port 0x80 here
  const auto& trace = machine_.Trace().Entries();
  ASSERT_EQ(trace.size(), 3u);
  EXPECT_EQ(FormatAccess(trace[0]), "0 mem-write 0x1002 16 0xBEEF");
  EXPECT_EQ(FormatAccess(trace[1]), "42 mem-read 0x1000 32 0xBEEF0000");
  EXPECT_EQ(FormatAccess(trace[2]), "42 io-read 0x80 8 0xFF");
}

// The processor's reads take short cuts to the RAM page and the device the last access reached;
// each step checks that a read still sees what the bus holds now and is counted by its kind.
TEST_F(PhysicalAddressSpaceTest, ReadsNextToTheLastOneSeeWhatTheBusHoldsNow) {
  // Built on the recording device, so an open gate answers with its pattern and a closed one must
  // leave no record at all.
  struct Gate : RecordingDevice {
    bool Decodes() const override { return open; }
    bool open = false;
  };
  // The layout puts a device into the same page as RAM, lets two RAM regions meet at 0x3000 and
  // ends with a device that comes and goes. Each is a place where a remembered page or device
  // could give a stale answer.
  memory_.AddRam(0x1000, 0x800, "ends mid-page");
  auto& device = static_cast<RecordingDevice&>(memory_.AddMmio(0x1800, 0x100, "device", std::make_unique<RecordingDevice>()));
  memory_.AddRam(0x2000, 0x1000, "low");
  memory_.AddRam(0x3000, 0x2000, "high");
  auto& gate = static_cast<Gate&>(memory_.AddMmio(0x5000, 0x1000, "gate", std::make_unique<Gate>()));
  ActiveMachine running(machine_);

  EXPECT_EQ(MmioRead32(0x1000), 0u) << "a page never written";
  MmioWrite32(0x1004, 0xCAFEF00D);
  EXPECT_EQ(MmioRead32(0x1004), 0xCAFEF00Du) << "the page made by the write";
  EXPECT_EQ(MmioRead16(0x17FE), 0u);
  // The read just before reached RAM in this very page. A short cut that compared page numbers
  // without the region's end at 0x1800 would answer from RAM.
  EXPECT_EQ(MmioRead32(0x1800), 0x44332211u) << "the device after the RAM in the same page";
  EXPECT_EQ(MmioRead8(0x1801), 0x11u);
  EXPECT_EQ(MmioRead32(0x1004), 0xCAFEF00Du);

  MmioWrite32(0x2FFC, 0x11223344);
  MmioWrite32(0x3000, 0x55667788);
  EXPECT_EQ(MmioRead32(0x2FFC), 0x11223344u);
  // Three untouched zero bytes, then 44 33 22 11 from 0x2FFC and 88 from 0x3000, read low byte
  // first. Only the last byte lies outside the remembered page.
  EXPECT_EQ(MmioRead64(0x2FF9), 0x8811223344000000ULL) << "one byte past the page the read before reached";
  EXPECT_EQ(MmioRead16(0x2FFF), 0x8811u);
  EXPECT_EQ(MmioRead64(0x2FFE), 0x0000556677881122ULL) << "across the seam into the next RAM region";
  EXPECT_EQ(MmioRead8(0x3001), 0x77u);

  // This first read matters: it gives the short cut a chance to remember the page as zeros, which
  // the fill must then undo.
  EXPECT_EQ(MmioRead64(0x4100), 0u);
  memory_.FillWithLeftovers(0x4100, 0x4200);
  EXPECT_NE(MmioRead64(0x4100), 0u) << "leftovers laid over a page never written, read as zeros before";

  EXPECT_EQ(MmioRead32(0x5000), 0xFFFFFFFFu) << "a device that does not decode now";
  EXPECT_EQ(MmioRead32(0x5004), 0xFFFFFFFFu);
  gate.open = true;
  EXPECT_EQ(MmioRead32(0x5008), 0x44332211u);
  gate.open = false;
  EXPECT_EQ(MmioRead16(0x500C), 0xFFFFu);
  // The reads at 0x5000, 0x5004 and 0x500C found the gate closed. The one at 0x5008 was claimed.
  EXPECT_EQ(machine_.Unclaimed().Count(AccessKind::MemoryRead), 3u);

  machine_.Trace().Enable(true);
  EXPECT_EQ(MmioRead32(0x1004), 0xCAFEF00Du);
  machine_.Trace().Enable(false);
  // Nothing may be recorded for a read while only writes are captured. The second BeginCapture
  // then takes reads too, and what it collects stays out of Entries(), which still holds just the
  // read made while tracing was on.
  machine_.Trace().BeginCapture(/*writes_only=*/true);
  MmioRead32(0x1004);
  machine_.Trace().BeginCapture();
  MmioRead32(0x1000);
  ASSERT_EQ(machine_.Trace().Entries().size(), 1u);
  EXPECT_EQ(FormatAccess(machine_.Trace().Entries()[0]), "0 mem-read 0x1004 32 0xCAFEF00D");
  ASSERT_EQ(machine_.Trace().EndCapture().size(), 1u) << "the read while capturing reads";

  EXPECT_EQ(device.seen.size(), 2u);
  EXPECT_EQ(gate.seen.size(), 1u);
  const OperationCounts& counts = machine_.Costs().Outside();
  // Fourteen RAM reads and three RAM writes make 17. Accesses across a seam count once, and the
  // fill and the direct calls on memory_ count nothing. The six device reads are two to the device
  // and four to the gate, including those it did not decode.
  EXPECT_EQ(counts.memory, 17u);
  EXPECT_EQ(counts.mmio, 6u);
  EXPECT_TRUE(machine_.Errors().Entries().empty());
}

TEST_F(PhysicalAddressSpaceTest, CpuDeadLoopStopsTheSimulatedProcessor) {
  ActiveMachine running(machine_);
  // The endless loop of real firmware becomes an exception here, so code that ends in it hands
  // control back to the test instead of hanging it.
  EXPECT_THROW(CpuDeadLoop(), ProcessorHalted);
}

}  // namespace
}  // namespace sim
