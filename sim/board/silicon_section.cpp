#include "board/silicon_section.h"

#include "board/register_access_section.h"

#include <string>

namespace sim {
namespace {

using nlohmann::json;

constexpr const char* kSockets[] = {"socket0", "socket1"};

// Each socket's five codes, or (with `allow_null`) null for a code left alone.
template <typename Code>
void ParseSocketCodes(const JsonReader& reader, const json& value, const std::string& path, bool allow_null,
                      std::array<std::array<Code, IIO_CONFIG_PORT_GROUPS>, 2>& codes) {
  reader.CheckFields(value, path, {"socket0", "socket1"});
  for (size_t socket = 0; socket < 2; ++socket) {
    if (!value.contains(kSockets[socket])) continue;
    const std::string socket_path = JsonReader::Child(path, kSockets[socket]);
    const json& list = value[kSockets[socket]];
    if (!list.is_array() || list.size() != IIO_CONFIG_PORT_GROUPS) {
      reader.Expected(socket_path, std::string("an array of 5 split codes (0 to 255") + (allow_null ? " or null" : "") +
                                       "), one per port group 0 to 4",
                      list);
    }
    for (size_t group = 0; group < IIO_CONFIG_PORT_GROUPS; ++group) {
      if (allow_null && list[group].is_null()) continue;
      codes[socket][group] = static_cast<uint8_t>(reader.Number(list[group], JsonReader::Index(socket_path, group), 0, 255));
    }
  }
}

RiserConfig ParseRiser(const JsonReader& reader, const json& value) {
  reader.CheckFields(value, "silicon.riser", {"present", "set_split"});
  RiserConfig riser;
  if (value.contains("present")) riser.present = reader.Boolean(value["present"], "silicon.riser.present");
  if (value.contains("set_split")) {
    if (!riser.present) {
      reader.Fail("silicon.riser.set_split", "the riser PPI is not present; expected `present`: true for it to change split codes");
    }
    ParseSocketCodes(reader, value["set_split"], "silicon.riser.set_split", true, riser.set_split);
  }
  return riser;
}

// Each socket's configuration window: the board's ECAM window of that segment, or segment 0's for a
// present socket on a board with one segment.
std::array<uint64_t, HOST_DATA_SOCKETS> DefaultWindowBases(const BoardDescription& board, uint32_t socket_present) {
  std::array<uint64_t, HOST_DATA_SOCKETS> bases{};
  const EcamDescription* segment_zero = nullptr;
  for (const EcamDescription& ecam : board.pci.ecam) {
    if (ecam.segment < HOST_DATA_SOCKETS) bases[ecam.segment] = ecam.base;
    if (ecam.segment == 0) segment_zero = &ecam;
  }
  for (size_t socket = 0; socket < HOST_DATA_SOCKETS; ++socket) {
    if (bases[socket] == 0 && segment_zero != nullptr && ((socket_present >> socket) & 1) != 0) {
      bases[socket] = segment_zero->base;
    }
  }
  return bases;
}

HostDataConfig ParseHostData(const JsonReader& reader, const json& value, const BoardDescription& board) {
  const std::string path = "silicon.host_data";
  reader.CheckFields(value, path,
                     {"pcie_base", "bus_numbers", "cpu_type", "socket_present", "fpga_present", "instances_per_group",
                      "cache_enable"});
  HostDataConfig host;
  host.bus_numbers[0] = {0x00, 0x17, 0x3A, 0x5D, 0x7E, 0x7F};
  host.bus_numbers[1] = {0x80, 0x85, 0xAE, 0xD7, 0xFE, 0xFF};
  const auto number = [&](const char* field, uint64_t max, auto& target) {
    if (value.contains(field)) {
      target = static_cast<std::remove_reference_t<decltype(target)>>(reader.Number(value[field], JsonReader::Child(path, field), 0, max));
    }
  };
  number("cpu_type", 0xFF, host.cpu_type);
  number("socket_present", 0xFFFFFFFF, host.socket_present);
  number("fpga_present", 0xFFFFFFFF, host.fpga_present);
  number("instances_per_group", 0xFF, host.instances_per_group);
  number("cache_enable", 0xFF, host.cache_enable);
  host.pcie_base = DefaultWindowBases(board, host.socket_present);
  if (value.contains("pcie_base")) {
    const json& list = value["pcie_base"];
    if (!list.is_array() || list.empty() || list.size() > HOST_DATA_SOCKETS) {
      reader.Expected(path + ".pcie_base", "an array of 1 to 4 window bases, by segment or socket (the rest 0)", list);
    }
    host.pcie_base.fill(0);
    for (size_t index = 0; index < list.size(); ++index) {
      host.pcie_base[index] = reader.Number(list[index], JsonReader::Index(path + ".pcie_base", index), 0, UINT64_MAX);
    }
  }
  if (value.contains("bus_numbers")) {
    const json& rows = value["bus_numbers"];
    if (!rows.is_array() || rows.empty() || rows.size() > HOST_DATA_SOCKETS) {
      reader.Expected(path + ".bus_numbers", "an array of 1 to 4 sockets' bus numbers (the rest 0)", rows);
    }
    host.bus_numbers = {};
    for (size_t socket = 0; socket < rows.size(); ++socket) {
      const std::string row_path = JsonReader::Index(path + ".bus_numbers", socket);
      host.bus_numbers[socket] = [&] {
        const std::vector<uint8_t> bytes = reader.Bytes(rows[socket], row_path, HOST_DATA_BUS_SLOTS);
        std::array<uint8_t, HOST_DATA_BUS_SLOTS> row{};
        std::copy(bytes.begin(), bytes.end(), row.begin());
        return row;
      }();
    }
  }
  return host;
}

}  // namespace

SiliconConfig ParseSiliconSection(const JsonReader& reader, const json& value, const BoardDescription& board) {
  reader.CheckFields(value, "silicon", {"split_codes", "riser", "host_data", "register_accesses", "iio_hook_calls"});
  SiliconConfig silicon;
  if (value.contains("iio_hook_calls")) {
    silicon.iio_hook_calls = static_cast<unsigned>(reader.Number(value["iio_hook_calls"], "silicon.iio_hook_calls", 1, 4));
  }
  if (value.contains("register_accesses")) silicon.register_accesses = ParseRegisterAccesses(reader, value["register_accesses"]);
  if (value.contains("split_codes")) ParseSocketCodes(reader, value["split_codes"], "silicon.split_codes", false, silicon.split_codes);
  if (value.contains("riser")) silicon.riser = ParseRiser(reader, value["riser"]);
  if (value.contains("host_data") && value["host_data"].is_null()) {
    silicon.host_data.reset();
  } else {
    silicon.host_data = ParseHostData(reader, value.contains("host_data") ? value["host_data"] : json::object(), board);
  }
  for (size_t index = 0; index < silicon.register_accesses.size(); ++index) {
    if (silicon.register_accesses[index].host && !silicon.host_data) {
      reader.Fail(JsonReader::Index("silicon.register_accesses", index),
                  "passes the host data record, but `silicon.host_data` is null; expected a record, or `host`: false");
    }
  }
  return silicon;
}

}  // namespace sim
