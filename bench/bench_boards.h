#pragma once

#include <string>

namespace bench {

// Board descriptions generated for measurements, as JSON text.

// `functions` endpoint functions below the PCH's root port 00:1c.0: a switch whose downstream ports
// each lead to a PCI bridge with up to 32 devices of 8 functions behind it, so the firmware's walk
// visits every one of them.
std::string BoardWithEndpointFunctions(unsigned functions);

// Every bus of segment 0 populated: a chain of PCI bridges from the root port's bus 1 to bus 255,
// each bus from 2 on with one endpoint beside the bridge to the next.
std::string BoardWithEveryBusPopulated();

}  // namespace bench
