#include "board/machine_builder.h"

#include "board/pci_builder.h"
#include "board_guids.h"

namespace sim {
namespace {

// NV + BS + RT, as the Setup browser stores it.
constexpr uint32_t kSetupVariableAttributes = 0x7;
constexpr uint64_t kBiosAreaBase = 0xE0000;
constexpr uint64_t kBiosAreaSize = 0x20000;

}  // namespace

std::optional<MemoryMap::Range> PeiPermanentMemory(const BoardDescription& board) {
  std::optional<MemoryMap::Range> permanent = MemoryMap(board.memory).PermanentMemory();
  const uint64_t tables = board.acpi ? AcpiTables::FileTablesFootprint(*board.acpi) : 0;
  if (!permanent || tables == 0 || permanent->base != AcpiTables::kFileTablesBase) return permanent;
  constexpr uint64_t kPage = 4096;
  const uint64_t taken = (tables + kPage - 1) / kPage * kPage;
  if (taken >= permanent->size) return MemoryMap::Range{permanent->base + permanent->size, 0};
  return MemoryMap::Range{permanent->base + taken, permanent->size - taken};
}

void ConfigureMachine(Machine& machine, const BoardDescription& board) {
  // Conventional memory: the interrupt vectors, the BIOS data area and the EBDA below 640 KiB.
  machine.Memory().AddRam(0, LegacyBiosExtPeer::kConventionalMemoryTop, "conventional memory");
  // The system BIOS area, where the firmware leaves tables for operating systems (the ACPI RSDP).
  machine.Memory().AddRam(kBiosAreaBase, kBiosAreaSize, "system BIOS area");
  machine.LegacyBiosExt().Configure(board.ebda);
  if (board.setup) {
    std::vector<uint8_t> data(board.setup->size, 0);
    for (const auto& [index, value] : board.setup->bytes) data.at(index) = value;
    machine.Uefi().SetVariable(u"Setup", gSetupVariableGuid, kSetupVariableAttributes, std::move(data));
  }
  for (const auto& [token, setting] : board.tokens) {
    if (setting.segment_table) {
      machine.Pcd().SetBuffer(token, EncodeSegmentTable(*setting.segment_table));
    } else {
      machine.Pcd().SetNumber(token, setting.number);
    }
  }
  machine.Bmc().SetScript(board.bmc);
  if (board.cmos.signature) {
    for (size_t index = 0; index < board.cmos.signature->size(); ++index) {
      machine.CmosBank().SetRegister(static_cast<uint8_t>(kCmosSignatureRegister + index), (*board.cmos.signature)[index]);
    }
  }
  for (const auto& [index, value] : board.cmos.bytes) machine.CmosBank().SetRegister(index, value);
  for (const GpioPadDescription& pad : board.gpio_pads) machine.Sideband().DescribePad(pad.pad, pad.owner, pad.input);
  BuildPciHierarchy(machine, board);
  if (board.iio) machine.IioTopology().SetSockets(*board.iio);

  const MemoryMap memory(board.memory);
  try {
    machine.SmramRange().Place(machine.Memory(), memory.SmramBase(), memory.SmramSize());
    if (board.memory.aseg) machine.SmramRange().Place(machine.Memory(), Smram::kAseg.base, Smram::kAseg.size);
  } catch (const ConfigurationError& overlap) {
    throw BoardError(board.source, board.memory.smram_base ? "memory.smram" : "memory.tolm", overlap.what());
  }
  machine.AddressTranslation().SetMemoryMap(memory);
  for (const MemoryMap::Range& dram : memory.DramAboveOneMiB()) machine.Memory().AddRam(dram.base, dram.size, "DRAM");
  if (const auto permanent = PeiPermanentMemory(board)) machine.Pei().InstallPermanentMemory(permanent->base, permanent->size);
  machine.Silicon().Configure(board.silicon);
  machine.Smbios().SetRecords(board.smbios);
  if (board.acpi) {
    if (const uint64_t high = AcpiTables::HighTablesFootprint(*board.acpi)) {
      // ACPI reclaim memory in the DRAM the hole moved above 4 GiB.
      const uint64_t size = (high + 0xFFF) & ~uint64_t{0xFFF};
      const uint64_t tolm = AcpiTables::kHighTablesBase - memory.HoleBytes();
      if (memory.InstalledBytes() < tolm + size) {
        throw BoardError(board.source, "acpi.above_4gib",
                         "the memory map has no DRAM at 4 GiB to hold the tables; expected more memory or false");
      }
      machine.Memory().AddRam(AcpiTables::kHighTablesBase, size, "ACPI tables above 4 GiB");
    }
    machine.Acpi().Build(*board.acpi);
  }
  for (const PeiFault& fault : board.boot.pei_faults) machine.Pei().FailCall(fault.service, fault.call, fault.status);
  if (!board.boot.variable_ppi) machine.Pei().RemoveReadOnlyVariablePpi();
}

}  // namespace sim
