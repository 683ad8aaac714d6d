#include "boot/pci_snapshot.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <map>

#include "machine/pci/lspci_format.h"

namespace sim {
namespace {

uint32_t Value(const std::array<uint8_t, PciFunction::kConfigSize>& bytes, uint16_t offset, unsigned width) {
  uint32_t value = 0;
  for (unsigned index = 0; index < width; ++index) value |= uint32_t{bytes[offset + index]} << (8 * index);
  return value;
}

}  // namespace

PciSnapshot TakePciSnapshot(PciExpress& pci) {
  size_t count = 0;
  for (const PciDomain* domain : pci.Domains()) count += domain->Functions().size();
  PciSnapshot snapshot;
  snapshot.reserve(count);
  for (PciDomain* domain : pci.Domains()) {
    for (const auto& [address, function] : domain->Functions()) {
      const bool answers = domain->Find(address.bus, address.device, address.function) == function.get();
      snapshot.push_back(PciFunctionState{address, function.get(), function->Image(), answers});
    }
  }
  return snapshot;
}

std::vector<PciRegisterChange> DiffPciSnapshots(const PciSnapshot& before, const PciSnapshot& after) {
  // Snapshots of one machine list its functions in the same order: each function is matched by its
  // position, and by its address only where the two lists differ.
  std::map<PciAddress, const PciFunctionState*> earlier;
  const auto earlier_state = [&](size_t index, const PciAddress& address) -> const PciFunctionState* {
    if (index < before.size() && before[index].address == address) return &before[index];
    if (earlier.empty()) {
      for (const PciFunctionState& state : before) earlier[state.address] = &state;
    }
    const auto found = earlier.find(address);
    return found == earlier.end() ? nullptr : found->second;
  };

  std::vector<PciRegisterChange> changes;
  for (size_t index = 0; index < after.size(); ++index) {
    const PciFunctionState& now = after[index];
    const PciFunctionState* old = earlier_state(index, now.address);
    if (old == nullptr || old->bytes == now.bytes) continue;
    const std::array<uint8_t, PciFunction::kConfigSize> old_bytes = old->bytes.Expanded();
    const std::array<uint8_t, PciFunction::kConfigSize> new_bytes = now.bytes.Expanded();

    std::vector<PciRegisterChange> function_changes;
    std::bitset<PciFunction::kConfigSize> covered;
    for (const PciRegister& reg : now.function->Registers()) {
      for (unsigned index = 0; index < reg.width; ++index) covered.set(reg.offset + index);
      const uint32_t old_value = Value(old_bytes, reg.offset, reg.width);
      const uint32_t new_value = Value(new_bytes, reg.offset, reg.width);
      if (old_value != new_value) {
        function_changes.push_back({now.address, reg.offset, reg.width * 8u, old_value, new_value, std::string(reg.name)});
      }
    }
    for (uint16_t dword = 0; dword < PciFunction::kConfigSize; dword += 4) {
      // Most of a function's 4 KiB is as it was: whole unchanged stretches are passed over at once.
      if (dword % 64 == 0 && std::memcmp(&old_bytes[dword], &new_bytes[dword], 64) == 0) {
        dword += 60;
        continue;
      }
      bool changed = false;
      for (unsigned index = 0; index < 4; ++index) {
        changed = changed || (!covered.test(dword + index) && old_bytes[dword + index] != new_bytes[dword + index]);
      }
      if (changed) {
        function_changes.push_back({now.address, dword, 32, Value(old_bytes, dword, 4), Value(new_bytes, dword, 4), ""});
      }
    }
    std::sort(function_changes.begin(), function_changes.end(),
              [](const PciRegisterChange& left, const PciRegisterChange& right) { return left.offset < right.offset; });
    changes.insert(changes.end(), function_changes.begin(), function_changes.end());
  }
  return changes;
}

std::string FormatLspci(const PciSnapshot& snapshot) {
  std::string text;
  for (const PciFunctionState& state : snapshot) {
    if (state.answers) AppendLspciFunction(text, state.address, state.bytes.Expanded());
  }
  return text;
}

void WriteLspci(std::ostream& out, const PciSnapshot& snapshot) {
  // A megabyte at a time: a full segment's dump is nearly a gigabyte, never held whole.
  constexpr size_t kChunk = size_t{1} << 20;
  std::string text;
  text.reserve(kChunk + 16384);
  for (const PciFunctionState& state : snapshot) {
    if (!state.answers) continue;
    AppendLspciFunction(text, state.address, state.bytes.Expanded());
    if (text.size() >= kChunk) {
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      text.clear();
    }
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace sim
