#include "board/default_board.h"

namespace sim {

const std::string& DefaultBoardJson() {
  static const std::string text = R"json({
  "name": "zephyr-2s-reference",
  "description": "Two-socket reference board: C620 PCH, onboard LAN behind 00:1c.0, PCIe switch below socket 0, socket 1 behind its VMD",
  "setup": {"size": 341, "bytes": {"17": 0, "301": 0}},
  "tokens": {
    "5": "0x80000000",
    "6": {"segment_table": [{"base": "0x80000000", "segment": 0, "start_bus": 0, "end_bus": 255}]},
    "7": "0xE0",
    "9": "00 17 3A 5D 74 8B FF 00",
    "10": "80 85 97 AE C5 DC FF 00",
    "122": "0x88888888",
    "127": "0x88888888",
    "128": "0x88888888",
    "129": "0x00860000",
    "233": "0x00180000",
    "234": "0x88888889",
    "235": "0x0",
    "242": "0x00190000",
    "244": "0x001A0000",
    "250": "0x00870000"
  },
  "bmc": {"present": true, "item_0x51": {"confirm_after_reads": 1}, "i2c_write_failures": 0,
          "fail_every_command": false, "external": null},
  "pch": {"lpc_vendor": "0x8086", "lpc_device": "0xA1C3"},
  "cmos": {"signature": "ZEPH", "bytes": {"0x32": "0x20"}},
  "gpio": {"board_strap": 0},
  "iio": {"sockets": [{"present": true, "stack_bus": "0x17"}, {"present": true, "stack_bus": "0x85"},
                      {"present": false, "stack_bus": "0xAE"}, {"present": false, "stack_bus": "0xD7"}]},
  "pci": {
    "ecam": [{"segment": 0, "base": "0x80000000"}],
    "devices": [
      {"bdf": "00:1c.0", "kind": "root-port", "device": "0xA190", "secondary": 1, "subordinate": 1, "link_width": 4,
       "status": "0x4000", "aer": {"root_status": "0x00000005"}},
      {"bdf": "01:00.0", "kind": "lan", "vendor": "0x8086", "device": "0x1521", "functions": 4,
       "bar0": "0xC0000000", "command": "0x0000",
       "macs": ["02:00:5E:10:00:00", "02:00:5E:10:00:01", "02:00:5E:10:00:02", "02:00:5E:10:00:03"]},
      {"bdf": "17:00.0", "kind": "root-port", "secondary": "0x18", "subordinate": "0x1F", "link_width": 8,
       "config": {"0x18C": "0E 00 00 00"}},
      {"bdf": "18:00.0", "kind": "switch-upstream", "vendor": "0x11F8", "device": "0x8534",
       "secondary": "0x19", "subordinate": "0x1F", "link_width": 8},
      {"bdf": "19:00.0", "kind": "switch-downstream", "vendor": "0x11F8", "device": "0x8534",
       "secondary": "0x1A", "subordinate": "0x1A", "link_width": 4,
       "slot": {"hotplug": true, "power_controller": true, "power_indicator": true,
                "presence": false, "power": "on", "indicator": "off"}},
      {"bdf": "19:01.0", "kind": "switch-downstream", "vendor": "0x11F8", "device": "0x8534",
       "secondary": "0x1B", "subordinate": "0x1B", "link_width": 4,
       "slot": {"hotplug": true, "power_controller": true, "power_indicator": true,
                "presence": true, "power": "on", "indicator": "off"}},
      {"bdf": "1b:00.0", "kind": "endpoint", "vendor": "0x144D", "device": "0xA808", "class": "0x010802", "pcie": true},
      {"bdf": "19:02.0", "kind": "switch-downstream", "vendor": "0x11F8", "device": "0x8534",
       "secondary": "0x1C", "subordinate": "0x1C", "link_width": 4,
       "slot": {"hotplug": true, "power_controller": true, "power_indicator": true,
                "presence": true, "power": "on", "indicator": "blink"}},
      {"bdf": "1c:00.0", "kind": "endpoint", "vendor": "0x144D", "device": "0xA808", "class": "0x010802", "pcie": true},
      {"bdf": "19:03.0", "kind": "switch-downstream", "vendor": "0x11F8", "device": "0x8534",
       "secondary": "0x1D", "subordinate": "0x1D", "link_width": 2},
      {"bdf": "1d:00.0", "kind": "endpoint", "vendor": "0x8086", "device": "0x1563", "class": "0x020000", "pcie": true},
      {"bdf": "19:08.0", "kind": "switch-downstream", "vendor": "0x11F8", "device": "0x8534",
       "secondary": "0x1E", "subordinate": "0x1F", "link_width": 4,
       "slot": {"hotplug": true, "power_controller": true, "power_indicator": true,
                "presence": false, "power": "off", "indicator": "off"}},
      {"bdf": "85:05.5", "kind": "vmd", "bar": "0xE0000000", "memory_enabled": false,
       "devices": [
         {"bdf": "00:00.0", "kind": "root-port", "secondary": 1, "subordinate": 1, "config": {"0x18C": "0F 00 00 00"}},
         {"bdf": "01:00.0", "kind": "endpoint", "vendor": "0x8086", "device": "0x0A54", "class": "0x010802", "pcie": true}
       ]}
    ]
  },
  "ebda": {"segment": "0x9FC0", "size_kib": 1},
  "memory": {"sockets": 2, "controllers": 2, "channels": 3, "slots": 2, "dimm_gib": 16, "absent": ["P2-DIMMF2"],
             "tolm": "0x80000000", "channel_granularity": 256, "smram": {"base": "0x7F000000", "size": "0x1000000"}},
  "acpi": {"rsdp_address": "0xF0005", "rsdt": true, "xsdt": true, "fadt": {"flags": "0x000004A5", "revision": 6, "checksum": "valid"}},
  "smbios": {"records": [
    {"type": 9, "handle": "0x0900", "designation": "CHIPSET M.2 SLOT"},
    {"type": 9, "handle": "0x0901", "designation": "TLV-Q-38-B SLOT1"},
    {"type": 9, "handle": "0x0902", "designation": "TLV-Q-38-B SLOT2"},
    {"type": 9, "handle": "0x0903", "designation": "VARDO: CPU2 PCI-E 3.0"},
    {"type": 9, "handle": "0x0904", "designation": "VARDO: CPU2 PCI-E 3.0 #2"},
    {"type": 40, "handle": "0x2800", "refers_to": "0x0904", "string": "SLOT5 riser"},
    {"type": 40, "handle": "0x2801", "refers_to": "0x0901", "string": "SLOT1 riser"},
    {"type": 40, "handle": "0x2802", "refers_to": ["0x0903", "0x0904"], "string": "CPU2 risers"},
    {"type": 40, "handle": "0x2803", "refers_to": "0x0904", "string": "SLOT5 bifurcation"}]},
  "silicon": {
    "split_codes": {"socket0": [255, 255, 255, 255, 255], "socket1": [255, 255, 255, 255, 255]},
    "riser": {"present": false},
    "host_data": {"pcie_base": ["0x80000000", "0x80000000", 0, 0],
                  "bus_numbers": ["00 17 3A 5D 7E 7F", "80 85 AE D7 FE FF", "00 00 00 00 00 00", "00 00 00 00 00 00"],
                  "cpu_type": 0, "socket_present": "0x3", "fpga_present": 0, "instances_per_group": 2, "cache_enable": 1}
  },
  "boot": {"ipmi_ppi": "after-entry", "form_customization": "after-entry", "legacy_bios_ext": "after-entry",
           "smm_driver": "after-legacy-bios-ext", "boot_protocols": ["before-boot"], "ready_to_boot_signals": 1},
  "timing": {"configuration_access_ns": 1000, "mmio_access_ns": 500, "memory_access_ns": 100, "port_access_ns": 1000,
             "bmc_message_us": 100, "bmc_byte_us": 20}
}
)json";
  return text;
}

}  // namespace sim
