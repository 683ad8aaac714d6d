#pragma once

#include <array>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "board/board_description.h"
#include "machine.h"

namespace sim {

// The boot's phases in order; work outside every module function comes last.
inline constexpr std::array<const char*, 6> kBootPhases = {"PEI", "DXE", "SMM", "ready to boot", "boot", "outside the modules"};

// A function the simulator called, as people know it: its module, its name and the boot phase it
// ran in ("PEI", "DXE", "SMM", "ready to boot", "boot"; "outside the modules" for others).
struct FunctionIdentity {
  std::string module;
  std::string function;
  std::string phase;
};
FunctionIdentity IdentifyFunction(const CostLedger::Entry& entry);

// The module function that sent each BMC message, in the order sent ("" outside every function).
std::vector<std::string> BmcMessageSenders(const CostLedger& ledger);

// Modelled time at a moment of the boot: the work counted up to it, priced by the board's timing.
uint64_t ModelledNanoseconds(const CostLedger::Moment& moment, const TimingCosts& costs);

// The whole boot's modelled time in microseconds, as the report's `time.modelled_us` gives it, for
// a caller that wants only that (a batch line) and not the report.
uint64_t ModelledMicroseconds(const Machine& machine, const TimingCosts& costs);

// The report's `time` member: the virtual clock, and what the modules would cost on the real board
// from the work the ledger counted, priced by the board's `timing`, in total, by phase and by module
// function; and the timeline: the outermost module calls as spans and the stalls, each at its
// virtual and its modelled time.
nlohmann::json TimeBudgetMember(const Machine& machine, const TimingCosts& costs);

}  // namespace sim
