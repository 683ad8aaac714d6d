#include "processor.h"

namespace sim {
namespace {

// The data port is the configuration access itself; the address port only selects the register.
constexpr uint16_t kConfigDataPort = 0xCFC;

BusOperation PortOperation(uint16_t port) {
  return port >= kConfigDataPort && port < kConfigDataPort + 4 ? BusOperation::ConfigurationAccess : BusOperation::PortAccess;
}

}  // namespace

uint64_t ProcessorReadMemoryThroughMap(Machine& machine, uint64_t address, unsigned width) {
  const uint64_t value = machine.Memory().ReadCounted(address, width, machine.Costs());
  AccessTrace& trace = machine.Trace();
  if (trace.RecordingReads()) trace.Record({machine.Clock().NowMicroseconds(), AccessKind::MemoryRead, address, width * 8, value, machine.Costs().CurrentEntry()});
  return value;
}

void ProcessorWriteMemory(Machine& machine, uint64_t address, unsigned width, uint64_t value) {
  machine.Costs().Count(machine.Memory().OperationAt(address));
  machine.Trace().Record({machine.Clock().NowMicroseconds(), AccessKind::MemoryWrite, address, width * 8, value, machine.Costs().CurrentEntry()});
  machine.Memory().Write(address, width, value);
}

uint32_t ProcessorReadPort(Machine& machine, uint16_t port, unsigned width) {
  machine.Costs().Count(PortOperation(port));
  const uint32_t value = machine.Io().Read(port, width);
  machine.Trace().Record({machine.Clock().NowMicroseconds(), AccessKind::IoRead, port, width * 8, value, machine.Costs().CurrentEntry()});
  return value;
}

// The write is recorded before it takes effect, so whatever it sets off (an SMI and its handler's
// accesses) follows it in the trace.
void ProcessorWritePort(Machine& machine, uint16_t port, unsigned width, uint32_t value) {
  machine.Costs().Count(PortOperation(port));
  machine.Trace().Record({machine.Clock().NowMicroseconds(), AccessKind::IoWrite, port, width * 8, value, machine.Costs().CurrentEntry()});
  machine.Io().Write(port, width, value);
}

}  // namespace sim
