#include "machine/apm_control_port.h"

namespace sim {

uint32_t ApmControlPort::Read(uint16_t offset, unsigned width) {
  uint32_t value = 0;
  for (unsigned index = 0; index < width && offset + index < kPortCount; ++index) {
    value |= uint32_t{bytes_[offset + index]} << (8 * index);
  }
  return value;
}

void ApmControlPort::Write(uint16_t offset, unsigned width, uint32_t value) {
  for (unsigned index = 0; index < width && offset + index < kPortCount; ++index) {
    bytes_[offset + index] = static_cast<uint8_t>(value >> (8 * index));
  }
  // A word write to 0xB2 sets the status byte first, then triggers, as the chipset latches both.
  if (offset == 0) raise_software_smi_(bytes_[0], bytes_[1]);
}

}  // namespace sim
