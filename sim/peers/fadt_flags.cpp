#include "peers/fadt_flags.h"

namespace sim {

std::vector<std::string> FadtFlagNames(uint32_t flags) {
  // ACPI 6.5, Fixed ACPI Description Table Fixed Feature Flags; bits 22 and 23 together are the persistent CPU caches field.
  static constexpr const char* kNames[] = {
      "WBINVD",          "WBINVD_FLUSH",         "PROC_C1",          "P_LVL2_UP",
      "PWR_BUTTON",      "SLP_BUTTON",           "FIX_RTC",          "RTC_S4",
      "TMR_VAL_EXT",     "DCK_CAP",              "RESET_REG_SUP",    "SEALED_CASE",
      "HEADLESS",        "CPU_SW_SLP",           "PCI_EXP_WAK",      "USE_PLATFORM_CLOCK",
      "S4_RTC_STS_VALID", "REMOTE_POWER_ON_CAPABLE", "FORCE_APIC_CLUSTER_MODEL", "FORCE_APIC_PHYSICAL_DESTINATION_MODE",
      "HW_REDUCED_ACPI", "LOW_POWER_S0_IDLE_CAPABLE"};
  std::vector<std::string> names;
  for (unsigned bit = 0; bit < 32; ++bit) {
    if ((flags >> bit & 1) == 0) continue;
    if (bit < std::size(kNames)) {
      names.push_back(kNames[bit]);
    } else if (bit == 22 || bit == 23) {
      names.push_back(bit == 22 ? "PERSISTENT_CPU_CACHES[0]" : "PERSISTENT_CPU_CACHES[1]");
    } else {
      names.push_back("bit " + std::to_string(bit));
    }
  }
  return names;
}

}  // namespace sim
