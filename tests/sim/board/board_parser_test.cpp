// Reading board descriptions: values, defaults, and the errors a user sees.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "board/board_parser.h"
#include "board/default_board.h"
#include "board/machine_builder.h"
#include "machine/pci/lspci_format.h"
#include "pci_registers.h"
#include "support/process.h"
#include "support/simulator_hygiene.h"

#include <fstream>

namespace sim {
namespace {

using ::testing::HasSubstr;

// Feeds the parser one board that spells its values in several ways (plain numbers, hex strings,
// byte strings, arrays, null) and checks what each became. A parse error would leave the test as
// an uncaught BoardError and fail it. Values such as setup size 302 and 2 ready-to-boot signals
// differ from the defaults of 341 and 1, so a field the parser passed over would show up as a
// wrong number.
TEST(BoardParser, ReadsEveryFieldThisVersionKnows) {
  // The raw string lets the JSON keep its quotes unescaped. The board text is the first argument;
  // the second is the source name that error messages start with, as the "b.json:" messages
  // further down show.
  const BoardDescription board = ParseBoardText(R"({
    "name": "test board", "description": "for the parser",
    "setup": {"size": 302, "bytes": {"17": 1, "0x12D": "0xFF"}},
    "tokens": {"5": "0x90000000", "7": 224, "9": "00 17 3A 5D 80 85 00 00", "10": [1, 2, 3, 4, 5, 6, 7, 8],
               "6": {"segment_table": [{"base": "0x80000000"}, {"base": "0xC0000000", "segment": 4, "end_bus": 127}]}},
    "bmc": {"present": true, "item_0x51": {"confirm_after_reads": null}, "i2c_write_failures": "0x3",
            "fail_every_command": true, "external": null},
    "boot": {"form_customization": "before-entry", "boot_protocols": ["legacy-boot", "before-boot"],
             "ready_to_boot_signals": 2}
  })", "test.json");
  EXPECT_EQ(board.name, "test board");
  // An ASSERT rather than an EXPECT, because the next lines dereference the optional and must not
  // run when it is empty.
  ASSERT_TRUE(board.setup.has_value());
  EXPECT_EQ(board.setup->size, 302u);
  EXPECT_EQ(board.setup->bytes.at(17), 1);
  // JSON keys are strings, so the parser has to turn them into byte offsets and accepts hex as
  // well as decimal: "0x12D" is 256 + 32 + 13 = 301. With size 302 that is the last valid offset,
  // so this also checks the upper edge of the range.
  EXPECT_EQ(board.setup->bytes.at(301), 0xFF);
  // JSON has no hex literals, so hex values come as strings. This one is above 0x7FFFFFFF and
  // would turn negative if it passed through a signed 32-bit integer.
  EXPECT_EQ(board.tokens.at(5).number, 0x90000000u);
  // Given as the plain JSON number 224, which is 0xE0; a number and a hex string end up in the
  // same member.
  EXPECT_EQ(board.tokens.at(7).number, 0xE0u);
  // The byte string is read as a little-endian 64-bit value. Byte 1 (17) lands in bits 8-15, byte
  // 2 (3A) in bits 16-23, and so on up to byte 5 (85) in bits 40-47; the two trailing 00 bytes
  // become the leading zeros of the result.
  EXPECT_EQ(board.tokens.at(9).number, 0x000085805D3A1700ULL) << "byte 0 first";
  // An array of eight numbers follows the same byte order as the hex string: element 0 (1) is the
  // lowest byte and element 7 (8) the highest.
  EXPECT_EQ(board.tokens.at(10).number, 0x0807060504030201ULL);
  // Token 6 holds a table instead of a number, so its value sits in a separate optional. The
  // ASSERT guards the dereference on the next line.
  ASSERT_TRUE(board.tokens.at(6).segment_table.has_value());
  const auto& segments = *board.tokens.at(6).segment_table;
  // Stops the test if the table is short, since the checks below index entries 0 and 1 without a
  // bounds check.
  ASSERT_EQ(segments.size(), 2u);
  // The first entry gives only a base, so this is the default segment. The base itself has no
  // default: the error table below has an entry without one that is refused as missing.
  EXPECT_EQ(segments[0].segment, 0u);
  EXPECT_EQ(segments[1].base, 0xC0000000u);
  EXPECT_EQ(segments[1].segment, 4u);
  EXPECT_EQ(segments[1].end_bus, 127u);
  // An explicit null is not the same as leaving the field out. Null gives an empty optional here,
  // while the missing field in the next test gives 1. Zero is no substitute for null either,
  // because the error table expects it to be refused as outside 1 to 65535.
  EXPECT_FALSE(board.bmc.item51_confirm_after_reads.has_value());
  // A count may be written as a hex string too: "0x3" gives 3.
  EXPECT_EQ(board.bmc.i2c_write_failures, 3u);
  EXPECT_TRUE(board.bmc.fail_every_command);
  EXPECT_EQ(board.boot.form_customization, InstallPoint::BeforeEntry);
  // ElementsAre compares order as well as content, so the parser must keep the protocols in the
  // order the board lists them and must not sort them.
  EXPECT_THAT(board.boot.boot_protocols,
              ::testing::ElementsAre(BootStartProtocol::LegacyBoot, BootStartProtocol::BeforeBoot));
  EXPECT_EQ(board.boot.ready_to_boot_signals, 2u);
}

// Pins the defaults by parsing a board that holds nothing but a name, the field the error table
// reports as missing when it is left out. Many cases in that table lean on defaults like these, so
// a changed default can also change which error such a case runs into.
TEST(BoardParser, MissingFieldsTakeTheirDefaults) {
  const BoardDescription board = ParseBoardText(R"({"name": "bare"})", "bare.json");
  // Leaving out `setup` still yields a setup variable of the default size. Only an explicit null,
  // checked at the end of this test, removes it.
  ASSERT_TRUE(board.setup.has_value());
  // With 341 bytes the valid offsets run from 0 to 340, the same range the error table expects
  // when a board of that size sets byte 341.
  EXPECT_EQ(board.setup->size, 341u);
  EXPECT_TRUE(board.tokens.empty());
  EXPECT_TRUE(board.bmc.present);
  // Compares an optional with a plain value. An empty optional is unequal to every value, so this
  // passes only when the field holds a value and that value is 1; no has_value() check is needed
  // first.
  EXPECT_EQ(board.bmc.item51_confirm_after_reads, 1u);
  EXPECT_EQ(board.boot.form_customization, InstallPoint::AfterEntry);
  EXPECT_EQ(board.boot.ready_to_boot_signals, 1u);
  // The counterpart of the first check in this test: null means the board has no setup data,
  // whereas a missing field means default setup data.
  EXPECT_FALSE(ParseBoardText(R"({"name": "x", "setup": null})", "x.json").setup.has_value());
}

// Guards the built-in JSON against drifting away from the parser. If a field is renamed, or a
// check is tightened past what the default board satisfies, this test fails. It only parses the
// text; it does not build a machine from it, so conflicts that ConfigureMachine finds are not
// covered here.
TEST(BoardParser, TheBuiltInDefaultBoardIsValid) {
  // Passes the built-in source name along with the text, so that an error here would point at the
  // default board and not at a file.
  EXPECT_NO_THROW(ParseBoardText(DefaultBoardJson(), kDefaultBoardSource));
}

TEST(BoardParser, ErrorsNameTheFileTheFieldAndWhatWasExpected) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {R"({"description": "no name"})", "b.json: name: missing"},
      {R"({"name": 7})", "b.json: name: expected a string, got 7"},
      {R"({"name": "x", "colour": 1})", "b.json: colour: unknown field; expected one of name, description"},
      {R"({"name": "x", "acpi": {"rsdp_address": "0xDFFFF"}})", "b.json: acpi.rsdp_address: expected an integer from 917504 to 1048575"},
      {R"({"name": "x", "acpi": {"rsdp_address": "0xFFFE0"}})",
       "b.json: acpi.rsdp_address: 0xFFFE0 leaves no room for the 36-byte RSDP; expected an address from 0xE0400"},
      {R"({"name": "x", "acpi": {"rsdp_address": "0xE0100"}})", "b.json: acpi.rsdp_address: 0xE0100 leaves no room"},
      {R"({"name": "x", "acpi": {"fadt": {"checksum": "bad"}}})", R"(b.json: acpi.fadt.checksum: expected "valid" or "wrong")"},
      {R"({"name": "x", "acpi": {"acpidump": "tables.txt"}})", "b.json: acpi.acpidump: ./tables.txt: cannot read the file"},
      {R"({"name": "x", "cmos": {"signature": "ZEPHY"}})",
       R"(b.json: cmos.signature: got "ZEPHY"; expected 4 characters)"},
      {R"({"name": "x", "cmos": {"bytes": {"0x57": 1}}})", "b.json: cmos.bytes.0x57: register 0x57 holds the signature"},
      {R"({"name": "x", "cmos": {"bytes": {"0x80": 1}}})", "b.json: cmos.bytes.0x80: expected"},
      {R"({"name": "x", "cmos": {"bytes": {"0x32": 256}}})", "b.json: cmos.bytes.0x32: expected an integer from 0 to 255"},
      {R"({"name": "x", "gpio": {"board_strap": 16}})", "b.json: gpio.board_strap: expected an integer from 0 to 15"},
      {R"({"name": "x", "gpio": {"pads": [{"pad": "0x0104000D"}]}})",
       "b.json: gpio.pads[0].pad: 0x0104000D is no pad of this PCH"},
      {R"({"name": "x", "gpio": {"board_strap": 1, "pads": [{"pad": "0x01060005", "input": 1}]}})",
       "b.json: gpio.pads[0].pad: 0x01060005 is already set by gpio.board_strap"},
      {R"({"name": "x", "gpio": {"pads": [{"pad": "0x01000000", "owner": 4}]}})",
       "b.json: gpio.pads[0].owner: expected an integer from 0 to 3"},
      {R"({"name": "x", "gpio": {"pads": [{"owner": 0}]}})", "b.json: gpio.pads[0].pad: missing"},
      {R"({"name": "x", "silicon": {"split_codes": {"socket0": [255, 255, 255, 255]}}})",
       "b.json: silicon.split_codes.socket0: expected an array of 5 split codes (0 to 255), one per port group 0 to 4"},
      {R"({"name": "x", "silicon": {"split_codes": {"socket1": [1, 2, 3, 4, 256]}}})",
       "b.json: silicon.split_codes.socket1[4]: expected an integer from 0 to 255"},
      {R"({"name": "x", "silicon": {"split_codes": {"socket2": [1, 2, 3, 4, 5]}}})",
       "b.json: silicon.split_codes.socket2: unknown field"},
      {R"({"name": "x", "silicon": {"riser": {"set_split": {"socket0": [3, null, null, null, null]}}}})",
       "b.json: silicon.riser.set_split: the riser PPI is not present"},
      {R"({"name": "x", "silicon": {"riser": {"present": true, "set_split": {"socket0": [3, "x", null, null, null]}}}})",
       "b.json: silicon.riser.set_split.socket0[1]: expected"},
      {R"({"name": "x", "silicon": {"host_data": {"pcie_base": [1, 2, 3, 4, 5]}}})",
       "b.json: silicon.host_data.pcie_base: expected an array of 1 to 4 window bases"},
      {R"({"name": "x", "silicon": {"host_data": {"bus_numbers": [[0, 1, 2, 3, 4]]}}})",
       "b.json: silicon.host_data.bus_numbers[0]: expected 6 bytes"},
      {R"({"name": "x", "silicon": {"host_data": {"socket_present": "0x100000000"}}})",
       "b.json: silicon.host_data.socket_present: expected an integer from 0 to 4294967295"},
      {R"({"name": "x", "silicon": {"host_data": {"cache": 1}}})", "b.json: silicon.host_data.cache: unknown field"},
      {R"({"name": "x", "silicon": {"register_accesses": {}}})", "b.json: silicon.register_accesses: expected an array"},
      {R"({"name": "x", "silicon": {"register_accesses": [{"operation": "read"}]}})",
       "b.json: silicon.register_accesses[0]: expected the register: `csr`, `pcie`, `pcie_block` or `record`"},
      {R"({"name": "x", "silicon": {"register_accesses": [{"operation": "poke", "record": [0, 0, 0]}]}})",
       R"(b.json: silicon.register_accesses[0].operation: expected "address" or "read")"},
      {R"({"name": "x", "silicon": {"register_accesses": [{"operation": "read", "csr": {"socket": 0, "box": "BOX_NOPE", "offset": 0}}]}})",
       "b.json: silicon.register_accesses[0].csr.box: expected a box type"},
      {R"({"name": "x", "silicon": {"register_accesses": [{"operation": "read", "csr": {"socket": 0, "box": 4, "offset": "0x1000"}}]}})",
       "b.json: silicon.register_accesses[0].csr.offset: expected an integer from 0 to 4095"},
      {R"({"name": "x", "silicon": {"register_accesses": [{"operation": "write", "pcie": {"bdf": "00:1f.0"}, "data": "01 02"}]}})",
       "b.json: silicon.register_accesses[0].data: 2 bytes; expected 4"},
      {R"({"name": "x", "silicon": {"register_accesses": [{"operation": "read", "pcie": {"bdf": "00:1f.0"}, "and": "00"}]}})",
       "b.json: silicon.register_accesses[0].and: only a modify takes masks"},
      {R"({"name": "x", "silicon": {"register_accesses": [{"operation": "read", "record": [0, 0, 3]}]}})",
       "b.json: silicon.register_accesses[0].record[2]: address type 3 in bits 0-7"},
      {R"({"name": "x", "silicon": {"host_data": null, "register_accesses": [{"operation": "read", "csr": {"socket": 0, "box": 4, "offset": 0}}]}})",
       "b.json: silicon.register_accesses[0]: passes the host data record, but `silicon.host_data` is null"},
      {R"({"name": "x", "boot": {"pei_faults": [{"service": "LocatePpi"}]}})",
       R"(b.json: boot.pei_faults[0].service: expected "InstallPpi" or "NotifyPpi" or "CreateHob")"},
      {R"({"name": "x", "boot": {"pei_faults": [{"service": "CreateHob", "status": "EFI_OOPS"}]}})",
       R"(b.json: boot.pei_faults[0].status: expected a UEFI error status: one of "EFI_LOAD_ERROR", )"},
      {R"({"name": "x", "boot": {"pei_faults": [{"service": "CreateHob", "call": 0}]}})",
       "b.json: boot.pei_faults[0].call: expected an integer from 1 to 1000"},
      {R"({"name": "x", "boot": {"pei_faults": [{"service": "CreateHob"}, {"service": "CreateHob", "call": 1}]}})",
       "b.json: boot.pei_faults[1]: this call already fails by an earlier entry"},
      {R"({"name": "x", "memory": {"tolm": "0x200000", "smram": {"base": "0x100000", "size": "0x80000"}}})",
       "b.json: memory.smram: PEI's permanent memory (the larger DRAM stretch above 1 MiB beside SMRAM) is 0x80000 bytes; "
       "expected at least 0x9F000"},
      {R"({"name": "x", "smbios": {"records": [{"type": 9, "handle": 1, "designation": "A"}, {"type": 40, "handle": 1, "refers_to": 1}]}})",
       "b.json: smbios.records[1].handle: 0x0001 is given twice"},
      {R"({"name": "x", "smbios": {"records": [{"type": 17, "handle": 1}]}})",
       "b.json: smbios.records[0].type: type 17 is not supported yet; expected 9 (system slots) or 40"},
      {R"({"name": "x", "smbios": {"records": [{"type": 9, "handle": "0xFFFF", "designation": "A"}]}})",
       "b.json: smbios.records[0].handle: expected an integer from 0 to 65533"},
      {R"({"name": "x", "smbios": {"records": [{"type": 40, "handle": 2, "refers_to": []}]}})",
       "b.json: smbios.records[0].refers_to: expected a handle or an array of 1 to 32 handles"},
      {R"({"name": "x", "smbios": {"records": [{"type": 9, "handle": 2}]}})", "b.json: smbios.records[0].designation: missing"},
      {R"({"name": "x", "smbios": {"dump": "x.bin"}})", "b.json: smbios.dump: ./x.bin: cannot read the file"},
      {R"({"name": "x", "boot": {"smbios_trigger": "later"}})", R"(b.json: boot.smbios_trigger: expected "before-entry")"},
      {R"({"name": "x", "boot": {"ipmi_ppi": "after-silicon"}})",
       R"(b.json: boot.ipmi_ppi: expected "before-entry" or "after-entry" or "after-silicon-init" or "never")"},
      {R"({"name": "x", "pci": {"ecam": [{"segment": 0, "base": "0x8000000000"}]}, "memory": {"tolm": "0x100000000"}})",
       "b.json: memory.tolm: the PCH sideband window 0xFD000000 to 0xFDFFFFFF overlaps DRAM (below tolm 0x100000000)"},
      {R"({"name": "x", "setup": {"size": 0}})", "b.json: setup.size: expected an integer from 1 to 65536"},
      {R"({"name": "x", "setup": {"size": 341, "bytes": {"341": 1}}})",
       "b.json: setup.bytes.341: expected a key that is a number from 0 to 340"},
      {R"({"name": "x", "setup": {"bytes": {"17": 256}}})", "b.json: setup.bytes.17: expected an integer from 0 to 255"},
      {R"({"name": "x", "tokens": {"8": 1}})", "b.json: tokens.8: unknown token"},
      {R"({"name": "x", "tokens": {"7": "0x100000000"}})", "b.json: tokens.7: expected an integer from 0 to 4294967295"},
      {R"({"name": "x", "tokens": {"7": -1}})", "b.json: tokens.7: expected an integer"},
      {R"({"name": "x", "tokens": {"7": 1, "0x7": 2}})", "token 7 is given twice"},
      {R"({"name": "x", "tokens": {"9": "00 17 3A"}})", "b.json: tokens.9: expected 8 bytes"},
      {R"({"name": "x", "tokens": {"9": "00 17 3A 5D 80 85 00 ZZ"}})", "b.json: tokens.9: expected 8 bytes"},
      {R"({"name": "x", "tokens": {"6": {"segment_table": [{"segment": 1}]}}})",
       "b.json: tokens.6.segment_table[0].base: missing"},
      {R"({"name": "x", "tokens": {"6": 5}})", "b.json: tokens.6: expected an object"},
      {R"({"name": "x", "bmc": {"present": "yes"}})", "b.json: bmc.present: expected true or false"},
      {R"({"name": "x", "bmc": {"item_0x51": {"confirm_after_reads": 0}}})",
       "b.json: bmc.item_0x51.confirm_after_reads: expected an integer from 1 to 65535"},
      {R"({"name": "x", "bmc": {"item_0x51": {"read_back_answers": {"data": "01"}}}})",
       "b.json: bmc.item_0x51.read_back_answers: expected an array of at most 256 answers"},
      {R"({"name": "x", "bmc": {"item_0x51": {"read_back_answers": [{"data": "01"}, {"completion": 256}]}}})",
       "b.json: bmc.item_0x51.read_back_answers[1].completion: expected an integer from 0 to 255"},
      {R"({"name": "x", "bmc": {"item_0x51": {"read_back_answers": [{"code": 0}]}}})",
       "b.json: bmc.item_0x51.read_back_answers[0].code: unknown field"},
      {R"({"name": "x", "bmc": {"item_0x51": {"read_back_answers": [{"data": "1 2"}]}}})",
       "b.json: bmc.item_0x51.read_back_answers[0].data: expected bytes as a hex string"},
      {R"({"name": "x", "bmc": {"i2c_write_answers": [{"data": "01"}, {"data": "zz"}]}})",
       "b.json: bmc.i2c_write_answers[1].data: expected bytes as a hex string"},
      {R"({"name": "x", "bmc": {"phase_mark_answers": {}}})", "b.json: bmc.phase_mark_answers: expected an array of at most 256 answers"},
      {R"({"name": "x", "boot": {"variable_ppi": "after-entry"}})",
       R"(b.json: boot.variable_ppi: expected "before-entry" or "never", got "after-entry")"},
      {R"({"name": "x", "silicon": {"iio_hook_calls": 0}})", "b.json: silicon.iio_hook_calls: expected an integer from 1 to 4"},
      {R"({"name": "x", "memory": {"aseg": 1}})", "b.json: memory.aseg: expected true or false"},
      {R"({"name": "x", "memory": {"aseg": true, "smram": {"base": "0xA0000", "size": "0x20000"}}})",
       "b.json: memory.aseg: the legacy SMRAM window 0xA0000 to 0xBFFFF overlaps SMRAM at 0xA0000"},
      {R"({"name": "x", "acpi": {"rsdp_revision": 1}})",
       "b.json: acpi.rsdp_revision: expected 0 (ACPI 1.0, 20 bytes) or 2 (ACPI 2.0 and later, 36 bytes)"},
      {R"({"name": "x", "acpi": {"rsdp_revision": 0}})",
       "b.json: acpi.xsdt: an ACPI 1.0 root pointer (rsdp_revision 0) has no XSDT address; expected false"},
      {R"({"name": "x", "acpi": {"above_4gib": true}})",
       "b.json: acpi.rsdt: the tables lie above 4 GiB (above_4gib), out of the RSDT's 32-bit reach; expected false"},
      {R"({"name": "x", "acpi": {"above_4gib": true, "rsdt": false, "xsdt": false}})",
       "b.json: acpi.xsdt: the tables lie above 4 GiB (above_4gib), where only the XSDT reaches them; expected true"},
      {R"({"name": "x", "pci": {"devices": [{"bdf": "01:00.0", "kind": "lan", "bar0": "0xC0000000", "bar0_type": "mem"}]}})",
       R"(b.json: pci.devices[0].bar0_type: expected "memory32" or "memory64" or "io", got "mem")"},
      {R"({"name": "x", "pci": {"devices": [{"bdf": "01:00.0", "kind": "lan", "bar0": "0x100000000"}]}})",
       "b.json: pci.devices[0].bar0: expected an integer from 0 to 4294967295"},
      {R"({"name": "x", "pci": {"devices": [{"bdf": "01:00.0", "kind": "lan", "bar0": "0x3010", "bar0_type": "io"}]}})",
       "b.json: pci.devices[0].bar0: expected a 32-port aligned I/O base"},
      {R"({"name": "x", "pci": {"devices": [{"bdf": "01:00.0", "kind": "lan", "bar0": "0x10000000000000", "bar0_type": "memory64"}]}})",
       "b.json: pci.devices[0].bar0: expected an integer from 0 to 4503599627370495"},
      {R"({"name": "x", "pci": {"ecam": [{"base": "0x10000000000000"}]}})",
       "b.json: pci.ecam[0].base: the window 0x10000000000000 reaches past the processors' 52-bit physical address space"},
      {R"({"name": "x", "pci": {"ecam": [{"base": "0xFFFFFFFFFFF00000"}]}})", "b.json: pci.ecam[0].base: the window"},
      {R"({"name": "x", "pci": {"root_buses": [1, 2, 1]}})", "b.json: pci.root_buses[2]: root bus 0x01 is listed twice"},
      {R"({"name": "x", "iio": {"sockets": [{"stack_bus": "0x17"}, {"present": false, "stack_bus": "0x17"}, {"stack_bus": "0x17"}]}})",
       "b.json: iio.sockets[2].stack_bus: bus 0x17 is already the stack bus of present socket 0"},
      {R"({"name": "x", "bmc": {"external": {"host": "localhost", "port": 9002}}})",
       "b.json: bmc.external.host: expected a numeric IPv4 or IPv6 address (names are not looked up)"},
      {R"({"name": "x", "bmc": {"external": {"host": "127.0.0.1"}}})", "b.json: bmc.external.port: missing"},
      {R"({"name": "x", "bmc": {"external": {"host": "::1", "port": 0}}})", "b.json: bmc.external.port: expected an integer from 1 to 65535"},
      {R"({"name": "x", "bmc": {"present": false, "external": {"host": "127.0.0.1", "port": 9002}}})",
       "b.json: bmc.external: a board without a BMC"},
      {R"({"name": "x", "boot": {"form_customization": "later"}})",
       R"(b.json: boot.form_customization: expected "before-entry" or "after-entry" or "never", got "later")"},
      {R"({"name": "x", "boot": {"boot_protocols": ["before-boot", "warm-boot"]}})",
       "b.json: boot.boot_protocols[1]: expected"},
      {R"({"name": "x", "boot": {"ready_to_boot_signals": 17}})",
       "b.json: boot.ready_to_boot_signals: expected an integer from 0 to 16"},
      {R"({"name": "x", "boot": {"smm_driver": "later"}})",
       R"(b.json: boot.smm_driver: expected "before-legacy-bios-ext" or "after-legacy-bios-ext" or "never", got "later")"},
      {R"({"name": "x", "memory": {"socket": 2}})", "b.json: memory.socket: unknown field"},
      {R"({"name": "x", "memory": {"sockets": 5}})", "b.json: memory.sockets: expected an integer from 1 to 4"},
      {R"({"name": "x", "memory": {"dimm_gib": "16 GiB"}})", "b.json: memory.dimm_gib: expected"},
      {R"({"name": "x", "memory": {"sockets": 4, "channels": 8, "slots": 8, "dimm_gib": 65536}})",
       "b.json: memory.dimm_gib: the memory map reaches past the processors' 52-bit physical address space"},
      {R"({"name": "x", "memory": {"tolm": "0x80000001"}})", "b.json: memory.tolm: expected a multiple of 1 MiB"},
      {R"({"name": "x", "memory": {"channel_granularity": 384}})",
       "b.json: memory.channel_granularity: expected a power of two from 64 bytes to 1 GiB"},
      {R"({"name": "x", "memory": {"dimm_gib": 1, "channel_granularity": "0x80000000"}})",
       "b.json: memory.channel_granularity: expected an integer from 64 to 1073741824"},
      {R"({"name": "x", "memory": {"absent": ["P3-DIMMA1"]}})",
       "b.json: memory.absent[0]: got \"P3-DIMMA1\", which names no slot of this board; expected a label such as "
       "P1-DIMMA1, socket P1 to P2, slot 1 to 2"},
      {R"({"name": "x", "memory": {"absent": ["P1-DIMMA1", "P1-DIMMA1"]}})", "b.json: memory.absent[1]: P1-DIMMA1 is given twice"},
      {R"({"name": "x", "memory": {"controllers": 3, "absent": ["P1-DIMMA1"]}})",
       "b.json: memory.absent[0]: \"P1-DIMMA1\" is printed beside 2 slots of this board"},
      {R"({"name": "x", "memory": {"absent": ["P1-DIMMF2", "P1-DIMMA1"]}})",
       "b.json: memory.absent[1]: P1-DIMMA1 holds part of base memory below 640 KiB, where the EBDA lies; expected that "
       "memory on fitted DIMMs"},
      {R"({"name": "x", "memory": {"channel_granularity": 1073741824, "absent": ["P1-DIMMB1"]}})",
       "b.json: memory.absent[0]: P1-DIMMB1 holds part of SMRAM"},
      {R"({"name": "x", "memory": {"smram": {"base": "0x7F000000"}}})", "b.json: memory.smram: expected both `base` and `size`"},
      {R"({"name": "x", "memory": {"smram": {"base": "0x7F000800", "size": "0x100000"}}})",
       "b.json: memory.smram.base: expected a multiple of 4 KiB"},
      {R"({"name": "x", "memory": {"smram": {"base": "0x90000", "size": "0x20000"}}})",
       "b.json: memory.smram: SMRAM at 0x90000 overlaps conventional memory below 0xA0000"},
      {R"({"name": "x", "memory": {"smram": {"base": "0x7F800000", "size": "0x1000000"}}})",
       "b.json: memory.smram: SMRAM ends at 0x80800000, above tolm 0x80000000"},
      {R"({"name": "x", "memory": {"sockets": 1, "controllers": 1, "channels": 1, "slots": 1, "dimm_gib": 1}})",
       "b.json: memory.tolm: SMRAM ends at 0x80000000, beyond the installed memory"},
      {R"({"name": "x", "memory": {"tolm": "0x90000000"}})",
       "b.json: pci.ecam[0].base: the ECAM window 0x80000000 to 0x8FFFFFFF overlaps DRAM (below tolm 0x90000000); "
       "expected it in the MMIO hole from tolm to 4 GiB or above the top of memory"},
      {R"({"name": "x", "pci": {"devices": [{"bdf": "00:05.5", "kind": "vmd", "bar": "0x100000000"}]}})",
       "b.json: pci.devices[0].bar: the VMD window 0x100000000 to 0x101FFFFFF overlaps DRAM (from 4 GiB to the top of "
       "memory 0x6080000000)"},
      {R"({"name": "x", "memory": {"sockets": 1, "controllers": 1, "channels": 1, "slots": 1, "dimm_gib": 2,
           "tolm": "0x40000000", "smram": {"base": "0x100000", "size": "0x100000"}},
           "pci": {"devices": [{"bdf": "00:05.5", "kind": "vmd", "bar": "0x100000000"}]}})",
       "b.json: pci.devices[0].bar: the VMD window 0x100000000 to 0x101FFFFFF overlaps DRAM (from 4 GiB to the top of "
       "memory 0x140000000)"},
      {R"({"name": "x", "boot": {"legacy_bios_ext": "soon"}})", "b.json: boot.legacy_bios_ext: expected"},
      {R"({"name": "x", "ebda": {"segment": "0x9FC0", "size_kib": 2}})",
       "b.json: ebda.size_kib: the EBDA at segment 0x9FC0 with 2 KiB ends at 0xA0400; expected it to end at the top of "
       "base memory, 0xA0000"},
      {R"({"name": "x", "ebda": {"segment": "0x9F80", "size_kib": 1}})", "b.json: ebda.size_kib: the EBDA at segment 0x9F80"},
      {R"({"name": "x", "ebda": {"segment": "0x9FB8", "size_kib": 1}})",
       "b.json: ebda.segment: the EBDA at segment 0x9FB8 does not start on a whole KiB"},
      {R"({"name": "x", "ebda": {"size_kib": 0}})", "b.json: ebda.size_kib: expected an integer from 1 to 255"},
      {R"({"name": "x", "timing": {"config_access_ns": 5}})", "b.json: timing.config_access_ns: unknown field"},
      {R"({"name": "x", "timing": {"mmio_access_ns": "fast"}})", "b.json: timing.mmio_access_ns: expected"},
      {R"({"name": "x", "timing": {"bmc_message_us": 1000001}})", "b.json: timing.bmc_message_us: expected an integer from 0 to 1000000"},
      {R"({"name": "x", "ebda": {"segment": "0x9000", "size_kib": 64, "lowest_segment": "0x9800"}})",
       "b.json: ebda.lowest_segment: expected a segment at or below the EBDA's own segment"},
      {R"({"name": "x", "pci": {"devices": [{"bdf": "00:1c.0", "kind": "root-port"}, {"bdf": "0000:00:1c.0", "kind": "endpoint"}]}})",
       "b.json: pci.devices[1].bdf: duplicate PCI address 0000:00:1c.0"},
      {R"({"name": "x", "pci": {"devices": [{"bdf": "00:1c", "kind": "root-port"}]}})",
       "b.json: pci.devices[0].bdf: expected a PCI address"},
      {R"({"name": "x", "pci": {"devices": [{"bdf": "00:02.0", "kind": "endpoint", "slot": {}}]}})",
       "b.json: pci.devices[0].slot: only root ports and switch downstream ports have this field"},
      {R"({"name": "x", "pci": {"devices": [{"bdf": "00:1c.0", "kind": "root-port", "slot": {"presence": "yes"}}]}})",
       "b.json: pci.devices[0].slot.presence: expected true or false"},
      {R"({"name": "x", "pci": {"devices": [{"bdf": "00:1c.0", "kind": "root-port", "slot": {"power": "half"}}]}})",
       R"(b.json: pci.devices[0].slot.power: expected "on" or "off")"},
      {R"({"name": "x", "pci": {"devices": [{"bdf": "0001:00:1c.0", "kind": "root-port"}]}})",
       "b.json: pci.devices[0].bdf: 0001:00:1c.0 lies outside every configuration window"},
      {R"({"name": "x", "pci": {"ecam": [{"segment": 1, "base": "0x90000000"}]}})",
       "b.json: pci.ecam: segment 0 needs a configuration window"},
      {R"({"name": "x", "pci": {"devices": [{"bdf": "01:00.0", "kind": "lan", "functions": 2, "bar0": "0xC0000000", "macs": ["02:00:5E:10:00:00"]}]}})",
       "b.json: pci.devices[0].macs: expected one MAC address per function (2)"},
      {R"({"name": "x", "pci": {"devices": [{"bdf": "01:00.0", "kind": "lan", "bar0": "0xC0100000"}]}})",
       "b.json: pci.devices[0].bar0: expected a 2 MiB aligned base"},
      {R"({"name": "x", "pci": {"devices": [{"bdf": "85:05.5", "kind": "vmd", "bar": "0xE0000000", "devices": [{"bdf": "0000:00:00.0", "kind": "root-port"}]}]}})",
       R"(b.json: pci.devices[0].devices[0].bdf: expected a PCI address "BB:DD.F")"},
      {R"({"name": "x", "pci": {"devices": [{"bdf": "85:05.5", "kind": "vmd", "bar": "0xE0100000"}]}})",
       "b.json: pci.devices[0].bar: expected a base aligned to the window's 32 MiB"},
      {R"({"name": "x", "pci": {"devices": [{"bdf": "00:1c.0", "kind": "root-port", "config": {"0xFFE": "01 02 03"}}]}})",
       "b.json: pci.devices[0].config.0xFFE: the bytes run past the 4 KiB configuration space"},
      {R"({"name": "x", "pch": {}, "pci": {"devices": [{"bdf": "00:1f.0", "kind": "endpoint"}]}})",
       "b.json: pci.devices[0].bdf: 00:1f.0 is the LPC bridge that `pch` describes"},
      {R"({"name": "x", "pci": {"devices": [{"bdf": "02:00.0", "kind": "endpoint"}]}})",
       "b.json: pci.devices[0].bdf: 0000:02:00.0: bus 0x02 is not a root bus"},
      {R"({"name": "x", "pci": {"devices": [{"bdf": "00:1c.0", "kind": "root-port", "secondary": 1},
                                            {"bdf": "01:02.0", "kind": "endpoint"}]}})",
       "b.json: pci.devices[1].bdf: 0000:01:02.0: directly below the root or downstream port 0000:00:1c.0 only device 0"},
      {R"({"name": "x", "pci": {"devices": [{"bdf": "00:1c.0", "kind": "root-port", "secondary": 0}]}})",
       "b.json: pci.devices[0].secondary: 0000:00:1c.0: expected a secondary bus above the bridge's own bus 0x00"},
      {R"({"name": "x", "pci": {"devices": [{"bdf": "00:1c.0", "kind": "root-port", "secondary": 4, "subordinate": 3}]}})",
       "b.json: pci.devices[0].subordinate: 0000:00:1c.0: expected a subordinate bus at or above the secondary bus 0x04"},
      {R"({"name": "x", "pci": {"devices": [{"bdf": "00:1c.0", "kind": "root-port", "secondary": 1, "subordinate": 3},
                                            {"bdf": "00:1d.0", "kind": "root-port", "secondary": 3}]}})",
       "b.json: pci.devices[1].secondary: 0000:00:1d.0: its bus range 0x03-0x03 overlaps the range 0x01-0x03 of 0000:00:1c.0"},
      {R"({"name": "x", "pci": {"devices": [{"bdf": "00:1c.0", "kind": "root-port", "secondary": 1, "subordinate": 2},
                                            {"bdf": "01:00.0", "kind": "switch-upstream", "secondary": 2, "subordinate": 5}]}})",
       "b.json: pci.devices[1].subordinate: 0000:01:00.0: its bus range 0x02-0x05 lies outside the range 0x01-0x02"},
      {R"({"name": "x", "iio": {"sockets": [{"stack_bus": "0x17"}]},
           "pci": {"devices": [{"bdf": "00:1c.0", "kind": "root-port", "secondary": 1, "subordinate": "0x20"}]}})",
       "b.json: pci.devices[0].secondary: 0000:00:1c.0: its bus range 0x01-0x20 covers root bus 0x17"},
      {R"({"name": "x", "pci": {"devices": [{"bdf": "00:1c.0", "kind": "root-port", "link_up": true}]}})",
       "b.json: pci.devices[0].link_up: expected false"},
      {R"({"name": "x", "pci": {"devices": [{"bdf": "00:1c.0", "kind": "root-port", "bridge_control": "0x1003"}]}})",
       "b.json: pci.devices[0].bridge_control: bits 0x1000 are reserved or hardwired to 0 on a PCI Express port"},
      {R"({"name": "x", "pci": {"root_buses": [256]}})", "b.json: pci.root_buses[0]: expected an integer from 0 to 255"},
      {R"({"name": "x", "pci": {"devices": [{"bdf": "00:1c.0", "kind": "root-port", "secondary": 1},
                                            {"bdf": "00:1d.0", "kind": "root-port", "secondary": 2, "config": {"0x19": "01"}}]}})",
       "b.json: pci.devices[1].config: 0000:00:1d.0: its bus range 0x01-0x02 overlaps"},
      {R"({"name": "x", "pci": {"devices": [{"bdf": "00:1c.0", "kind": "root-port", "secondary": 1},
                                            {"bdf": "01:00.0", "kind": "switch-upstream", "secondary": 2, "link_up": false}]}})",
       "b.json: pci.devices[1].link_up: only root ports and switch downstream ports have this field"},
      {R"({"name": "x", "pci": {"root_buses": ["0x85"], "devices": [{"bdf": "85:05.5", "kind": "vmd", "bar": "0xE0000000",
           "devices": [{"bdf": "00:00.0", "kind": "root-port", "secondary": 40}]}]}})",
       "b.json: pci.devices[0].devices[0].subordinate: 0000:00:00.0: its bus range 0x28-0x28 runs past bus 0x1F"},
      {R"({"name": "x", "ebda": {"lowest_segment": "0x40"}})", "b.json: ebda.lowest_segment: expected an integer from 80"},
      {R"({"name": "x", "iio": {"sockets": [{"present": true}]}})", "b.json: iio.sockets[0].stack_bus: missing"},
      {"[1, 2]", "b.json: expected a JSON object describing the board"},
      {"{\"name\": \"x\",\n  \"setup\": }", "b.json: line 2, column 12: not valid JSON"},
  };
  for (const Case& test : cases) {
    try {
      ParseBoardText(test.text, "b.json");
      ADD_FAILURE() << "accepted: " << test.text;
    } catch (const BoardError& error) {
      EXPECT_THAT(error.what(), HasSubstr(test.message)) << test.text;
    }
  }
}

// A key of megabytes, plain letters or not, is named by its start, not echoed whole.
TEST(BoardParser, AnUnknownKeyOfMegabytesIsShownCut) {
  for (const std::string& key : {std::string(15 << 20, 'k'), std::string(1 << 20, 'k') + " "}) {
    try {
      ParseBoardText(R"({"name": "x", ")" + key + R"(": 1})", "b.json");
      ADD_FAILURE() << "accepted";
    } catch (const BoardError& error) {
      const std::string message = error.what();
      EXPECT_LT(message.size(), 200u) << message.substr(0, 200);
      EXPECT_THAT(message, HasSubstr(R"(b.json: "kkkkkkkkkkkk)"));
      EXPECT_THAT(message, HasSubstr(R"(...: unknown field; expected one of)"));
    }
  }
}

// Some conflicts surface only when the machine is built, after parsing has succeeded. This checks
// that such an error still names the source and the JSON field, `pci.devices[0].bar0`, and not
// just the two address ranges that collide.
TEST(BoardParser, BoardThatCannotBeBuiltNamesTheField) {
  // Parsed outside the try block, so a refusal at this stage fails the test instead of passing for
  // the expected build error. Bus 1 is listed as a root bus because the parser refuses a device on
  // a bus that is neither a root bus nor behind a bridge. The base 0x80000000 meets the 2 MiB
  // alignment rule for a LAN device, yet it is also where the default ECAM window of segment 0
  // starts.
  const BoardDescription board = ParseBoardText(R"({"name": "x", "pci": {"root_buses": [1], "devices": [
    {"bdf": "01:00.0", "kind": "lan", "bar0": "0x80000000"}]}})", "b.json");
  Machine machine;
  try {
    // Receives only the machine and the parsed board, so the "b.json" in the expected message has
    // to travel inside the board description.
    ConfigureMachine(machine, board);
    ADD_FAILURE() << "a LAN window on top of the ECAM window was accepted";
  } catch (const BoardError& error) {
    // The match ends at "expected", which leaves the advice after it free to change without
    // touching this test.
    EXPECT_THAT(error.what(), HasSubstr("b.json: pci.devices[0].bar0: LAN 0000:01:00.0 registers at 0x80000000 overlaps ECAM window of segment 0; expected"));
  }
}

// Checks a limit on the layout of a root port's extended capabilities: they must not reach past
// 0x18C, where the port has a register of its own. As with the window conflict above, the board
// parses and the error comes from ConfigureMachine.
TEST(BoardParser, RootPortWhoseCapabilitiesCoverItsErrorControlRegisterIsRefused) {
  // PCI Express extended capabilities start at 0x100, which leaves 0x8C (140) bytes before 0x18C.
  // The extra capability takes 128 of them, and the 12 that remain are too few for the port's AER
  // capability, whichever of the two comes first.
  const BoardDescription board = ParseBoardText(R"({"name": "x", "pci": {"devices": [
    {"bdf": "00:1c.0", "kind": "root-port", "extra_capabilities": [{"extended_id": 11, "size": 128}]}]}})", "b.json");
  Machine machine;
  try {
    // The call expected to throw. Parsing happened outside the try block, so an error caught here
    // can come only from building the machine.
    ConfigureMachine(machine, board);
    ADD_FAILURE() << "AER over 0x18C was accepted";
  } catch (const BoardError& error) {
    // The message names the device and not a single field, because the overrun comes from the sum
    // of its capabilities and not from one wrong value.
    EXPECT_THAT(error.what(), HasSubstr("b.json: pci.devices[0]: the root port's extended capabilities reach past 0x18C"));
  }
}

// Round trip through a capture: builds a bridge, writes it as an lspci dump, loads it through
// `lspci_dump`, and reads it back through the ECAM window. The bridge's bus numbers are not set
// here, and such a captured port must be accepted, although a board that writes `"secondary": 0`
// for a root port is refused in the error table above.
TEST(BoardParser, CapturedBridgeLeftUnconfiguredRoutesNothing) {
  // Inside namespace sim, the unqualified `testing` is the simulator's own namespace. GoogleTest's
  // names need the leading `::`, as in `::testing::ElementsAre` above.
  const testing::TempDir folder("capture");
  PciFunction bridge;
  // Marks the function as having a bridge header. Without it the dump would describe an ordinary
  // device, and the handling of bridge bus ranges would not be exercised.
  bridge.Set(PCI_HEADER_TYPE_OFFSET, 1, PCI_HEADER_TYPE_BRIDGE);
  // A 4-byte write at the vendor ID offset also fills the device ID behind it: the low half,
  // 0x8086, is the vendor and the high half, 0x2030, the device.
  bridge.Set(PCI_VENDOR_ID_OFFSET, 4, 0x20308086);
  // The stream is a temporary that is destroyed at the end of this statement, which flushes and
  // closes the file. The dump is therefore complete on disk before the parser opens it. The
  // address reads segment 0, bus 0, device 0x1D, function 0.
  std::ofstream(folder.path() / "unused-port.lspci") << FormatLspciFunction({0, 0, 0x1D, 0}, bridge.Bytes());
  const BoardDescription board =
      ParseBoardText(R"({"name": "x", "pci": {"lspci_dump": "unused-port.lspci"}})", "b.json", folder.path());
  testing::CheckedMachine checked;
  // Must come before the read below, because it places the captured function and the ECAM window
  // in the machine. It also has to succeed without a BoardError, which is half of what this test
  // checks.
  ConfigureMachine(checked.machine(), board);
  // In ECAM each function has 4 KiB and each device 8 functions, so a device number is shifted
  // left by 15. Device 0x1D on bus 0 gives 0x80000000 + 0xE8000 = 0x800E8000, and offset 0 there
  // holds the vendor and device IDs. Reading back the value set above shows that the port itself
  // still answers, even though it forwards no buses.
  EXPECT_EQ(checked.machine().Memory().Read(0x80000000 + (0x1D << 15), 4), 0x20308086u);
}

// Covers the case where the board file itself cannot be opened, so there is no JSON field to
// blame. The message begins with the path, followed by the system's reason.
TEST(BoardParser, UnreadableFileIsNamed) {
  try {
    // Loads from disk, unlike ParseBoardText, which is handed the text. The path is absolute, so
    // the result does not depend on the directory the test is started from.
    LoadBoardFile("/nonexistent/board.json");
    ADD_FAILURE() << "a missing file was accepted";
  } catch (const BoardError& error) {
    // The end of the message is the operating system's text for a missing file, so this check
    // relies on a POSIX host that reports errors in English.
    EXPECT_THAT(error.what(), HasSubstr("/nonexistent/board.json: cannot read the file: No such file or directory"));
  }
}

}  // namespace
}  // namespace sim
