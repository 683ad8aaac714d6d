/*
 * Prices the work a CostLedger counted with the board's TimingCosts and shapes it for the report.
 * Each ledger entry is first given a module, a name and a phase by IdentifyFunction; its counts
 * are then priced and added both to its phase and to the total. Spans and stalls go through the
 * same pricing, so the timeline and the totals share one scale. Sums are kept in nanoseconds or
 * raw counts, and rounding to microseconds comes last. The ledger and the machine are only read.
 */
#include "boot/time_budget.h"

#include <array>
#include <string>

#include "boot/dxe_driver.h"
#include "boot/pei_module.h"
#include "boot/smm_driver.h"
#include "util/hex.h"

namespace sim {
namespace {

using nlohmann::json;

// A reference to the header's array, not a copy: its order and size also fix the slots of phase_ns
// and the order of by_phase.
constexpr const auto& kPhases = kBootPhases;

}  // namespace

// Asks the PEI, DXE and SMM images in that order, and the first that returns a non-empty name
// wins. The phase texts must match kBootPhases letter for letter, because TimeBudgetMember finds a
// function's phase by comparing them.
FunctionIdentity IdentifyFunction(const CostLedger::Entry& entry) {
  if (std::string name = PeiModuleImage::FunctionName(entry.function); !name.empty()) {
    return {PeiModuleImage::kName, name, "PEI"};
  }
  if (std::string name = DxeDriverImage::FunctionName(entry.function); !name.empty()) {
    // The ready-to-boot and boot callbacks are the DXE driver's, but they run in those phases.
    const char* phase = name == "OnReadyToBoot" ? "ready to boot" : name == "OnBootStarting" ? "boot" : "DXE";
    return {DxeDriverImage::kName, name, phase};
  }
  if (std::string name = SmmDriverImage::FunctionName(entry.function); !name.empty()) {
    return {SmmDriverImage::kName, name, "SMM"};
  }
  // Something the simulator called that none of the modules names: say how it was called.
  std::string name = entry.label;
  // With a null function there is no address to tell, so the label stands alone.
  if (entry.function != nullptr) name += " at " + Hex(reinterpret_cast<uintptr_t>(entry.function));
  return {"unknown", name, "outside the modules"};
}

// Gives one element per message, so a function that sent three messages appears three times and
// positions match the ledger's list. kOutside is a marker, not an index, and must be tested before
// Entries() is subscripted.
std::vector<std::string> BmcMessageSenders(const CostLedger& ledger) {
  std::vector<std::string> senders;
  for (size_t index : ledger.BmcMessageSenders()) {
    senders.push_back(index == CostLedger::kOutside ? "" : IdentifyFunction(ledger.Entries()[index]).function);
  }
  return senders;
}

namespace {

// Accesses are priced in nanoseconds, but BMC costs and stalls are in microseconds, hence the
// factors of 1000. Two messages at 50 us with 10 bytes at 3 us give 130 us, and a 5 us stall makes
// it 135000 ns.
uint64_t CostNanoseconds(const OperationCounts& counts, const TimingCosts& costs) {
  return counts.configuration * costs.configuration_access_ns + counts.mmio * costs.mmio_access_ns +
         counts.memory * costs.memory_access_ns + counts.port * costs.port_access_ns +
         (counts.bmc_messages * costs.bmc_message_us + counts.bmc_bytes * costs.bmc_byte_us) * 1000 +
         counts.stall_us * 1000;
}

// The BMC part of CostNanoseconds, unscaled. It is already inside the modelled total, so the two
// must not be added together.
uint64_t BmcMicroseconds(const OperationCounts& counts, const TimingCosts& costs) {
  return counts.bmc_messages * costs.bmc_message_us + counts.bmc_bytes * costs.bmc_byte_us;
}

// TimeBudgetMember merges these keys into each by_function object with update, which overwrites
// equal keys; they must stay distinct from module, function, phase and modelled_ns.
json CountsMember(const OperationCounts& counts) {
  return {{"configuration_accesses", counts.configuration}, {"mmio_accesses", counts.mmio},
          {"memory_accesses", counts.memory},               {"port_accesses", counts.port},
          {"bmc_messages", counts.bmc_messages},            {"bmc_bytes", counts.bmc_bytes},
          {"stall_us", counts.stall_us}};
}

// Nanoseconds to whole microseconds, rounded to nearest, for the totals people read.
uint64_t Microseconds(uint64_t nanoseconds) { return (nanoseconds + 500) / 1000; }

}  // namespace

uint64_t ModelledNanoseconds(const CostLedger::Moment& moment, const TimingCosts& costs) {
  return CostNanoseconds(moment.work, costs);
}

namespace {

std::string FunctionAt(const CostLedger& ledger, size_t index) {
  return index == CostLedger::kOutside ? "" : IdentifyFunction(ledger.Entries()[index]).function;
}

// A span belongs to a ledger entry, so its index is used directly, while a stall may lie outside
// every function and goes through FunctionAt. Times stay in nanoseconds so that calls shorter than
// a microsecond keep a visible length.
json SpansMember(const CostLedger& ledger, const TimingCosts& costs) {
  json spans = json::array();
  for (const CostLedger::Span& span : ledger.Spans()) {
    const FunctionIdentity identity = IdentifyFunction(ledger.Entries()[span.entry]);
    spans.push_back({{"module", identity.module},
                     {"function", identity.function},
                     {"phase", identity.phase},
                     {"start_ns", ModelledNanoseconds(span.start, costs)},
                     {"end_ns", ModelledNanoseconds(span.end, costs)},
                     {"virtual_start_us", span.start.virtual_us},
                     {"virtual_end_us", span.end.virtual_us}});
  }
  return spans;
}

json StallsMember(const CostLedger& ledger, const TimingCosts& costs) {
  json stalls = json::array();
  for (const CostLedger::Stall& stall : ledger.Stalls()) {
    stalls.push_back({{"function", FunctionAt(ledger, stall.entry)},
                      {"virtual_us", stall.start.virtual_us},
                      {"at_ns", ModelledNanoseconds(stall.start, costs)},
                      {"stall_us", stall.microseconds}});
  }
  return stalls;
}

}  // namespace

// Adds up the counts first and rounds once, as TimeBudgetMember does, so both give the same
// figure. Three functions of 400 ns make 1200 ns and round to 1 us; rounded one by one they would
// vanish.
uint64_t ModelledMicroseconds(const Machine& machine, const TimingCosts& costs) {
  OperationCounts total = machine.Costs().Outside();
  for (const CostLedger::Entry& entry : machine.Costs().Entries()) total += entry.counts;
  return Microseconds(CostNanoseconds(total, costs));
}

json TimeBudgetMember(const Machine& machine, const TimingCosts& costs) {
  OperationCounts total = machine.Costs().Outside();
  std::array<uint64_t, kPhases.size()> phase_ns{};
  // At this point total holds only the work outside every function, so this must come before the
  // loop adds the entries. It relies on "outside the modules" being the last phase.
  phase_ns.back() = CostNanoseconds(total, costs);

  json functions = json::array();
  for (const CostLedger::Entry& entry : machine.Costs().Entries()) {
    const FunctionIdentity identity = IdentifyFunction(entry);
    const uint64_t ns = CostNanoseconds(entry.counts, costs);
    json function = {{"module", identity.module}, {"function", identity.function}, {"phase", identity.phase},
                     {"modelled_ns", ns}};
    function.update(CountsMember(entry.counts));
    functions.push_back(std::move(function));
    total += entry.counts;
    // A function no module names has the last phase too, so its cost joins the outside work
    // already there. A phase text absent from kPhases would still count in the total but show in
    // no phase.
    for (size_t index = 0; index < kPhases.size(); ++index) {
      if (identity.phase == kPhases[index]) phase_ns[index] += ns;
    }
  }
  // Every phase gets an element, even one that cost nothing, so readers find the same list for
  // each boot.
  json phases = json::array();
  for (size_t index = 0; index < kPhases.size(); ++index) {
    phases.push_back({{"phase", kPhases[index]}, {"modelled_ns", phase_ns[index]}});
  }

  const uint64_t modelled_ns = CostNanoseconds(total, costs);
  // virtual_us is the machine clock's own reading; the modelled figures come from the ledger's
  // counts and need not agree with it.
  json member = {{"virtual_us", machine.Clock().NowMicroseconds()},
                 {"modelled_us", Microseconds(modelled_ns)},
                 {"modelled_ns", modelled_ns},
                 {"stall_us", total.stall_us},
                 {"ipmi_us", BmcMicroseconds(total, costs)},
                 {"costs",
                  {{"configuration_access_ns", costs.configuration_access_ns},
                   {"mmio_access_ns", costs.mmio_access_ns},
                   {"memory_access_ns", costs.memory_access_ns},
                   {"port_access_ns", costs.port_access_ns},
                   {"bmc_message_us", costs.bmc_message_us},
                   {"bmc_byte_us", costs.bmc_byte_us}}},
                 {"counts", CountsMember(total)},
                 {"by_phase", phases},
                 {"by_function", functions},
                 {"spans", SpansMember(machine.Costs(), costs)},
                 {"stalls", StallsMember(machine.Costs(), costs)}};
  return member;
}

}  // namespace sim
