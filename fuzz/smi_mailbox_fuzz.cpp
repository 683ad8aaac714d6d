// The DIMM-location SMI handler works on a mailbox that any operating-system process with /dev/mem
// can write. Whatever the EBDA segment word, the block's bytes, the block's offset, where SMRAM
// lies and what the translation service answers: the handler never touches SMRAM through the
// hardware access API, reads RequestAddress at most once (exactly once when it asks the service),
// and writes nothing but Status, the four location bytes and Label.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "address_translation_service.h"
#include "active_machine.h"
#include "board/board_parser.h"
#include "board/machine_builder.h"
#include "board_guids.h"
#include "boot/boot_session.h"
#include "boot/smm_driver.h"
#include "dimm_locator_smm.h"
#include "ebda_tables.h"
#include "fuzz_support.h"
#include "machine.h"
#include "processor.h"
#include "util/hex.h"

namespace {

constexpr const char* kTarget = "SMI mailbox";
constexpr uint64_t kBlockSize = sizeof(TRANSLATION_REQUEST_BLOCK);

// Where SMRAM may lie on a board: the legacy ASEG, right above 1 MiB, the default 16 MiB below
// tolm, and a sliver at the very top of low DRAM.
constexpr const char* kSmramPlacements[] = {
    R"({"base": "0xA0000", "size": "0x20000"})",
    R"({"base": "0x100000", "size": "0x100000"})",
    R"({"base": "0x7F000000", "size": "0x1000000"})",
    R"({"base": "0x7FFF0000", "size": "0x10000"})",
};
constexpr size_t kPlacements = std::size(kSmramPlacements);

// The translation service's next answer, set from the input.
struct Answer {
  EFI_STATUS status = EFI_SUCCESS;
  std::array<uint8_t, 4> location{};
  unsigned calls = 0;
} answer;

EFI_STATUS EFIAPI FuzzedTranslate(UINT64 address, VOID* result) {
  (void)address;
  ++answer.calls;
  auto* record = static_cast<UINT8*>(result);
  record[ADDRESS_TRANSLATION_SOCKET_OFFSET] = answer.location[0];
  record[ADDRESS_TRANSLATION_MEMORY_CONTROLLER_OFFSET] = answer.location[1];
  record[ADDRESS_TRANSLATION_CHANNEL_OFFSET] = answer.location[2];
  record[ADDRESS_TRANSLATION_DIMM_OFFSET] = answer.location[3];
  return answer.status;
}

ADDRESS_TRANSLATION_SERVICE service = [] {
  ADDRESS_TRANSLATION_SERVICE made{};
  made.TranslateSystemAddress = FuzzedTranslate;
  return made;
}();
UINT32 block_offset_protocol = 0x10;

// One machine per SMRAM placement with the driver started in it, built at first use. Each keeps its
// own copy of the driver's state, as each board would have its own image of the driver. Every case
// leaves a RAM page where its block lay and a record of its SMI, so a machine is built afresh after
// a few thousand cases: a long run's memory stays bounded.
struct PlacedMachine {
  sim::BoardDescription board;
  std::unique_ptr<sim::Machine> machine;
  DIMM_LOCATOR_SMM_STATE driver_state;
  unsigned cases = 0;
};
constexpr unsigned kCasesPerMachine = 4096;

PlacedMachine& MachineFor(size_t placement) {
  static std::array<std::unique_ptr<PlacedMachine>, kPlacements> machines;
  std::unique_ptr<PlacedMachine>& placed = machines[placement];
  if (placed && ++placed->cases == kCasesPerMachine) placed.reset();
  if (!placed) {
    placed = std::make_unique<PlacedMachine>();
    const std::string text = std::string(R"({"name": "smi-fuzz", "memory": {"smram": )") + kSmramPlacements[placement] + "}}";
    placed->board = sim::ParseBoardText(text, "smi-fuzz.json");
    placed->machine = std::make_unique<sim::Machine>();
    sim::Machine& machine = *placed->machine;
    sim::ConfigureMachine(machine, placed->board);
    const sim::ActiveMachine running(machine);
    sim::InstallDxePlatformProtocols(machine, placed->board);
    machine.Uefi().InstallProtocol(gTranslationBlockProtocolGuid, &block_offset_protocol);
    machine.Smm().InstallProtocol(gAddressTranslationServiceGuid, &service);
    if (sim::SmmDriverImage::LoadAndStart(machine, true) != EFI_SUCCESS) fuzz::PropertyBroken(kTarget, "the driver did not start");
    placed->driver_state = gDimmLocatorSmm;
  }
  return *placed;
}

bool Within(uint64_t address, unsigned bytes, uint64_t start, uint64_t length) {
  return address >= start && address + bytes <= start + length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader input(data, size);
  PlacedMachine& placed = MachineFor(input.Take<uint8_t>() % kPlacements);
  sim::Machine& machine = *placed.machine;
  const sim::ActiveMachine running(machine);
  gDimmLocatorSmm = placed.driver_state;

  const uint16_t segment = input.Take<uint16_t>();
  gDimmLocatorSmm.TranslationBlockOffset = input.Take<uint32_t>();
  const bool service_present = input.Take<uint8_t>() % 8 != 0;
  answer = {};
  answer.status = input.TakeBool() ? EFI_SUCCESS : (0x8000000000000000ULL | input.Take<uint8_t>());
  for (uint8_t& byte : answer.location) byte = input.Take<uint8_t>();
  const std::span<const uint8_t> block_bytes = input.TakeBytes(kBlockSize);

  // The caller's side, as an operating-system process would leave it. The block's bytes go first:
  // a block over the BIOS data area holds the segment word, and the word written last is the one
  // the handler reads.
  const sim::Smram& smram = machine.SmramRange();
  const uint64_t block = static_cast<uint32_t>(segment * 16U + gDimmLocatorSmm.TranslationBlockOffset);
  const bool block_outside_smram = smram.IsOutside(block, kBlockSize);
  if (block_outside_smram) machine.Memory().WriteBytes(block, block_bytes);
  machine.Memory().Write(EBDA_SEGMENT_ADDRESS, 2, segment);
  if (service_present) {
    machine.Smm().InstallProtocol(gAddressTranslationServiceGuid, &service);
  } else {
    machine.Smm().UninstallProtocol(gAddressTranslationServiceGuid);
  }

  machine.Trace().BeginCapture();
  sim::ProcessorWritePort(machine, SMI_COMMAND_PORT, 1, TRANSLATION_SMI_VALUE);
  const std::vector<sim::Access> accesses = machine.Trace().EndCapture();

  unsigned request_reads = 0;
  for (const sim::Access& access : accesses) {
    if (access.kind != sim::AccessKind::MemoryRead && access.kind != sim::AccessKind::MemoryWrite) continue;
    const unsigned bytes = access.width_bits / 8;
    const std::string where = std::to_string(access.width_bits) + "-bit access at " + sim::Hex(access.address) +
                              " with the block at " + sim::Hex(block);
    if (!smram.IsOutside(access.address, bytes)) fuzz::PropertyBroken(kTarget, "SMRAM touched: " + where);
    if (access.kind == sim::AccessKind::MemoryRead) {
      if (access.address == block + 8 && bytes == 8) ++request_reads;
      continue;
    }
    // Status, Socket, MemoryController, Channel, Dimm and Label: bytes 16 to 33.
    if (!Within(access.address, bytes, block + 16, kBlockSize - 16)) fuzz::PropertyBroken(kTarget, "wrote outside the answer: " + where);
  }
  const bool asks_service = gDimmLocatorSmm.TranslationBlockOffsetSet && block_outside_smram && service_present;
  if (request_reads != (asks_service ? 1u : 0u)) {
    fuzz::PropertyBroken(kTarget, "RequestAddress read " + std::to_string(request_reads) + " times");
  }
  if (answer.calls != (asks_service ? 1u : 0u)) fuzz::PropertyBroken(kTarget, "the service was asked the wrong number of times");
  // SMRAM is judged by the trace above; a block the caller put across a region's edge is logged
  // and is the caller's doing.
  machine.Errors().Clear();
  return 0;
}
