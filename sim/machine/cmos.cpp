/*
 * Splits port accesses of one or more bytes into single bytes, lowest first, and applies them to
 * the index port or the selected register.
 */
#include "machine/cmos.h"

namespace sim {

uint32_t Cmos::Read(uint16_t offset, unsigned width) {
  uint32_t value = 0;
  for (unsigned index = 0; index < width && offset + index < kPortCount; ++index) {
    uint8_t byte = 0xFF;
    if (offset + index == 0) {
      errors_.Report("cmos", "port 0x70 read: the CMOS index port is write-only on this hub");
    } else {
      byte = registers_[Index()];
    }
    value |= uint32_t{byte} << (8 * index);
  }
  return value;
}

void Cmos::Write(uint16_t offset, unsigned width, uint32_t value) {
  for (unsigned index = 0; index < width && offset + index < kPortCount; ++index) {
    // Ascending order matters: writing 0x5A10 at offset 0 selects register 0x10, then stores 0x5A
    // there.
    WriteByte(static_cast<uint16_t>(offset + index), static_cast<uint8_t>(value >> (8 * index)));
  }
}

void Cmos::WriteByte(uint16_t offset, uint8_t value) {
  if (offset == 0) {
    index_port_ = value;
    return;
  }
  registers_[Index()] = value;
  // Logs the index without the NMI bit, so 0x90 appears as 0x10.
  writes_.push_back({Index(), value});
}

}  // namespace sim
