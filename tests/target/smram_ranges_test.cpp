// The real platform's SMRAM test of DimmLocatorSmm's image (target/uefi-x64/smram_ranges.cpp),
// held against SMRAM ranges as a firmware's SMM access protocol reports them. The run on QEMU cannot
// reach SMRAM with the EBDA block (its segment word ends at 1 MiB), so the backend's answers are
// pinned here.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "smm_system_table.h"
#include "smram_ranges.h"

namespace {

struct Descriptor {
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_PHYSICAL_ADDRESS CpuStart;
  UINT64 PhysicalSize;
  UINT64 RegionState;
};

struct FakeAccess {
  VOID *Open;
  VOID *Close;
  VOID *Lock;
  EFI_STATUS(EFIAPI *GetCapabilities)(const FakeAccess *This, UINTN *Size, Descriptor *Map);
  BOOLEAN LockState;
  BOOLEAN OpenState;
};

std::vector<Descriptor> gRanges;
EFI_STATUS gCapabilitiesStatus = EFI_SUCCESS;
bool gAccessInstalled = true;

EFI_STATUS EFIAPI GetCapabilities(const FakeAccess *, UINTN *Size, Descriptor *Map) {
  if (EFI_ERROR(gCapabilitiesStatus)) return gCapabilitiesStatus;
  const UINTN Needed = gRanges.size() * sizeof(Descriptor);
  if (*Size < Needed) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  *Size = Needed;
  if (Needed != 0) std::memcpy(Map, gRanges.data(), Needed);
  return EFI_SUCCESS;
}

FakeAccess gAccess = {nullptr, nullptr, nullptr, GetCapabilities, TRUE, FALSE};

EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID *Protocol, VOID *, VOID **Interface) {
  // EFI_MM_ACCESS_PROTOCOL_GUID of the PI specification, volume 4.
  static const EFI_GUID kAccess = {0xC2702B74, 0x800C, 0x4131, {0x87, 0x46, 0x8F, 0xB5, 0xB8, 0x9C, 0xE4, 0xAC}};
  if (!gAccessInstalled || std::memcmp(Protocol, &kAccess, sizeof(kAccess)) != 0) return EFI_NOT_FOUND;
  *Interface = &gAccess;
  return EFI_SUCCESS;
}

EFI_BOOT_SERVICES MakeBootServices() {
  EFI_BOOT_SERVICES BootServices{};
  BootServices.LocateProtocol = LocateProtocol;
  return BootServices;
}

// TSEG as OVMF reports it on q35: two descriptors, 16 MiB below 2 GiB.
const std::vector<Descriptor> kTseg = {{0x7F000000, 0x7F000000, 0x1000, 0}, {0x7F001000, 0x7F001000, 0xFFF000, 0}};

TEST(SmramRanges, ARangeIsOutsideOnlyWhenItTouchesNoReportedRange) {
  gRanges = kTseg;
  gCapabilitiesStatus = EFI_SUCCESS;
  gAccessInstalled = true;
  EFI_BOOT_SERVICES BootServices = MakeBootServices();
  ASSERT_EQ(RecordSmramRanges(&BootServices), EFI_SUCCESS);
  struct Case {
    EFI_PHYSICAL_ADDRESS Buffer;
    UINT64 Length;
    BOOLEAN Outside;
  };
  const Case cases[] = {
      {0x9FC00, 34, TRUE},                       // the EBDA block
      {0x7EFFFFDE, 34, TRUE},                    // ends on the byte below SMRAM
      {0x7EFFFFDF, 34, FALSE},                   // its last byte is SMRAM's first
      {0x7F000000, 1, FALSE},                    // SMRAM's first byte
      {0x7F000FF0, 34, FALSE},                   // across the two descriptors
      {0x7FFFFFDE, 34, FALSE},                   // ends on SMRAM's last byte
      {0x7FFFFFFF, 34, FALSE},                   // starts on it
      {0x80000000, 34, TRUE},                    // right above
      {0x7E000000, 0x2000000, FALSE},            // spans all of it
      {0x7F800000, 0, FALSE},                    // empty, at an address inside
      {0x1000, 0, TRUE},                         // empty, outside
      {0xFFFFFFFFFFFFFFF0ULL, 34, FALSE},        // wraps round the address space
  };
  for (const Case &c : cases) {
    EXPECT_EQ(SmmIsBufferOutsideSmram(c.Buffer, c.Length), c.Outside) << std::hex << c.Buffer << " + " << c.Length;
  }
}

TEST(SmramRanges, WithoutTheFirmwaresAnswerNothingCountsAsOutside) {
  EFI_BOOT_SERVICES BootServices = MakeBootServices();
  const auto KnownAndThenFails = [&](auto Break) {
    gRanges = kTseg;
    gCapabilitiesStatus = EFI_SUCCESS;
    gAccessInstalled = true;
    EXPECT_EQ(RecordSmramRanges(&BootServices), EFI_SUCCESS);
    EXPECT_TRUE(SmmIsBufferOutsideSmram(0x9FC00, 34));
    Break();
    EXPECT_NE(RecordSmramRanges(&BootServices), EFI_SUCCESS);
    EXPECT_FALSE(SmmIsBufferOutsideSmram(0x9FC00, 34));
  };
  KnownAndThenFails([] { gAccessInstalled = false; });
  KnownAndThenFails([] { gCapabilitiesStatus = EFI_DEVICE_ERROR; });
  KnownAndThenFails([] { gRanges.assign(9, kTseg[0]); });  // more ranges than the backend keeps
  KnownAndThenFails([] { gRanges.clear(); });               // a firmware that reports no SMRAM at all
}

}  // namespace
