#include "help_topics.h"

namespace boardsim {
namespace {

constexpr HelpTopic kTopics[] = {
    {"board", "the rules every board description follows",
     R"(A board description is one JSON file: what the board's hardware and the rest of its firmware look
like when the board's modules run. `boardsim show-default` prints the built-in default board, a good
start for your own; `boardsim validate FILE` checks one without booting it.

Rules for every field:
  - Numbers are JSON integers or hex strings ("0x1F"); byte strings are hex strings ("00 17 3A 5D")
    or arrays of numbers. Every number must fit its field.
  - Every field is optional unless said otherwise ("name" is required); a missing field takes its
    default. An unknown field, a value of the wrong type or out of range, a duplicate PCI address,
    an overlapping memory region or a file that cannot be read is an error: boardsim names the file,
    the JSON path (such as pci.devices[3].slot.presence) and what was expected, exits 2 and boots
    nothing. JSON that does not parse is named by line and column.
  - JSON may nest at most 32 levels and must not name a key twice in one object (nor one number
    twice, as "17" and "0x11").
  - Paths to other files (captures, tables) are relative to the description's own folder; they must
    be regular files of at most 16 MiB, the text ones without NUL bytes.

Top-level fields, each with its own topic (boardsim help TOPIC):
  name, description   shown in the report
  setup    the "Setup" variable            cmos     CMOS contents and signature
  pch      the LPC bridge at 00:1f.0        gpio     the PCH's GPIO pads (board strap)
  tokens   board configuration tokens      iio      the IIO topology (sockets, stack buses)
  pci      the PCI Express hierarchy       ebda     the EBDA and how far it may grow
  acpi     ACPI tables                     smbios   SMBIOS records
  memory   the memory map behind the DIMM locator
  bmc      the BMC                         silicon  the silicon initialisation's side
  boot     the order of events             timing   the costs of the modelled time budget
)"},
    {"setup", "the \"Setup\" variable",
     R"(`setup`: the "Setup" variable that BoardHooksDxe reads at its entry.

  {"size": 341, "bytes": {"17": 0, "301": 0}}

  size    the variable's size in bytes, 1 to 65536 (default 341). Another size is allowed: a larger
          one makes the driver's read fail with EFI_BUFFER_TOO_SMALL, as on a board whose Setup grew.
  bytes   byte offset -> value (0 to 255), default all zero. Byte 17 selects the BMC's private bus
          register in PEI; byte 301 set keeps the FADT's button flags as they are.
  null    the variable does not exist (the read fails with EFI_NOT_FOUND; SetupData stays zero).
)"},
    {"cmos", "CMOS contents and the signature",
     R"(`cmos`: the CMOS bank behind ports 0x70/0x71 as POST leaves it.

  {"signature": "ZEPH", "bytes": {"0x32": "0x19"}}

  signature  exactly four characters, one per register 0x56 to 0x59 (default "ZEPH"); null leaves
             those registers to `bytes`, so a lost signature (all 0xFF) can be described.
  bytes      register (0 to 0x7F) -> value; every register not given reads 0. `bytes` may not name
             a signature register while `signature` is set.

Bit 7 of the index byte is the NMI mask; 0x70 reads back the last byte written; a 16-bit write at
0x70 sets the index and writes the data. The report lists the registers the firmware wrote.
)"},
    {"pch", "the LPC bridge at 00:1f.0",
     R"(`pch`: the PCH's LPC bridge at 00:1f.0, which BoardHooksPei reads to identify the board.

  {"lpc_vendor": "0x8086", "lpc_device": "0xA1C3"}

Default 8086:A1C3 (a C620-series PCH). A PCI device described at 00:1f.0, or one in an lspci
capture, takes its place; giving both `pch` and such a device is an error.
)"},
    {"gpio", "the PCH's GPIO pads and the board strap",
     R"(`gpio`: the GPIO pads the PCH's sideband window shows (the board strap is read from them).

  {"board_strap": 6}
      pads 4 to 7 of group 6 (0x01060004 to 0x01060007) host-owned, with the strap's bits as their
      inputs (pad 4 the lowest bit).
  {"pads": [{"pad": "0x01040000", "owner": 2, "input": 1}]}
      single pads: owner 0 to 3 (default 0 = host), input 0 or 1 (default 0). A pad must exist on
      the C620 PCH (chipset code 1, groups 0 to 12 with their pad counts) and be given once.

Without `gpio` the strap pads are host-owned and low (strap 0). The sideband window at 0xFD000000
(64 KiB per sideband port) shows the described pads' ownership and first two configuration
registers; pads sharing an ownership register with a described one read as owned by ACPI (1); every
other sideband register reads all ones; a write is a simulator error.
)"},
    {"tokens", "board configuration tokens",
     R"(`tokens`: the board configuration tokens (the PCD store both modules read and write).

  {"7": "0xE0", "9": "00 17 3A 5D 80 85 00 00", "122": "0x88888888"}

Tokens are given by number with their initial values; 64-bit tokens may be given as 8 bytes, byte 0
first. Token 6 is written {"segment_table": [{"base": "0x80000000"}, ...]} or {"segment_table": []}
(a table whose length is 0); each entry may also give its segment (default: its index), start_bus
(default 0) and end_bus (default 255). A number must be a token the family defines and the value must fit its
width. The report lists every token's final value (boardsim boot --verbose shows them as text).
)"},
    {"iio", "the IIO topology",
     R"(`iio`: the silicon's IIO topology, the data behind IioTopologyProtocol.

  {"sockets": [{"present": true, "stack_bus": "0x17"}, {"present": true, "stack_bus": "0x85"}]}

Up to four sockets. The stack bus of each present socket is a root bus of segment 0, walked by the
DXE driver's ready-to-boot sequence; an absent socket's stack is never walked. Without `iio` the
protocol is not installed and the walk covers only the PCH's root port.
)"},
    {"pci", "the PCI Express hierarchy",
     R"(`pci`: the PCI Express hierarchy, with real register behaviour.

  {"ecam": [{"segment": 0, "base": "0x80000000"}], "lspci_dump": "captured.lspci", "root_buses": [],
   "devices": [{"bdf": "00:1c.0", "kind": "root-port", "secondary": 1, "subordinate": 1},
               {"bdf": "01:00.0", "kind": "lan", "functions": 4, "bar0": "0xC0000000",
                "macs": ["02:00:5E:10:00:00", ...]}, ...]}

  bdf     "BB:DD.F" on segment 0 or "SSSS:BB:DD.F"; each address once.
  kind    endpoint, root-port, switch-upstream, switch-downstream, bridge, lan or vmd.
  vendor, device, class (24 bits) identify the function; each kind has its own default device and class.
  Defaults: vendor 0x8086, command 0x0147, bridge control 0x0003, the PCI Express capability on all
  but endpoints ("pcie": false removes it), device control 0x000F, root control 0x0007 on root
  ports, AER with masks 0 and root error command 0x7. Overrides: command, status, bridge_control,
  device_control, root_control, link_width, aer (false, true or {uncorrectable_mask,
  correctable_mask, root_command, root_status}), extra_capabilities ([{"id": 1, "size": 8},
  {"extended_id": 11, "size": 16}], placed first to make chains longer), config (raw bytes written
  last: {"0x40": "10 00 42 01"}).
  slot    on a port: hotplug, power_controller, power_indicator, presence (card present), power
          ("on"/"off"), indicator ("on"/"off"/"blink"), command_completed (each Slot Control write
          completes 1 ms later), link_up.
  lan     functions 1 to 4 of one controller; bar0 the base of function 0, further functions 2 MiB
          apart; macs one per function, at register offsets 0x1E4440 (bytes 0-3) and 0x1E44C0
          (bytes 4-5). Registers answer only while memory decode is on. bar0_type "memory32"
          (default, below 4 GiB), "memory64" (BAR 1 holds the upper half; below 2^52) or "io" (a
          port base, 32 ports a function; the registers are not in memory); bar0_prefetchable true
          sets a memory BAR's prefetchable bit. bar0 0: the BAR was left unassigned.
  vmd     bar (64-bit BAR 0/1), memory_enabled, devices (addressed inside the VMD's own 32 MiB
          window, buses 0 to 31; shown as PCI domains 10000 and up).
  lspci_dump  functions read from an `lspci -xxxx` dump (256 or 4096 bytes each); combined with
          `devices`, a bdf in both is an error. A captured Intel function of class 010400 with an
          assigned 64-bit BAR 0 is a VMD, its window at that BAR; the functions of domain 10000
          and up lie inside the VMDs, numbered in the order of the VMDs' addresses, as Linux does.
  lan_macs  [{"bdf": "01:00.0", "mac": "02:00:5E:10:00:00"}]: the MAC address behind a captured
          network function's BAR 0, which a capture cannot hold; its registers then answer as a
          `lan` device's do (a memory BAR of 2 MiB; none for an I/O or unassigned BAR).

Routing: bus 0, each present IIO socket's stack bus, bus 0 inside each VMD and `root_buses` are
root buses; every other bus is reached through the bridge whose secondary-to-subordinate range
covers it, as its registers say at that moment. A board is refused when a function is on no root
bus and no bridge's secondary bus, when bus numbers are inconsistent (secondary not above the
bridge's bus, subordinate below secondary or past the window, overlapping a sibling, covering a
root bus), or when a function other than device 0 sits directly below a root or downstream port.
"misprogrammed": true keeps a bridge's bus numbers as given (as a firmware fault may leave them);
it routes nothing. Secondary bus reset, link disable, a link going down and slot power off take the
functions below away; they come back in their power-on state.
)"},
    {"ebda", "the EBDA and how far it may grow",
     R"(`ebda`: the Extended BIOS Data Area as the legacy BIOS leaves it.

  {"segment": "0x9FC0", "size_kib": 1, "lowest_segment": "0x8000"}

The EBDA is whole KiB (1 to 255) and ends at the top of base memory, 0xA0000; a board that says
otherwise is refused. The legacy BIOS grows it downwards in whole KiB when a driver reserves an
area, moving its contents and updating 0x40E, the size byte and 0x413; a reservation that would take
it below `lowest_segment` (at least 0x50) fails. The BIOS data area holds what POST leaves.
`boot.legacy_bios_ext` says when the extension that makes reservations appears.
)"},
    {"acpi", "ACPI tables",
     R"(`acpi`: the ACPI tables in the system BIOS area (0xE0000 to 0xFFFFF, RAM).

  {"rsdp_address": "0xF0005", "rsdt": true, "xsdt": true,
   "fadt": {"flags": "0x000004A5", "revision": 6, "checksum": "valid"},
   "tables": ["tables/ssdt.dat"], "acpidump": null}

These are the defaults once `acpi` is given; without it there are no tables. The RSDT, XSDT and a
276-byte FADT are built in the first KiB of the area; the RSDP lies at any byte address from 0xE0400
to 0xFFFDC (null: none). "checksum": "wrong" leaves the FADT's checksum off by one.
  tables    binary tables (one whole table each, as acpi/*.dat holds them; not an RSDT or XSDT)
            added to both root tables; they lie in DRAM from 1 MiB up, 64-byte aligned.
  acpidump  an acpidump text capture whose tables replace the generated ones (and `fadt`, which may
            not then be given). They lie in DRAM from 1 MiB up, or back in the first KiB of the
            area when they lay there and fit (as a boot's acpi-before.txt of generated tables);
            pointers between tables follow them to their new places, each edited table keeping
            its checksum as right or as wrong as it was.
  rsdp_revision  2 (default: the 36-byte ACPI 2.0 pointer) or 0 (the 20-byte ACPI 1.0 pointer,
            which has no XSDT address: `xsdt` must then be false).
  above_4gib  true: every table but the RSDP lies in DRAM from 4 GiB up, reached only through the
            XSDT's 64-bit entries (`rsdt` must then be false; the memory map must reach there; a
            captured FADT must not point at its FACS or DSDT through its 32-bit fields).
The report's acpi.fadt gives each FADT's address, flags before and after, and whether its checksum
holds. The export writes acpi/SIG.dat (read with iasl -d) and acpi.txt (read with acpixtract).
)"},
    {"smbios", "SMBIOS records",
     R"(`smbios`: the SMBIOS structures the firmware's SMBIOS module holds.

  {"records": [{"type": 9, "handle": "0x0904", "designation": "SLOT5"},
               {"type": 40, "handle": "0x2800", "refers_to": "0x0904", "string": "SLOT5 riser"}],
   "dump": null}

  records  system-slot records (type 9) and additional-information records (type 40; one entry per
           handle when refers_to is an array), built as real structures; handles up to 0xFFFD, once.
  dump     a `dmidecode --dump-bin` image to load instead (SMBIOS 3, 2.x or legacy entry point,
           checksums checked, handles unique); records and dump together are refused.
The SMBIOS editor hands out pool copies the caller must free (one never freed is reported).
`boot.smbios_trigger` says when the protocol that starts the board's pruning appears. The export
writes smbios.bin (read with dmidecode --from-dump).
)"},
    {"memory", "the memory map and how an address is decoded",
     R"(How the simulated board decodes a system physical address (board field `memory`)

The board has `sockets` sockets, each with `controllers` memory controllers of `channels` channels,
each channel with `slots` DIMM slots holding a DIMM of `dimm_gib` GiB, except the slots named in
`absent` (by their board labels, such as "P2-DIMMF2"). The address translation service that
DimmLocatorSmm asks decodes an address in four steps:

  1. The MMIO hole. Addresses from `tolm` up to 4 GiB are not memory. Memory resumes at 4 GiB,
     moved down by the hole's size:
       memory address = address                       below tolm
                        address - (4 GiB - tolm)      from 4 GiB on
  2. Sockets. Memory is contiguous per socket; with S = controllers x channels x slots x DIMM size,
       socket = memory address / S,   socket offset = memory address mod S.
  3. Channels. The socket's memory is interleaved in lines of `channel_granularity` bytes over all
     the socket's channels, counted controller by controller: with C = controllers x channels,
       line = socket offset / granularity,   k = line mod C,
       controller = k / channels,   channel = k mod channels,
       channel offset = (line / C) x granularity + socket offset mod granularity.
  4. Slots. A channel's own bytes are its slots' DIMMs one after the other:
       slot = channel offset / DIMM size,   offset in the DIMM = channel offset mod DIMM size.

An address in the hole, beyond the installed memory, or on an absent DIMM fails with EFI_NOT_FOUND.
Absent DIMMs keep their share of the address space.

Labels: "P" socket+1 "-DIMM" letter slot+1, where the letter is "A" + channel, or "D" + channel on
memory controller 1 (so two controllers of three channels read A to C and D to F).

`smram` ({"base": ..., "size": ...}) is where SMRAM lies, by default 16 MiB directly below tolm; it
must lie in DRAM above 640 KiB and below tolm, apart from the ECAM windows. `aseg`: true opens the
legacy SMRAM window at 0xA0000 to 0xBFFFF as a second range, right above the EBDA.

Example (the default board): 2 sockets x 2 controllers x 3 channels x 2 slots x 16 GiB, tolm
0x80000000, granularity 256: 0x0 is P1-DIMMA1, 0x100 is P1-DIMMB1, 0x300 is P1-DIMMD1,
0x80000000 is in the hole, 0x100000000 is socket 0's byte 0x80000000, and socket 1 begins at
0x3000000000 + 2 GiB = 0x3080000000.
)"},
    {"bmc", "the BMC",
     R"(`bmc`: the BMC the IPMI transport (KCS) talks to in PEI and DXE.

  {"present": true, "item_0x51": {"confirm_after_reads": 1}, "i2c_write_failures": 0,
   "fail_every_command": false, "external": null}

  present              false: no BMC and no IPMI transport at all.
  item_0x51.confirm_after_reads K: the K-th and every later read-back of OEM item 0x51 answers 1
                       while the item holds 1 (null: never confirms).
  item_0x51.read_back_answers  [{"completion": "0xC0"}, {"data": ""}, {"data": "01 00 00"}]: the
                       first read-backs of the boot get these answers in order (completion default
                       0, data default none; up to 255 bytes); later ones are answered as above. A
                       scripted read-back counts towards K.
  item_0x51.write_answers  the same for the writes of item 0x51 (PEI's value 1 and DXE's value 0).
  phase_mark_answers   the same for the boot-phase marks (PEI's early mark, then DXE's ready to boot).
  i2c_write_answers    the same for the Master Write-Read requests.
  i2c_write_failures N: the first N Master Write-Read requests after the scripted ones fail with a
                       completion code.
  fail_every_command   every request fails.
  external             {"host": "127.0.0.1", "port": 9002}: every request goes to an external BMC
                       simulator instead of the built-in model (and the fields above do not apply):
                       OpenIPMI's ipmi_sim with a serial interface in its VM codec, as QEMU's external
                       BMC uses it (in its lan.conf: serial 15 127.0.0.1 9002 codec VM). The host is
                       a numeric IPv4 or IPv6 address; names are not looked up. A BMC that cannot be
                       reached is bad input (exit 2, naming bmc.external, before anything boots); one
                       that stops answering for 3 s during the boot is a simulator error (exit 1).
A failing completion code reaches the firmware as an error status. Every message is in the report
(bmc.messages, with the module function that sent it) and in bmc.log.
)"},
    {"silicon", "the silicon initialisation's side",
     R"(`silicon`: what the silicon initialisation does around BoardHooksPei.

  {"split_codes": {"socket0": [255, 255, 255, 255, 255], "socket1": [...]},
   "riser": {"present": false, "set_split": {"socket0": [3, null, null, null, null]}},
   "host_data": {...}, "register_accesses": [...]}

  split_codes  what the IIO configuration record holds for port groups 0 to 4 when the silicon code
               calls the board's hook (default all 0xFF, not set).
  riser        the riser PPI (absent by default); set_split codes are written into the record by its
               second call (null leaves a code alone).
  host_data    the host data record the register-access service reads (null: none): pcie_base (1 to
               4 window bases), bus_numbers (1 to 4 sockets of six buses), cpu_type, socket_present,
               fpga_present, instances_per_group, cache_enable. The default board's values put socket
               0's CSR buses at 0x00-0x7F and socket 1's at 0x80-0xFF.
  iio_hook_calls  how often the silicon code calls the IIO configuration hook (slot 7), 1 to 4
               (default 1): reference code that re-runs its IIO setup calls it again.
  register_accesses  up to 256 register-access calls the silicon code makes after its hooks:
               {"operation": "address"|"read"|"write"|"modify", REGISTER, "host": BOOL,
                "data": "HEX", "and": "HEX"|null, "or": "HEX"|null} where REGISTER is
               "csr": {socket, box (number or name), instance, block, offset, size},
               "pcie": {bdf, offset, width}, "pcie_block": {bdf, offset, width, count} or
               "record": [word0, word1, word2]. A call that halts ends the boot (exit 3).
`boardsim csr --help` lists the box names; `boardsim csr` translates one register by hand.
)"},
    {"boot", "the board's `boot` section: the order of events (the command: boardsim boot --help)",
     R"(`boot`, the board description's section (for the command that boots a board: boardsim boot --help):
when the protocols and PPIs our modules wait for appear, and what fails.

  {"ipmi_ppi": "after-entry", "form_customization": "after-entry", "legacy_bios_ext": "after-entry",
   "smm_driver": "after-legacy-bios-ext", "smbios_trigger": "after-entry",
   "boot_protocols": ["before-boot"], "ready_to_boot_signals": 1, "pei_faults": []}

  ipmi_ppi            before-entry, after-entry, after-silicon-init or never (never without a BMC).
  variable_ppi        before-entry (default: the PEI core's own read-only variable PPI) or never (a
                      core without variable services: Setup byte 17 then counts as 0).
  form_customization, legacy_bios_ext, smbios_trigger   before-entry, after-entry or never.
  smm_driver          before-legacy-bios-ext, after-legacy-bios-ext or never.
  boot_protocols      which boot-start protocols are installed (before-boot, legacy-boot).
  ready_to_boot_signals  how often the ready-to-boot group is signalled (0 to 16).
  pei_faults          [{"service": "AllocatePool", "call": 1, "status": "EFI_OUT_OF_RESOURCES"}], at
                      most 16: the firmware's call-th call of InstallPpi, NotifyPpi, CreateHob,
                      AllocatePages or AllocatePool fails with that status.
)"},
    {"timing", "the costs of the modelled time budget",
     R"(`timing`: what each kind of hardware transaction costs on the real board, for the report's time
budget. The defaults are typical of a two-socket server:

  {"configuration_access_ns": 1000, "mmio_access_ns": 500, "memory_access_ns": 100,
   "port_access_ns": 1000, "bmc_message_us": 100, "bmc_byte_us": 20}

  configuration_access_ns  an access to an ECAM or VMD configuration window, or to port 0xCFC-0xCFF
                           (a non-posted round trip through the uncore)
  mmio_access_ns           an access to device registers (a LAN BAR, the PCH sideband window), or
                           one that nothing decodes
  memory_access_ns         RAM or SMRAM through the hardware access API (uncached)
  port_access_ns           any other I/O port (CMOS, 0xCF8, 0xB2, the debug port)
  bmc_message_us, bmc_byte_us  one KCS message: a handshake, plus every byte both ways (netfn,
                           command, request, completion code, answer)
Stalls cost what the firmware waited. Values are whole numbers, 0 to 10^9 ns or 10^6 us.

The budget counts only what our modules do, by the module function the simulator called (entry,
notification, hook, SMI handler) and by phase (PEI, DXE, SMM, ready to boot, boot): the report's
time.by_function and time.by_phase; the text report lists the functions that cost anything.
)"},
    {"exports", "what boardsim boot --export writes and how to read it",
     R"(boardsim boot --export DIR writes, all together (temporary names renamed into place):

  report.json        the report, as --json prints it
  report.html        the report as one self-contained page (no script, nothing fetched): timeline,
                     time budget, PCI Express tree with the changed registers, EBDA map, tables
                     (also boardsim boot --html FILE)     read: any browser
  timeline.json      the boot as a Chrome trace: a process per phase, module function calls and
                     stalls as spans, BMC messages and a halt as instants (also --timeline FILE)
                     read: Perfetto (ui.perfetto.dev) or chrome://tracing
  bmc.log            one line per BMC message: phase, virtual time, netfn, cmd, data, completion;
                     after #, what it does, the completion code's name and the request as
                     ipmitool raw takes it
  pci-before.lspci   every function that answers before the boot, all 4096 bytes, as lspci -xxxx
                     prints them (a link that is down or a slot that is off hides what is below)
  pci.lspci          the same after the boot        read: lspci -F DIR/pci.lspci -vvv
  ebda.bin           the EBDA from its start to 640 KiB
  smbios.bin         SMBIOS entry point at 0, table at 0x20     read: dmidecode --from-dump DIR/smbios.bin
  acpi/SIG.dat       each ACPI table as memory holds it          read: iasl -d DIR/acpi/FACP.dat
  acpi.txt           all tables and the RSDP as acpidump text    read: acpixtract -l DIR/acpi.txt
  smbios-before.bin, acpi-before.txt   the same as the board had them before the firmware ran
                     (a board given them as smbios.dump and acpi.acpidump starts from the same tables)
  board.json         the board description that booted, as it was read
  trace.txt          with --trace: every hardware access (time, kind, address, width, value)

DIR is created if missing; it must be writable and hold nothing but regular files where the exports
go. Functions inside a VMD appear under PCI domains 10000 and up.

boardsim from-export DIR [--output FILE] makes a board description from the exports: the captures
taken before the firmware ran (pci-before.lspci, acpi-before.txt, smbios-before.bin) and, from
board.json, what no capture holds (the other sections, the ECAM windows and root buses, the LAN
functions' MAC addresses as pci.lan_macs). It boots to the same report as the board the exports
came from. A function that no request reached before the boot is in no capture, as on a real
machine, so it is missing from the new board.
)"},
};

}  // namespace

std::span<const HelpTopic> HelpTopics() { return kTopics; }

const HelpTopic* FindHelpTopic(std::string_view name) {
  for (const HelpTopic& topic : kTopics) {
    if (topic.name == name) return &topic;
  }
  return nullptr;
}

}  // namespace boardsim
