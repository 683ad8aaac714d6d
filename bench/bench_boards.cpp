#include "bench_boards.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "board/default_board.h"

namespace bench {
namespace {

using nlohmann::json;

std::string Bdf(unsigned bus, unsigned device, unsigned function) {
  char text[40];
  std::snprintf(text, sizeof text, "%02x:%02x.%u", bus & 0xFF, device & 0x1F, function & 7);
  return text;
}

json Bridge(unsigned bus, unsigned device, const char* kind, unsigned secondary, unsigned subordinate, unsigned function = 0) {
  return {{"bdf", Bdf(bus, device, function)}, {"kind", kind}, {"secondary", secondary}, {"subordinate", subordinate}};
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

std::string BoardWithPopulatedBuses(unsigned buses) {
  json devices = json::array();
  for (unsigned slot = 0; slot < 256; ++slot) {
    const unsigned target_bus = slot + 1;
    if (target_bus < buses) {
      devices.push_back(Bridge(0, slot / 8, "bridge", target_bus, target_bus, slot % 8));
    } else {
      devices.push_back(Endpoint(0, slot / 8, slot % 8));
    }
  }
  for (unsigned bus = 1; bus < buses; ++bus) {
    for (unsigned slot = 0; slot < 256; ++slot) devices.push_back(Endpoint(bus, slot / 8, slot % 8));
  }
  return Board("populated-buses-" + std::to_string(buses), devices).dump();
}

std::string BoardVariant(unsigned index) {
  json board = json::parse(sim::DefaultBoardJson());
  // Mixed radix: each digit of the index picks one choice.
  auto pick = [&index](unsigned choices) {
    const unsigned choice = index % choices;
    index /= choices;
    return choice;
  };
  char name[32];
  std::snprintf(name, sizeof name, "variant-%05u", index);
  board["name"] = name;
  board["gpio"]["board_strap"] = pick(16);
  board["setup"]["bytes"]["301"] = pick(2);
  const unsigned confirm = pick(4);
  board["bmc"]["item_0x51"]["confirm_after_reads"] = confirm == 3 ? json(nullptr) : json(confirm + 1);
  board["bmc"]["i2c_write_failures"] = pick(4);
  board["boot"]["form_customization"] = pick(2) == 0 ? "after-entry" : "before-entry";
  board["boot"]["smm_driver"] = pick(2) == 0 ? "after-legacy-bios-ext" : "before-legacy-bios-ext";
  board["cmos"]["signature"] = pick(2) == 0 ? "ZEPH" : "LOST";
  board["boot"]["ready_to_boot_signals"] = pick(3) + 1;
  return board.dump(1);
}

}  // namespace bench
