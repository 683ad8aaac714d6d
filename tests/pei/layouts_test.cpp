// The PEI interfaces as the code on the other side reads them: the silicon code and the PEI core are
// built apart from the module, so they find its PPI descriptors, hook table and HOBs by byte offset.
// The board runs them as 32-bit code; the host build is 64-bit. Each offset is given for both.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "board_guids.h"
#include "board_hooks_pei.h"
#include "hardware_access.h"
#include "ipmi_transport.h"
#include "pcd_access.h"
#include "support/simulated_board.h"

namespace sim::testing {
namespace {

constexpr bool kIa32 = sizeof(VOID *) == 4;
// An offset or size in the IA-32 layout the board runs, or in the x64 layout of the host build.
constexpr size_t At(size_t ia32, size_t x64) { return kIa32 ? ia32 : x64; }

static_assert(sizeof(PEI_BOARD_HOOK_TABLE) == At(44, 88));
static_assert(BOARD_OFFSET_OF(PEI_BOARD_HOOK_TABLE, SocketLinks) == At(0x14, 0x28));
static_assert(BOARD_OFFSET_OF(PEI_BOARD_HOOK_TABLE, IioConfig) == At(0x1C, 0x38));
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == At(12, 24));
static_assert(BOARD_OFFSET_OF(EFI_PEI_PPI_DESCRIPTOR, Guid) == At(4, 8));
static_assert(BOARD_OFFSET_OF(EFI_PEI_PPI_DESCRIPTOR, Ppi) == At(8, 16));
static_assert(sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == At(12, 24));
static_assert(BOARD_OFFSET_OF(EFI_PEI_NOTIFY_DESCRIPTOR, Notify) == At(8, 16));
static_assert(BOARD_OFFSET_OF(EFI_PEI_SERVICES, InstallPpi) == 0x18);
static_assert(BOARD_OFFSET_OF(EFI_PEI_SERVICES, LocatePpi) == At(0x20, 0x28));
static_assert(BOARD_OFFSET_OF(EFI_PEI_SERVICES, NotifyPpi) == At(0x24, 0x30));
static_assert(BOARD_OFFSET_OF(EFI_PEI_SERVICES, CreateHob) == At(0x34, 0x50));
static_assert(BOARD_OFFSET_OF(EFI_PEI_SERVICES, AllocatePages) == At(0x48, 0x78));
static_assert(BOARD_OFFSET_OF(EFI_PEI_SERVICES, AllocatePool) == At(0x4C, 0x80));
static_assert(BOARD_OFFSET_OF(PCD_PPI, Get64) == At(0x10, 0x20));
static_assert(BOARD_OFFSET_OF(PCD_PPI, GetPtr) == At(0x14, 0x28));
static_assert(BOARD_OFFSET_OF(PCD_PPI, Set32) == At(0x44, 0x88));
static_assert(BOARD_OFFSET_OF(IPMI_TRANSPORT, SendCommand) == At(12, 16));
// Width-independent: the register address record with its 32-bit host field, and the GUID HOB.
static_assert(sizeof(REGISTER_ADDRESS) == 16 && BOARD_OFFSET_OF(REGISTER_ADDRESS, Host) == 12);
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24);
static_assert(sizeof(IA32_DESCRIPTOR) == At(6, 10));

uintptr_t PointerAt(const void *base, size_t offset) {
  uintptr_t value = 0;
  std::memcpy(&value, static_cast<const uint8_t *>(base) + offset, sizeof(VOID *));
  return value;
}

uint32_t Word32At(const void *base, size_t offset) {
  uint32_t value = 0;
  std::memcpy(&value, static_cast<const uint8_t *>(base) + offset, 4);
  return value;
}

class LoadedPeiModule : public SimulatedBoard {
 public:
  LoadedPeiModule() : SimulatedBoard(R"({"name": "layouts"})", Driver::NotStarted) {
    BoardHooksPeiResetState();
    pcd_ = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gPcdPpiGuid, machine().Pcd().Ppi()};
    machine().Pei().InstallPpi(&pcd_);
    machine().Pei().InstallPermanentMemory(0x7C000000, 0x3000000);
  }
  const EFI_PEI_SERVICES **Services() { return machine().Pei().Services(); }

 private:
  EFI_PEI_PPI_DESCRIPTOR pcd_{};
};

// What the module's entry installs, read as the silicon code reads it: the descriptor's flags, GUID
// and PPI pointers, then the hook table's slots.
TEST(PeiLayouts, TheHookTableReadsAtTheOffsetsTheSiliconCodeUses) {
  LoadedPeiModule board;
  ASSERT_EQ(BoardHooksPeiEntry(nullptr, board.Services()), EFI_SUCCESS);
  EFI_PEI_PPI_DESCRIPTOR *descriptor = nullptr;
  VOID *interface = nullptr;
  ASSERT_EQ(board.machine().Pei().LocatePpi(&gPeiBoardHookTablePpiGuid, 0, &descriptor, &interface), EFI_SUCCESS);
  EXPECT_EQ(Word32At(descriptor, 0), EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST);
  EXPECT_EQ(PointerAt(descriptor, At(4, 8)), reinterpret_cast<uintptr_t>(&gPeiBoardHookTablePpiGuid));
  EXPECT_EQ(PointerAt(descriptor, At(8, 16)), reinterpret_cast<uintptr_t>(interface));

  struct Slot {
    size_t ia32, x64;
    uintptr_t expected;
  };
  const Slot slots[] = {
      {0x00, 0x00, reinterpret_cast<uintptr_t>(gPeiBoardHookTable.Slot0)},
      {0x04, 0x08, 0},
      {0x14, 0x28, reinterpret_cast<uintptr_t>(gPeiBoardHookTable.SocketLinks)},
      {0x1C, 0x38, reinterpret_cast<uintptr_t>(&BoardIioConfigHook)},
      {0x28, 0x50, 0},
  };
  for (const Slot &slot : slots) EXPECT_EQ(PointerAt(interface, At(slot.ia32, slot.x64)), slot.expected) << slot.ia32;
  EXPECT_NE(gPeiBoardHookTable.Slot0, nullptr);
}

// The board flags HOB as the PEI core's HOB list holds it, the register address record as the
// silicon code fills it, and the services pointer the module finds below the IDT.
TEST(PeiLayouts, HobRecordAndServicesPointerSitWhereThePeiCorePutsThem) {
  LoadedPeiModule board;
  std::vector<uint8_t> record(0x600, 0xFF);
  ASSERT_EQ(BoardIioConfigHook(board.Services(), record.data()), EFI_SUCCESS);
  ASSERT_EQ(board.machine().Pei().CreatedHobs().size(), 1u);
  const auto *hob = reinterpret_cast<const uint8_t *>(board.machine().Pei().CreatedHobs()[0]);
  EXPECT_EQ(hob[0] | hob[1] << 8, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(hob[2] | hob[3] << 8, 32) << "25 bytes, 8-byte aligned";
  EXPECT_EQ(std::memcmp(hob + 8, &gBoardFlagsHobGuid, sizeof(EFI_GUID)), 0);

  // Bus 0x17 device 2 function 1 offset 0x48 on segment 0, as 16 bytes in the silicon code's order.
  const uint32_t words[4] = {PcieRegisterLocation(0x17, 2, 1, 0x48), 0, REG_ADDR_PCIE | WIDTH_32 << 8, 0};
  REGISTER_ADDRESS address;
  std::memcpy(&address, words, sizeof words);
  UINT32 memory = 0;
  ASSERT_EQ(PcieGetAddress(&address, &memory), EFI_SUCCESS);
  EXPECT_EQ(memory, 0x80000000u + (0x17u << 20) + (2u << 15) + (1u << 12) + 0x48u);

  IA32_DESCRIPTOR idtr{};
  AsmReadIdtr(&idtr);
  EXPECT_EQ(PointerAt(reinterpret_cast<const void *>(idtr.Base - At(4, 8)), 0), reinterpret_cast<uintptr_t>(board.Services()));
  EXPECT_EQ(GetPeiServices(), board.Services());
}

}  // namespace
}  // namespace sim::testing
