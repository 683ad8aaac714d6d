#include "boot/board_register_accesses.h"

#include <algorithm>
#include <cstddef>

#include "boot/pei_module.h"
#include "host_data.h"
#include "machine/debug_console.h"

namespace sim {
namespace {

using Operation = RegisterAccessRequest::Operation;

// The register side of a call: what it did outside the host data record and the debug output.
std::vector<Access> RegisterAccesses(std::vector<Access> accesses, std::optional<uint32_t> host) {
  std::erase_if(accesses, [&](const Access& access) {
    const bool io = access.kind == AccessKind::IoRead || access.kind == AccessKind::IoWrite;
    if (io) return access.address == DebugConsole::kPort;
    return host && access.address >= *host && access.address < uint64_t{*host} + HOST_DATA_SIZE;
  });
  return accesses;
}

}  // namespace

const char* RegisterAccessOperationName(Operation operation) {
  switch (operation) {
    case Operation::Address: return "address";
    case Operation::Read: return "read";
    case Operation::Write: return "write";
    case Operation::Modify: return "modify";
  }
  return "?";
}

void RunBoardRegisterAccesses(Machine& machine, std::vector<RegisterAccessOutcome>& outcomes) {
  const std::optional<uint32_t> host = machine.Silicon().Result().host_data_address;
  for (const RegisterAccessRequest& request : machine.Silicon().Config().register_accesses) {
    RegisterAccessOutcome outcome;
    outcome.operation = request.operation;
    REGISTER_ADDRESS record = request.record;
    if (request.host) record.Host = host.value_or(0);
    outcome.record = record;
    // The caller's buffer: 8-byte aligned, as the silicon code's own variables are.
    std::vector<uint64_t> storage((std::max<size_t>(request.buffer_size, 8) + 7) / 8, 0);
    std::copy(request.data.begin(), request.data.begin() + static_cast<std::ptrdiff_t>(std::min(request.data.size(), storage.size() * 8)),
              reinterpret_cast<uint8_t*>(storage.data()));
    uint32_t address = 0;
    machine.Trace().BeginCapture();
    try {
      switch (request.operation) {
        case Operation::Address:
          outcome.status = PeiModuleImage::CallRegisterAccess(machine, 0, &record, &address, nullptr);
          outcome.address = address;
          break;
        case Operation::Read:
        case Operation::Write:
          outcome.status = PeiModuleImage::CallRegisterAccess(machine, request.operation == Operation::Read ? 1 : 2, &record,
                                                              storage.data(), nullptr);
          break;
        case Operation::Modify: {
          std::vector<uint8_t> and_mask = request.and_mask.value_or(std::vector<uint8_t>{});
          std::vector<uint8_t> or_mask = request.or_mask.value_or(std::vector<uint8_t>{});
          outcome.status = PeiModuleImage::CallRegisterAccess(machine, 3, &record, request.and_mask ? and_mask.data() : nullptr,
                                                              request.or_mask ? or_mask.data() : nullptr);
          break;
        }
      }
    } catch (const ProcessorHalted&) {
      outcome.halted = true;
      outcome.record_after = record;
      outcome.accesses = RegisterAccesses(machine.Trace().EndCapture(), host);
      outcomes.push_back(std::move(outcome));
      throw;
    }
    outcome.record_after = record;
    outcome.accesses = RegisterAccesses(machine.Trace().EndCapture(), host);
    if (!outcome.address && !outcome.accesses.empty()) outcome.address = static_cast<uint32_t>(outcome.accesses.front().address);
    if (request.operation == Operation::Read) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(storage.data());
      outcome.buffer.assign(bytes, bytes + request.buffer_size);
    }
    outcomes.push_back(std::move(outcome));
  }
}

}  // namespace sim
