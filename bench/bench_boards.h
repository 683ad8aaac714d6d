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

// Segment 0 filled bus by bus, every bus with all 32 devices of 8 functions: bus 0 holds a PCI bridge
// to each further bus and endpoints in its other slots; `buses` from 1 to 256 gives 256 x `buses`
// functions, a fully populated segment at 256 (65,536 functions).
std::string BoardWithPopulatedBuses(unsigned buses);

// The default board with a mix of what varies across a product line: board strap, Setup byte 301,
// the BMC's confirmation and I2C behaviour, the order of protocol arrival, the CMOS signature and
// the ready-to-boot signal count. Every index below `kBoardVariants` gives a different board.
constexpr unsigned kBoardVariants = 16 * 2 * 4 * 4 * 2 * 2 * 2 * 3;
std::string BoardVariant(unsigned index);

}  // namespace bench
