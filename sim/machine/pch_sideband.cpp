#include "machine/pch_sideband.h"

#include "pch_gpio.h"
#include "util/hex.h"

namespace sim {
namespace {

// A nibble of an ownership register whose pad the board did not describe: owned by ACPI, not the host.
constexpr uint32_t kUndescribedOwnerNibble = 0x1;
// Pad mode GPIO with its output buffer disabled: an input pad.
constexpr uint32_t kInputPadConfiguration = 1u << 8;

}  // namespace

class PchSideband::Window : public MmioDevice {
 public:
  explicit Window(PchSideband& sideband) : sideband_(sideband) {}

  uint64_t Read(uint64_t offset, unsigned width) override {
    const uint64_t dword = offset & ~uint64_t{3};
    auto found = sideband_.registers_.find(static_cast<uint32_t>(dword));
    if (found == sideband_.registers_.end() || offset + width > dword + 4) return AllOnes(width);
    return (found->second >> (8 * (offset - dword))) & AllOnes(width);
  }

  void Write(uint64_t offset, unsigned width, uint64_t value) override {
    sideband_.errors_.Report("pch sideband", std::to_string(width * 8) + "-bit write of " + Hex(value) + " at " +
                                                 Hex(PCH_SIDEBAND_WINDOW_BASE + offset) +
                                                 ": the board's firmware only reads GPIO pads; the write was dropped");
  }

 private:
  PchSideband& sideband_;
};

void PchSideband::Place(PhysicalAddressSpace& memory) {
  memory.AddMmio(kWindowBase, kWindowSize, "PCH sideband window", std::make_unique<Window>(*this));
}

bool PchSideband::PadExists(uint32_t pad) {
  return GpioPadChipsetCode(pad) == PCH_GPIO_CHIPSET_CODE_SERVER && GpioPadGroup(pad) < PCH_GPIO_GROUP_COUNT &&
         GpioPadNumber(pad) < PCH_GPIO_GROUPS[GpioPadGroup(pad)].PadCount;
}

void PchSideband::DescribePad(uint32_t pad, uint8_t owner, bool input) {
  if (!PadExists(pad) || owner > PCH_GPIO_OWNER_MASK) {
    throw ConfigurationError("GPIO pad " + Hex(pad, 8) + " with owner " + std::to_string(owner) + " does not exist");
  }
  const PCH_GPIO_GROUP_LAYOUT& group = PCH_GPIO_GROUPS[GpioPadGroup(pad)];
  const uint32_t number = GpioPadNumber(pad);
  const uint32_t port_base = uint32_t{group.PortId} * PCH_SIDEBAND_PORT_SIZE;

  const uint32_t ownership = port_base + group.OwnershipOffset + number / PCH_GPIO_PADS_PER_OWNERSHIP_REGISTER * 4;
  if (!registers_.contains(ownership)) {
    uint32_t undescribed = 0;
    for (uint32_t nibble = 0; nibble < PCH_GPIO_PADS_PER_OWNERSHIP_REGISTER; ++nibble) {
      undescribed |= kUndescribedOwnerNibble << (nibble * PCH_GPIO_OWNERSHIP_BITS_PER_PAD);
    }
    registers_[ownership] = undescribed;
  }
  const uint32_t shift = number % PCH_GPIO_PADS_PER_OWNERSHIP_REGISTER * PCH_GPIO_OWNERSHIP_BITS_PER_PAD;
  registers_[ownership] = (registers_[ownership] & ~(0xFu << shift)) | (uint32_t{owner} << shift);

  const uint32_t configuration = port_base + group.ConfigurationOffset + number * PCH_GPIO_CONFIGURATION_STRIDE;
  registers_[configuration] = kInputPadConfiguration | (input ? PCH_GPIO_CONFIGURATION_INPUT : 0);
  registers_[configuration + 4] = 0;
}

}  // namespace sim
