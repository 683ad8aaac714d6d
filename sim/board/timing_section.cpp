#include "board/timing_section.h"

namespace sim {

TimingCosts ParseTimingSection(const JsonReader& reader, const nlohmann::json& value) {
  reader.CheckFields(value, "timing", {"configuration_access_ns", "mmio_access_ns", "memory_access_ns", "port_access_ns",
                                        "bmc_message_us", "bmc_byte_us"});
  TimingCosts costs;
  // A second per access or per byte is already far beyond any real bus; larger is a typo.
  constexpr uint64_t kMaxNs = 1'000'000'000;
  constexpr uint64_t kMaxUs = 1'000'000;
  const auto field = [&](const char* name, uint64_t& target, uint64_t max) {
    if (value.contains(name)) target = reader.Number(value[name], std::string("timing.") + name, 0, max);
  };
  field("configuration_access_ns", costs.configuration_access_ns, kMaxNs);
  field("mmio_access_ns", costs.mmio_access_ns, kMaxNs);
  field("memory_access_ns", costs.memory_access_ns, kMaxNs);
  field("port_access_ns", costs.port_access_ns, kMaxNs);
  field("bmc_message_us", costs.bmc_message_us, kMaxUs);
  field("bmc_byte_us", costs.bmc_byte_us, kMaxUs);
  return costs;
}

}  // namespace sim
