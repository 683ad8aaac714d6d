#include "machine.h"

namespace sim {

Machine::Machine()
    : memory_(errors_, unclaimed_),
      io_(unclaimed_),
      pci_(memory_, io_, errors_),
      uefi_(clock_, errors_),
      pcd_(errors_),
      bmc_(clock_),
      ipmi_(bmc_, errors_),
      register_access_(pci_, errors_),
      legacy_bios_ext_(memory_, errors_) {}

}  // namespace sim
