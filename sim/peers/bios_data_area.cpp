#include "peers/bios_data_area.h"

#include <vector>

#include "ebda_tables.h"

namespace sim {
namespace {

struct BdaField {
  uint16_t address;
  unsigned width;
  uint32_t value;
};

constexpr BdaField kPostValues[] = {
    {0x400, 2, 0x03F8},      // COM1
    {0x402, 2, 0x02F8},      // COM2
    {0x408, 2, 0x0378},      // LPT1
    {0x410, 2, 0x4422},      // equipment: 1 parallel port, 2 serial ports, 80x25 colour, coprocessor
    {0x417, 1, 0x20},        // keyboard flags: Num Lock on
    {0x41A, 2, 0x001E},      // keyboard buffer head
    {0x41C, 2, 0x001E},      // keyboard buffer tail
    {0x449, 1, 0x03},        // video mode 3
    {0x44A, 2, 80},          // text columns
    {0x463, 2, 0x03D4},      // CRT controller port
    {0x46C, 4, 0x000F1C2A},  // timer ticks since midnight
    {0x475, 1, 1},           // hard disks
    {0x480, 2, 0x001E},      // keyboard buffer start
    {0x482, 2, 0x003E},      // keyboard buffer end
    {0x484, 1, 24},          // text rows - 1
};

}  // namespace

void LayBiosDataArea(PhysicalAddressSpace& memory, uint16_t ebda_segment, uint16_t base_memory_kib) {
  for (const BdaField& field : kPostValues) memory.Write(field.address, field.width, field.value);
  memory.Write(EBDA_SEGMENT_ADDRESS, 2, ebda_segment);
  memory.Write(0x413, 2, base_memory_kib);
}

void FillWithLeftovers(PhysicalAddressSpace& memory, uint64_t start, uint64_t end) {
  // Eight bytes of noise per step: the area is up to 640 KiB and is laid at every boot.
  uint64_t state = 0x9E3779B97F4A7C15ULL ^ start;
  std::vector<uint8_t> leftovers(end > start ? end - start : 0);
  for (size_t index = 0; index < leftovers.size(); index += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    for (size_t byte = 0; byte < 8 && index + byte < leftovers.size(); ++byte) {
      leftovers[index + byte] = static_cast<uint8_t>(state >> (8 * byte));
    }
  }
  memory.WriteBytes(start, leftovers);
}

}  // namespace sim
