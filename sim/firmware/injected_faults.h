#pragma once

#include <map>
#include <optional>

#include "uefi_status.h"

namespace sim {

// Faults a test or a board plants in a core's services: the Nth call (from 1) of a service fails
// with a given status instead of doing its work. Every call is counted, faulted or not.
template <typename Service>
class InjectedFaults {
 public:
  void FailCall(Service service, unsigned call_number, EFI_STATUS status) { faults_[service][call_number] = status; }

  unsigned Calls(Service service) const {
    const auto found = calls_.find(service);
    return found == calls_.end() ? 0 : found->second;
  }

  // Counts this call of the service and returns the status it must fail with, if any.
  std::optional<EFI_STATUS> Take(Service service) {
    const unsigned call_number = ++calls_[service];
    auto faults = faults_.find(service);
    if (faults == faults_.end()) return std::nullopt;
    auto fault = faults->second.find(call_number);
    if (fault == faults->second.end()) return std::nullopt;
    return fault->second;
  }

 private:
  std::map<Service, std::map<unsigned, EFI_STATUS>> faults_;
  std::map<Service, unsigned> calls_;
};

}  // namespace sim
