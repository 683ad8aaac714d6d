#include "bench_boards.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace bench {
namespace {

using nlohmann::json;

std::string Bdf(unsigned bus, unsigned device, unsigned function) {
  char text[40];
  std::snprintf(text, sizeof text, "%02x:%02x.%u", bus & 0xFF, device & 0x1F, function & 7);
  return text;
}

json Bridge(unsigned bus, unsigned device, const char* kind, unsigned secondary, unsigned subordinate) {
  return {{"bdf", Bdf(bus, device, 0)}, {"kind", kind}, {"secondary", secondary}, {"subordinate", subordinate}};
}

json Endpoint(unsigned bus, unsigned device, unsigned function) {
  return {{"bdf", Bdf(bus, device, function)}, {"kind", "endpoint"}, {"device", "0x1234"}, {"class", "0x020000"}};
}

json Board(const std::string& name, json devices) {
  return {{"name", name}, {"pci", {{"devices", std::move(devices)}}}};
}

}  // namespace

std::string BoardWithEndpointFunctions(unsigned functions) {
  // Bus 1: the switch's upstream port; bus 2: its downstream ports; bus 3 + 2i: port i's PCI bridge;
  // bus 4 + 2i: the endpoints behind that bridge.
  const unsigned ports = functions == 0 ? 1 : (functions + 255) / 256;
  const unsigned last_bus = 2 + 2 * ports;
  json devices = json::array();
  devices.push_back(Bridge(0, 0x1c, "root-port", 1, last_bus));
  devices.push_back(Bridge(1, 0, "switch-upstream", 2, last_bus));
  unsigned remaining = functions;
  for (unsigned port = 0; port < ports; ++port) {
    const unsigned bridge_bus = 3 + 2 * port;
    const unsigned endpoint_bus = bridge_bus + 1;
    devices.push_back(Bridge(2, port, "switch-downstream", bridge_bus, endpoint_bus));
    devices.push_back(Bridge(bridge_bus, 0, "bridge", endpoint_bus, endpoint_bus));
    for (unsigned index = 0; index < 256 && remaining > 0; ++index, --remaining) {
      devices.push_back(Endpoint(endpoint_bus, index / 8, index % 8));
    }
  }
  return Board("endpoints-" + std::to_string(functions), devices).dump();
}

std::string BoardWithEveryBusPopulated() {
  json devices = json::array();
  // Below the root port only device 0 exists: bus 1 holds the first bridge alone.
  devices.push_back(Bridge(0, 0x1c, "root-port", 1, 255));
  devices.push_back(Bridge(1, 0, "bridge", 2, 255));
  for (unsigned bus = 2; bus < 255; ++bus) {
    devices.push_back(Bridge(bus, 0, "bridge", bus + 1, 255));
    devices.push_back(Endpoint(bus, 1, 0));
  }
  devices.push_back(Endpoint(255, 0, 0));
  return Board("every-bus", devices).dump();
}

}  // namespace bench
