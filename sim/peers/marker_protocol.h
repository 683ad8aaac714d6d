#pragma once

#include <deque>

#include "uefi_base_types.h"

namespace sim {

// The interface of a protocol whose installation is the message (the boot-start protocols, and the
// form customization protocol until its Setup menu is modelled): a revision and nothing the board's
// modules call.
struct MarkerProtocolInterface {
  UINT64 Revision = 1;
};

// Stable storage for the markers a boot installs: an interface must not move once installed.
class MarkerProtocols {
 public:
  void* Next() { return &interfaces_.emplace_back(); }

 private:
  std::deque<MarkerProtocolInterface> interfaces_;
};

}  // namespace sim
