/*
 * Writes the recorded accesses of a finished boot as text, one line each below a two-line header.
 * TraceText first builds a table of function names, then walks the trace once and hands each
 * access to a ConfigDecoder. The decoder remembers the last value written to the configuration
 * address port, so it must see the accesses in recorded order with none left out.
 */
#include "boot/trace_text.h"

#include <cstdio>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "boot/time_budget.h"
#include "machine/pci/pci_domain.h"
#include "util/hex.h"
#include "util/printable.h"

namespace sim {
namespace {

// A configuration register an access reached.
struct ConfigTarget {
  PciAddress address;
  uint16_t offset;
};

// Tells which function and register each configuration access reached: through the board's ECAM
// windows, or through the 0xCF8/0xCFC ports (CONFIG_ADDRESS's last value selects the register).
class ConfigDecoder {
 public:
  // The map keeps plain pointers to the snapshot's functions, which must outlive the decoder.
  ConfigDecoder(const BoardDescription& board, const PciSnapshot& functions) : windows_(board.pci.ecam) {
    for (const PciFunctionState& state : functions) functions_[state.address] = state.function;
  }

  // As the machine decodes the access: what it refuses (a dword across the data port, a quadword
  // through the ECAM window) reached no register.
  std::optional<ConfigTarget> Target(const Access& access) {
    const unsigned width = access.width_bits / 8;
    const bool port = access.kind == AccessKind::IoRead || access.kind == AccessKind::IoWrite;
    if (port && access.address >= ConfigPorts::kFirstPort && access.address < ConfigPorts::kFirstPort + ConfigPorts::kPortCount) {
      const auto offset = static_cast<uint16_t>(access.address - ConfigPorts::kFirstPort);
      // Only a write of all four bytes at the first port selects a register. It reaches none
      // itself, so it yields no target.
      if (access.kind == AccessKind::IoWrite && offset == 0 && width == 4) {
        config_address_ = ConfigPorts::ConfigAddressOf(static_cast<uint32_t>(access.value));
        return std::nullopt;
      }
      const std::optional<ConfigPortTarget> target = ConfigPortTargetOf(config_address_, offset, width);
      if (!target) return std::nullopt;
      // The ports select no segment, so it is always 0 here.
      return ConfigTarget{{0, target->bus, target->device, target->function}, target->reg};
    }
    // Other ports must stop here, or their numbers would be compared with the memory windows'
    // addresses.
    if (port) return std::nullopt;
    for (const EcamDescription& window : windows_) {
      const uint64_t offset = access.address - window.base;
      // Below the base the subtraction has wrapped round, so the address itself is compared as
      // well. Each bus takes 1 MiB of the window.
      if (access.address < window.base || offset >= uint64_t{window.buses} << 20) continue;
      const auto reg = static_cast<uint16_t>(offset & 0xFFF);
      if (!PciFunction::LegalAccess(reg, width)) return std::nullopt;
      // Offset 0x19A3058, for example, is bus 0x19, device 0x14, function 3, register 0x058.
      return ConfigTarget{{window.segment, static_cast<uint8_t>(offset >> 20), static_cast<uint8_t>(offset >> 15 & 0x1F),
                           static_cast<uint8_t>(offset >> 12 & 0x7)},
                          reg};
    }
    return std::nullopt;
  }

  // "0000:19:00.0 0x058 slot control": the register's name where the function's model names one.
  std::string Describe(const ConfigTarget& target) const {
    std::string text = target.address.ToString() + " " + Hex(target.offset, 3);
    const auto found = functions_.find(target.address);
    if (found == functions_.end() || found->second == nullptr) return text;
    for (const PciRegister& reg : found->second->Registers()) {
      // An access inside a wider register shows its distance in bytes: 0x05A in a four-byte
      // register at 0x058 gets "+2".
      if (target.offset >= reg.offset && target.offset < reg.offset + reg.width) {
        text += " " + std::string(reg.name);
        if (target.offset != reg.offset) text += " +" + std::to_string(target.offset - reg.offset);
        break;
      }
    }
    return text;
  }

 private:
  std::vector<EcamDescription> windows_;
  std::map<PciAddress, const PciFunction*> functions_;
  uint32_t config_address_ = 0;
};

}  // namespace

std::string TraceText(const BoardDescription& board, const BootResult& result) {
  const Machine& machine = *result.machine;
  // Filled in the order of the ledger's entries, because an access holds its function as an index
  // into them.
  std::vector<std::string> function_names;
  for (const CostLedger::Entry& entry : machine.Costs().Entries()) {
    const FunctionIdentity identity = IdentifyFunction(entry);
    function_names.push_back(identity.function.empty() ? entry.label : identity.function);
  }
  std::string text = "# boardsim trace of board \"" + Printable(board.name) + "\": every processor access, in order\n" +
                     "# virtual_us kind address width value  module function (- outside the modules)" +
                     "  [configuration accesses: function register-offset register]\n";
  ConfigDecoder decoder(board, result.pci_after);
  for (const Access& access : machine.Trace().Entries()) {
    text += FormatAccess(access) + "  ";
    // An index past the last entry means that no module function was running.
    text += access.function < function_names.size() ? function_names[access.function] : "-";
    if (const std::optional<ConfigTarget> target = decoder.Target(access)) text += "  " + decoder.Describe(*target);
    text += "\n";
  }
  return text;
}

}  // namespace sim
