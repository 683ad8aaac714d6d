#include "peers/bios_data_area.h"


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

}  // namespace sim
