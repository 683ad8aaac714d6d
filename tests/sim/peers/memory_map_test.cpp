/*
 * Checks the arithmetic between system addresses and places in memory modules, and the translation
 * service that firmware calls on top of it. The map tests turn a module and an offset into an
 * address and back, pin known addresses to module labels, and compare the range query with a
 * line-by-line search. The service test gives the same default map to a machine and calls the
 * service inside SMM. Both levels must refuse addresses in the MMIO hole, on an absent module and
 * beyond the end of memory.
 */
#include <gtest/gtest.h>

#include <array>

#include "address_translation_service.h"
#include "peers/memory_map.h"
#include "support/simulator_hygiene.h"

namespace sim::testing {
namespace {

// The four numbers are socket, controller, channel and slot, counted from zero. Channel letters
// run on across the controllers of a socket: controller 1, channel 2 is 1 * 3 + 2 = 5, hence F,
// and slot 1 is printed as 2.
MemoryMapConfig DefaultShape() {
  MemoryMapConfig config;
  config.absent = {{1, 1, 2, 1}};  // P2-DIMMF2
  return config;
}

// One controller of four channels, three slots of 1 GiB, a low tolm and a coarse interleave.
MemoryMapConfig OddShape() {
  // No power of two divides this shape evenly: three sockets and three slots make 3 * 4 * 3 = 36
  // modules of 1 GiB. The hole runs from 1 GiB to 4 GiB, so most of the memory lies above it.
  MemoryMapConfig config;
  config.sockets = 3;
  config.controllers = 1;
  config.channels = 4;
  config.slots = 3;
  config.dimm_gib = 1;
  config.tolm = 0x40000000;
  config.channel_granularity = 4096;
  return config;
}

TEST(MemoryMap, EveryDimmRoundTripsThroughEncodeAndDecode) {
  for (const MemoryMapConfig& config : {DefaultShape(), OddShape()}) {
    const MemoryMap map(config);
    const uint64_t granularity = config.channel_granularity;
    for (const DimmPosition& dimm : map.AllDimms()) {
      // The offsets are the first byte, both sides of the first line boundary, a byte inside the
      // eighth line and the module's last byte, where an error in splitting or joining lines would
      // show.
      for (uint64_t offset : {uint64_t{0}, granularity - 1, granularity, granularity * 7 + 5, map.DimmBytes() - 1}) {
        const uint64_t address = map.Encode(dimm, offset);
        const MemoryMap::Decoded decoded = map.Decode(address);
        SCOPED_TRACE(DimmLabel(dimm) + " + " + std::to_string(offset));
        EXPECT_FALSE(address >= config.tolm && address < kFourGiB) << "encoded into the hole";
        // Encode accepts an absent module and gives it an address like any other; only Decode
        // refuses it. Absent modules therefore keep their place in the map, and the others do not
        // move up.
        if (map.IsAbsent(dimm)) {
          EXPECT_EQ(decoded.failure, DecodeFailure::AbsentDimm);
          continue;
        }
        ASSERT_TRUE(decoded.location);
        EXPECT_EQ(decoded.location->dimm, dimm);
        EXPECT_EQ(decoded.location->offset, offset);
      }
    }
  }
}

TEST(MemoryMap, HoleBeyondMemoryAndKnownPlaces) {
  const MemoryMap map(DefaultShape());
  EXPECT_EQ(map.Decode(0x80000000).failure, DecodeFailure::InMmioHole);
  EXPECT_EQ(map.Decode(0xFFFFFFFF).failure, DecodeFailure::InMmioHole);
  // 2 sockets of 192 GiB, with the 2 GiB hole below 4 GiB.
  EXPECT_EQ(map.TopOfMemory(), (uint64_t{384} << 30) + 0x80000000);
  // TopOfMemory is the first address past the end. Memory displaced by the hole continues at 4
  // GiB, so the hole's size is added to the 384 GiB.
  EXPECT_EQ(map.Decode(map.TopOfMemory()).failure, DecodeFailure::BeyondMemory);
  // The last line is socket 1's channel F, slot 2: the absent P2-DIMMF2; the line before is E.
  EXPECT_EQ(map.Decode(map.TopOfMemory() - 1).failure, DecodeFailure::AbsentDimm);
  // The last 256-byte line starts at the top minus 0x100, so minus 0x101 is the final byte of the
  // line before it.
  EXPECT_EQ(DimmLabel(map.Decode(map.TopOfMemory() - 0x101).location->dimm), "P2-DIMME2");
  // Lines of 256 bytes go round A, B, C (controller 0) then D, E, F (controller 1).
  EXPECT_EQ(DimmLabel(map.Decode(0x0).location->dimm), "P1-DIMMA1");
  EXPECT_EQ(DimmLabel(map.Decode(0x1FF).location->dimm), "P1-DIMMB1");
  EXPECT_EQ(DimmLabel(map.Decode(0x500).location->dimm), "P1-DIMMF1");
  EXPECT_EQ(DimmLabel(map.Decode(0x600).location->dimm), "P1-DIMMA1");
  // Socket 1 begins 192 GiB into memory, which is 2 GiB higher as a system address.
  EXPECT_EQ(DimmLabel(map.Decode((uint64_t{192} << 30) + 0x80000000).location->dimm), "P2-DIMMA1");
  // This is 16 MiB below the start of the hole at 0x80000000.
  EXPECT_EQ(map.SmramBase(), 0x7F000000u);
}

// Which absent DIMM a range touches, against decoding every line of it.
TEST(MemoryMap, AbsentDimmInARangeAgreesWithDecodingEveryLine) {
  MemoryMapConfig config;
  config.sockets = 2;
  config.controllers = 2;
  config.channels = 3;
  config.slots = 2;
  config.dimm_gib = 1;
  config.channel_granularity = uint64_t{1} << 28;  // 4 lines per DIMM
  // With the limit at 4 GiB there is no hole, so the addresses from 0 to InstalledBytes() are
  // contiguous and can be walked without gaps.
  config.tolm = kFourGiB;
  config.absent = {{0, 1, 2, 1}, {1, 0, 0, 0}};
  const MemoryMap map(config);
  const uint64_t line = config.channel_granularity;
  // The extra 0x1000 moves each start further off the line boundary, so ranges begin inside lines
  // as well as on them. Lines of 256 MiB keep the walk short: 24 GiB are just 96 of them.
  for (uint64_t first = 0; first < map.InstalledBytes(); first += line * 5 + 0x1000) {
    for (uint64_t length : {uint64_t{1}, line, line * 7, line * 31}) {
      // The range includes its last byte and is cut at the end of memory, since the walk below is
      // meant to meet no failure but an absent module.
      const uint64_t last = std::min(first + length - 1, map.InstalledBytes() - 1);
      bool touched = false;
      // After the first address the walk jumps to the start of each following line. One decode per
      // line is enough because a line lies within a single module.
      for (uint64_t at = first; at <= last; at = (at / line + 1) * line) {
        touched |= map.Decode(at).failure == DecodeFailure::AbsentDimm;
      }
      EXPECT_EQ(map.AbsentDimmIn(first, last).has_value(), touched) << std::hex << first << " to " << last;
    }
  }
}

TEST(AddressTranslationPeer, FillsOnlyTheFourLocationBytes) {
  CheckedMachine checked;
  Machine& machine = checked.machine();
  machine.AddressTranslation().SetMemoryMap(MemoryMap(DefaultShape()));
  ADDRESS_TRANSLATION_SERVICE* service = machine.AddressTranslation().Service();
  std::array<UINT8, ADDRESS_TRANSLATION_RESULT_SIZE> record;
  // None of the expected values is 0xEE, so an unwritten location byte and a byte written outside
  // the four both show. This matters most for the slot, whose right answer is 0.
  record.fill(0xEE);
  const uint64_t address = MemoryMap(DefaultShape()).Encode({1, 1, 2, 0}, 0x1234);
  machine.Smm().RunInSmm([&] {
    EXPECT_EQ(service->TranslateSystemAddress(address, record.data()), EFI_SUCCESS);
    return EFI_SUCCESS;
  });
  for (size_t index = 0; index < record.size(); ++index) {
    switch (index) {
      case ADDRESS_TRANSLATION_SOCKET_OFFSET: EXPECT_EQ(record[index], 1); break;
      case ADDRESS_TRANSLATION_MEMORY_CONTROLLER_OFFSET: EXPECT_EQ(record[index], 1); break;
      case ADDRESS_TRANSLATION_CHANNEL_OFFSET: EXPECT_EQ(record[index], 2); break;
      case ADDRESS_TRANSLATION_DIMM_OFFSET: EXPECT_EQ(record[index], 0); break;
      default: EXPECT_EQ(record[index], 0xEE) << "byte " << index;
    }
  }
  machine.Smm().RunInSmm([&] {
    // One address for each way to fail: inside the hole, on the absent P2-DIMMF2 and just past the
    // end. The caller gets the same EFI_NOT_FOUND for each and cannot tell them apart.
    for (uint64_t failing : {uint64_t{0x90000000}, MemoryMap(DefaultShape()).Encode({1, 1, 2, 1}, 0),
                             MemoryMap(DefaultShape()).TopOfMemory()}) {
      EXPECT_EQ(service->TranslateSystemAddress(failing, record.data()), EFI_NOT_FOUND) << std::hex << failing;
    }
    return EFI_SUCCESS;
  });
  // One successful call and three failed ones: failures are recorded too.
  EXPECT_EQ(machine.AddressTranslation().Translations().size(), 4u);
}

}  // namespace
}  // namespace sim::testing
