// Every kind of bad input a user can give boardsim is refused with exit status 2, the file, the
// field and what was expected, and nothing printed or written: no crash, no hang.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

using ::testing::HasSubstr;
using sim::testing::CommandOutcome;

CommandOutcome Boardsim(const std::string& arguments) {
  return sim::testing::RunCommand(std::string(BOARDSIM_PATH) + " " + arguments);
}

// An lspci -xxxx capture of one function: 4096 bytes, with `patch` written over them.
std::string Capture(const std::vector<std::pair<size_t, std::vector<uint8_t>>>& patch, size_t lines = 256) {
  std::vector<uint8_t> bytes(4096, 0);
  bytes[0] = 0x86;
  bytes[1] = 0x80;
  for (const auto& [offset, values] : patch) std::copy(values.begin(), values.end(), bytes.begin() + offset);
  std::string text = "00:1c.0 PCI bridge: Intel Corporation Device\n";
  char line[80];
  for (size_t row = 0; row < lines; ++row) {
    int used = std::snprintf(line, sizeof line, "%02zx:", row * 16);
    for (size_t index = 0; index < 16; ++index) used += std::snprintf(line + used, sizeof line - used, " %02x", bytes[row * 16 + index]);
    text += std::string(line) + "\n";
  }
  return text + "\n";
}

class BadInput : public ::testing::Test {
 protected:
  BadInput() : folder_("boardsim-bad-input") {}

  std::string Write(const std::string& name, const std::string& contents) {
    std::ofstream(folder_.path() / name, std::ios::binary) << contents;
    return (folder_.path() / name).string();
  }
  std::string Board(const std::string& name, const std::string& json) { return Write(name, json); }
  std::string With(const std::string& name) const { return (folder_.path() / name).string(); }

  sim::testing::TempDir folder_;
};

TEST_F(BadInput, EachKindIsRefusedNamingTheFieldWithNothingWritten) {
  const std::string export_dir = With("exports");
  ::mkfifo(With("fifo.json").c_str(), 0600);
  std::filesystem::create_directories(With("a-directory.lspci"));
  std::filesystem::create_directories(With("exports-blocked/report.json"));
  Write("a-file-not-a-directory", "");
  const std::string deep = "{\"name\": \"a\", \"description\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
  struct Case {
    const char* kind;
    std::string arguments;
    std::string message;
  };
  const Case cases[] = {
      {"a number no double holds", "validate " + Board("huge.json", R"({"name": "a", "description": 1e400})"),
       "huge.json: description: number overflow"},
      {"nesting that would exhaust the stack", "validate " + Board("deep.json", deep), "nested deeper than 32 levels"},
      {"an endless device as the board", "validate /dev/zero", "/dev/zero: expected a regular file"},
      {"a FIFO as the board", "validate " + With("fifo.json"), "fifo.json: expected a regular file"},
      {"an endless device as the capture",
       "validate " + Board("zero-dump.json", R"({"name": "a", "pci": {"lspci_dump": "/dev/zero"}})"),
       "pci.lspci_dump: /dev/zero: expected a regular file"},
      {"an empty capture",
       "validate " + Board("empty-dump.json", R"({"name": "a", "pci": {"lspci_dump": ")" + Write("empty.lspci", "") + R"("}})"),
       "pci.lspci_dump: " + With("empty.lspci") + ": no functions"},
      {"a directory as the capture",
       "validate " + Board("dir-dump.json", R"({"name": "a", "pci": {"lspci_dump": "a-directory.lspci"}})"),
       "pci.lspci_dump: " + With("a-directory.lspci") + ": expected a file, got a directory"},
      {"a capture that is missing",
       "validate " + Board("missing-dump.json", R"({"name": "a", "pci": {"lspci_dump": "nowhere.lspci"}})"),
       "pci.lspci_dump: " + With("nowhere.lspci") + ": cannot read the file"},
      {"a capture cut after its header line",
       "validate " + Board("cut-dump.json", R"({"name": "a", "pci": {"lspci_dump": ")" +
                                                Write("cut.lspci", "00:1c.0 PCI bridge\n") + R"("}})"),
       "line 1: 0000:00:1c.0 has 0 bytes; expected 256 or 4096"},
      {"a capture of an absent function",
       "validate " + Board("absent-dump.json", R"({"name": "a", "pci": {"lspci_dump": ")" +
                                                   Write("absent.lspci", Capture({{0, {0xFF, 0xFF, 0xFF, 0xFF}}})) + R"("}})"),
       "line 1: 0000:00:1c.0 reads vendor 0xffff, as an absent function does"},
      {"a capture cut in the middle",
       "validate " + Board("mid-dump.json", R"({"name": "a", "pci": {"lspci_dump": ")" +
                                                Write("mid.lspci", Capture({}, 40)) + R"("}})"),
       "has 640 bytes; expected 256 or 4096"},
      {"an extended capability at the top of 4 KiB",
       "validate " + Board("top-dump.json", R"({"name": "a", "pci": {"lspci_dump": ")" +
                                                Write("top.lspci", Capture({{0x100, {0x0B, 0x00, 0x81, 0xFF}},
                                                                            {0xFF8, {0x01, 0x00, 0x01, 0x00}}})) +
                                                R"("}})"),
       "pci.lspci_dump: 0000:00:1c.0 (line 1): a register at 0x1000 of 4 bytes runs past the function's 4 KiB"},
      {"a key given twice", "validate " + Board("twice.json", R"({"name": "a", "bmc": {"present": true, "present": false}})"),
       "twice.json: bmc.present: given a second time in the same object"},
      {"one number spelt two ways as keys",
       "validate " + Board("spellings.json", R"({"name": "a", "setup": {"bytes": {"17": 1, "0x11": 2}}})"),
       "setup.bytes.17: byte 17 is given twice"},
      {"a file one byte past the size limit", "validate " + Board("past-limit.json", "{\"name\": \"a\"}" + std::string((16 << 20) - 12, ' ')),
       "past-limit.json: the file is larger than 16 MiB"},
      {"a NUL byte", "validate " + Board("nul.json", std::string("{\"name\": \"a\"}\0{\"pci\": 1}", 25)),
       "nul.json: a NUL byte at offset 13; expected text"},
      {"a signed PCI address", "validate " + Board("signed.json", R"({"name": "a", "pci": {"devices": [{"bdf": "-1:00.0", "kind": "endpoint"}]}})"),
       "pci.devices[0].bdf: expected a PCI address"},
      {"a PCI address with a blank", "validate " + Board("blank.json", R"({"name": "a", "pci": {"devices": [{"bdf": " 0:1c.0", "kind": "endpoint"}]}})"),
       "pci.devices[0].bdf: expected a PCI address"},
      {"a bridge whose subordinate is below its secondary",
       "validate " + Board("range.json", R"({"name": "a", "pci": {"devices": [{"bdf": "00:1c.0", "kind": "root-port", "secondary": 3, "subordinate": 2}]}})"),
       "pci.devices[0].subordinate: 0000:00:1c.0: expected a subordinate bus at or above the secondary bus 0x03"},
      {"an EBDA that may grow over the BIOS data area",
       "validate " + Board("ivt.json", R"({"name": "a", "ebda": {"lowest_segment": 0}})"),
       "ebda.lowest_segment: expected an integer from 80"},
      {"capabilities that do not fit",
       "validate " + Board("caps.json", R"({"name": "a", "pci": {"devices": [{"bdf": "00:1c.0", "kind": "root-port",
           "extra_capabilities": [{"id": 1, "size": 64}, {"id": 2, "size": 64}, {"id": 3, "size": 64}]}]}})"),
       "caps.json: pci.devices[0].extra_capabilities: the capabilities run past the first 256 bytes"},
      {"a VMD window over another window",
       "validate " + Board("vmd.json", R"({"name": "a", "pci": {"devices": [{"bdf": "00:05.5", "kind": "vmd", "bar": "0x80000000"}]}})"),
       "pci.devices[0].bar: VMD 0000:00:05.5 configuration window at 0x80000000 overlaps ECAM window of segment 0"},
      {"an empty key", "validate " + Board("empty-key.json", R"({"name": "a", "": 1})"), R"(empty-key.json: "": unknown field)"},
      {"control characters in a key", "validate " + Board("control.json", "{\"name\": \"a\", \"tokens\": {\"1\\n2\\u0007\": 1}}"),
       R"(tokens."1\n2\u0007": expected a key that is a number)"},
      {"a value echoed with characters beyond ASCII",
       "validate " + Board("utf8.json", "{\"name\": \"a\", \"bmc\": {\"present\": \"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\"}}"),
       R"(bmc.present: expected true or false, got "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9...)"},
      {"an export directory that is a file", "boot --export " + With("a-file-not-a-directory"),
       "a-file-not-a-directory as the export directory"},
      {"something in the way of an export", "boot --export " + With("exports-blocked"),
       "exports-blocked/report.json is in the way: expected a regular file or nothing there"},
      {"a VMD window over DRAM and SMRAM",
       "validate " + Board("smram.json", R"({"name": "a", "pci": {"devices": [{"bdf": "00:05.5", "kind": "vmd", "bar": "0x7E000000"}]}})"),
       "smram.json: pci.devices[0].bar: the VMD window 0x7E000000 to 0x7FFFFFFF overlaps DRAM (below tolm 0x80000000)"},
      {"a DIMM label that is a number", "locate --board " + Board("label.json", R"({"name": "a", "memory": {"absent": [7]}})") + " 0x10",
       "label.json: memory.absent[0]: expected a string"},
      {"an address that is not a number", "locate 0x100 0x10z", "locate: \"0x10z\" is not an address"},
      {"an unknown option", "--bogus", "unknown option --bogus; expected a subcommand"},
      {"a report nested too deep to compare",
       "diff " + Board("deep-report.json", std::string(2000, '[') + std::string(2000, ']')) + " default",
       "deep-report.json: nested deeper than 1024 levels"},
      {"a report whose members have other types",
       "diff " + Board("odd-report.json", R"({"halt": null, "steps": [], "simulator_errors": [], "pci": {"changes": [{"bdf": 5, "offset": 4}]}})") +
           " default",
       "odd-report.json: pci.changes[0].bdf: expected the function as text"},
      {"a report whose register value is text, compared into a page",
       "diff " + Board("odd-change.json", R"({"halt": null, "steps": [], "simulator_errors": [], "pci": {"changes": [{"bdf": "0000:00:1c.0",
           "offset": 4, "before": 1, "after": "x", "register": "command"}]}})") + " default --html " + With("odd-diff.html"),
       "odd-change.json: pci.changes[0].after: expected a number of 0 or more"},
      {"a box type that has no name", "csr --socket 0 --box BOX_NOPE --instance 0 --block 0 --offset 0",
       "csr: --box \"BOX_NOPE\": expected a number 0 to 255 or a box type name"},
      {"a CSR offset beyond the function", "csr --socket 0 --box 4 --instance 0 --block 0 --offset 0x1000", "--offset"},
      {"an empty CSR socket", "csr --socket '' --box 4 --instance 0 --block 0 --offset 0",
       "--socket: expected a number, got an empty value"},
      {"an empty CSR instance", "csr --socket 0 --box 4 --instance '' --block 0 --offset 0",
       "--instance: expected a number, got an empty value"},
      {"an empty CSR block", "csr --socket 0 --box 4 --instance 0 --block '' --offset 0",
       "--block: expected a number, got an empty value"},
      {"a CSR on a board without host data",
       "csr --board " + Board("no-host.json", R"({"name": "a", "silicon": {"host_data": null}})") +
           " --socket 0 --box 4 --instance 0 --block 0 --offset 0",
       "no-host.json: silicon.host_data: null, but a CSR is translated through the host data record"},
      {"an unknown subcommand", "frob", "unknown subcommand frob; expected a subcommand"},
      {"an option without its value", "boot --board", "--board"},
      {"a control character in a file name", "validate '" + With("no\nsuch.json") + "'", R"(no\x0Asuch.json: cannot read)"},
      {"a NUL inside the capture's name",
       "validate " + Board("nul-name.json", R"({"name": "a", "pci": {"lspci_dump": "c.lspci\u0000junk"}})"),
       "pci.lspci_dump: expected a file name of printable ASCII characters"},
      {"a MAC address with a colon too many",
       "validate " + Board("mac.json", R"({"name": "a", "pci": {"root_buses": [1], "devices": [{"bdf": "01:00.0", "kind": "lan",
           "bar0": "0xC0000000", "macs": ["02:00:00:00:00:01:"]}]}})"),
       "pci.devices[0].macs[0]: expected a MAC address"},
      {"a slot on a port without the PCI Express capability",
       "validate " + Board("no-pcie.json", R"({"name": "a", "pci": {"devices": [{"bdf": "00:1c.0", "kind": "root-port",
           "pcie": false, "slot": {"presence": true}}]}})"),
       "pci.devices[0].slot: needs the PCI Express capability"},
      {"a page into a folder that does not exist", "boot --html " + With("nowhere/report.html"),
       "nowhere/report.html: its folder " + With("nowhere") + " does not exist"},
      {"a trace where a directory stands", "boot --timeline " + With("a-directory.lspci"),
       "a-directory.lspci is in the way: expected a regular file or nothing there"},
      {"a side-by-side page into a folder that does not exist", "diff default default --html " + With("nowhere/diff.html"),
       "does not exist"},
      {"a page over an export it would stand beside", "boot --export " + With("fresh-exports") + " --html " + With("fresh-exports/report.json"),
       "fresh-exports/report.json is one of the exports in " + With("fresh-exports")},
      {"a page over an export named with a trailing separator",
       "boot --export " + With("slash-exports") + "/ --html " + With("slash-exports/report.json"), "is one of the exports in"},
      {"a page into the export's ACPI folder", "boot --export " + With("acpi-exports") + " --html " + With("acpi-exports/acpi/FACP.dat"),
       "is one of the exports in"},
      {"a trace over the board it boots", "boot --board " + Board("overwritten.json", R"({"name": "a"})") + " --timeline " + With("overwritten.json"),
       "overwritten.json is a file this run reads"},
      {"a page and a trace in one file", "boot --html " + With("both") + " --timeline " + With("./both"), "--html and --timeline both name"},
      {"a side-by-side page over a board it compares",
       "diff default " + Board("compared.json", R"({"name": "a"})") + " --html " + With("compared.json"), "compared.json is a file this run reads"},
      {"a root bus past the configuration window",
       "validate " + Board("window.json", R"({"name": "a", "pci": {"ecam": [{"base": "0x80000000", "buses": 128}], "root_buses": [200]}})"),
       "pci.ecam: root bus 0xC8"},
  };
  for (const Case& test : cases) {
    const CommandOutcome run = Boardsim(test.arguments);
    EXPECT_EQ(run.exit_code, 2) << test.kind << ": " << run.err;
    EXPECT_THAT(run.err, HasSubstr(test.message)) << test.kind;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << test.kind << ": one line, no forged ones";
    EXPECT_TRUE(run.out.empty()) << test.kind << ": nothing printed";
  }
  EXPECT_TRUE(std::filesystem::is_empty(With("exports-blocked/report.json"))) << "nothing written";
  EXPECT_FALSE(std::filesystem::exists(export_dir));
  EXPECT_FALSE(std::filesystem::exists(With("fresh-exports"))) << "refused before the export directory is made";
  EXPECT_FALSE(std::filesystem::exists(With("slash-exports")));
  EXPECT_FALSE(std::filesystem::exists(With("odd-diff.html"))) << "no page from reports the comparison cannot read";
  EXPECT_FALSE(std::filesystem::exists(With("acpi-exports")));
  EXPECT_EQ(sim::testing::ReadTextFile(With("overwritten.json")), R"({"name": "a"})");
}

// No output takes the place of a file the run reads: the board's captures as well as the board.
TEST_F(BadInput, NoOutputReplacesAFileTheRunReads) {
  std::filesystem::create_directories(With("d"));
  const std::string capture = Capture({});
  Write("d/pci.lspci", capture);
  const std::string board_text = R"({"name": "captured", "pci": {"lspci_dump": "pci.lspci"}})";
  const std::string board = Write("d/board.json", board_text);
  Write("d/timeline.json", board_text);
  struct Case {
    std::string arguments;
    std::string message;
  };
  const Case cases[] = {
      {"boot --board " + board + " --html " + With("d/pci.lspci"), "d/pci.lspci is a file this run reads"},
      {"boot --board " + board + " --timeline " + With("d/pci.lspci"), "d/pci.lspci is a file this run reads"},
      {"locate --board " + board + " --html " + With("d/pci.lspci") + " 0x1000", "d/pci.lspci is a file this run reads"},
      {"boot --board " + board + " --export " + With("d"), "would replace " + With("d/pci.lspci") + ", a file this run reads"},
      {"boot --board " + With("d/timeline.json") + " --export " + With("d/."), "a file this run reads"},
  };
  for (const Case& test : cases) {
    const CommandOutcome run = Boardsim(test.arguments);
    EXPECT_EQ(run.exit_code, 2) << test.arguments << ": " << run.err;
    EXPECT_THAT(run.err, HasSubstr(test.message)) << test.arguments;
    EXPECT_TRUE(run.out.empty()) << test.arguments;
  }
  EXPECT_EQ(sim::testing::ReadTextFile(With("d/pci.lspci")), capture);
  EXPECT_EQ(sim::testing::ReadTextFile(With("d/board.json")), board_text);
  EXPECT_EQ(sim::testing::ReadTextFile(With("d/timeline.json")), board_text);
  EXPECT_FALSE(std::filesystem::exists(With("d/report.json"))) << "nothing exported";
}

// A board's name and description, and a path the user gave, reach the terminal escaped: no forged
// report line, no terminal escape sequence.
TEST_F(BadInput, ValuesFromOutsideArePrintedEscaped) {
  const std::string board = Board("forge.json", R"({"name": "a\nResult: boot completed\u001b[2J", "description": "b\r\u0007"})");
  const CommandOutcome boot = Boardsim("boot --board " + board);
  ASSERT_EQ(boot.exit_code, 0) << boot.err;
  EXPECT_THAT(boot.out, HasSubstr(R"(Board: a\x0AResult: boot completed\x1B[2J)" "\n"));
  EXPECT_THAT(boot.out, HasSubstr(R"(       b\x0D\x07)" "\n"));
  const CommandOutcome validate = Boardsim("validate " + board);
  EXPECT_THAT(validate.out, HasSubstr(R"(valid board description "a\x0AResult: boot completed\x1B[2J")"));
  Write("file\x1b", "");
  const CommandOutcome blocked = Boardsim("boot --export '" + With("file\x1b") + "'");
  EXPECT_EQ(blocked.exit_code, 2);
  EXPECT_THAT(blocked.err, HasSubstr(R"(file\x1B as the export directory)"));
  // Values a diff shows come from the reports; device names from the machine's PCI ID database.
  const std::string report = R"({"steps": [], "simulator_errors": [], "halt": {"module": "a\nResult: boot completed", "message": "m"},
                                 "smbios": {"deleted": [{"strings": ["\u001b[2J"]}]}})";
  const std::string other = R"({"steps": [], "simulator_errors": [], "halt": {"module": "b", "message": "\u0007"}, "smbios": {}})";
  const CommandOutcome diff = Boardsim("diff " + Write("a.report.json", report) + " " + Write("b.report.json", other));
  EXPECT_EQ(diff.exit_code, 1) << diff.err;
  EXPECT_THAT(diff.out, HasSubstr(R"(halt module: "a\x0AResult: boot completed" -> "b")"));
  EXPECT_THAT(diff.out, HasSubstr(R"(\u001b[2J)"));
  const std::string ids = Write("pci.ids", "8086  Intel\x1b[2J\x07 Corporation\n\ta190  Root Port\r\n");
  const CommandOutcome named = sim::testing::RunCommand("BOARDSIM_PCI_IDS=" + ids + " " + BOARDSIM_PATH + " boot");
  EXPECT_EQ(named.exit_code, 0) << named.err;
  EXPECT_THAT(named.out, HasSubstr(R"(Intel\x1B[2J\x07 Corporation)"));
  for (const CommandOutcome* run : {&boot, &validate, &blocked, &diff, &named}) {
    for (const char c : run->out + run->err) {
      EXPECT_TRUE(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)) << "raw control character " << int{c};
    }
  }
}

// An external BMC nobody listens for is the board's problem, found before anything boots, as the
// help says.
TEST_F(BadInput, AnUnreachableExternalBmcIsBadInputAsTheHelpSays) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(listener);  // the port was free a moment ago and nothing listens on it now
  const std::string board = Board("bmc.json", R"({"name": "far", "bmc": {"external": {"host": "127.0.0.1", "port": )" +
                                                  std::to_string(ntohs(address.sin_port)) + "}}}");
  const CommandOutcome run = Boardsim("boot --board " + board);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_THAT(run.err, HasSubstr("bmc.json: bmc.external: "));
  EXPECT_TRUE(run.out.empty());
  const CommandOutcome help = Boardsim("help bmc");
  EXPECT_THAT(help.out, HasSubstr("reached is bad input (exit 2, naming bmc.external, before anything boots)"));
}

// A report that never reached standard output is no result: a full disk or a closed descriptor
// fails the command, whatever it printed.
TEST_F(BadInput, OutputThatCannotBeWrittenFailsTheCommand) {
  const std::string board = Board("plain.json", R"({"name": "plain"})");
  for (const std::string& command : {std::string("boot --json"), std::string("batch --json ") + board,
                                     std::string("locate --json 0x1000"), std::string("show-default")}) {
    for (const char* redirect : {" > /dev/full", " >&-"}) {
      SCOPED_TRACE(command + redirect);
      const CommandOutcome run = Boardsim(command + redirect);
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_THAT(run.err, HasSubstr("boardsim: cannot write to standard output"));
    }
  }
}

// What an interrupted run left (its temporary files, under today's names and the older
// NAME.partial-PID ones) goes with the next run into the folder; a running process's stays. A
// name near the 255-byte limit still gets a temporary name; an empty one, or -, is refused.
TEST_F(BadInput, OutputNamesAndWhatInterruptedRunsLeft) {
  const std::string dead = sim::testing::RunCommand("sh -c 'echo $$'").out;
  const std::string pid = dead.substr(0, dead.find('\n'));
  const std::string alive = std::to_string(::getpid());
  std::filesystem::create_directories(With("out/acpi"));
  for (const std::string& name : {"out/.boardsim-" + pid + "-3.partial", "out/report.json.partial-" + pid,
                                  "out/acpi/.boardsim-" + pid + "-0.partial", "out/.boardsim-" + alive + "-1.partial",
                                  "page-folder/.boardsim-" + pid + "-7.partial"}) {
    std::filesystem::create_directories(std::filesystem::path(With(name)).parent_path());
    Write(name, "left behind");
  }
  ASSERT_EQ(Boardsim("boot --export " + With("out")).exit_code, 0);
  const std::string long_name = std::string(250, 'p') + ".html";
  ASSERT_EQ(Boardsim("boot --html " + With("page-folder/" + long_name)).exit_code, 0);
  EXPECT_TRUE(std::filesystem::exists(With("page-folder/" + long_name)));
  EXPECT_FALSE(std::filesystem::exists(With("out/.boardsim-" + pid + "-3.partial")));
  EXPECT_FALSE(std::filesystem::exists(With("out/report.json.partial-" + pid)));
  EXPECT_FALSE(std::filesystem::exists(With("out/acpi/.boardsim-" + pid + "-0.partial")));
  EXPECT_FALSE(std::filesystem::exists(With("page-folder/.boardsim-" + pid + "-7.partial")));
  EXPECT_TRUE(std::filesystem::exists(With("out/.boardsim-" + alive + "-1.partial"))) << "a running process's file";
  for (const std::string& arguments : {std::string("boot --html ''"), std::string("boot --timeline -"), std::string("boot --export ''"),
                                       std::string("locate --html - 0x0"), std::string("diff default default --html ''"),
                                       std::string("from-export -o '' ") + With("out")}) {
    const CommandOutcome run = Boardsim(arguments);
    EXPECT_EQ(run.exit_code, 2) << arguments;
    EXPECT_THAT(run.err, HasSubstr("expected a file name")) << arguments;
    EXPECT_TRUE(run.out.empty()) << arguments;
  }
}

TEST_F(BadInput, ExportsAppearTogetherOrNotAtAll) {
  // An earlier export's table that this boot does not have would pass for one of its tables.
  std::filesystem::create_directories(With("out/acpi"));
  std::ofstream(With("out/acpi/SSDT9.dat")) << "old";
  std::ofstream(With("out/acpi/notes.txt")) << "the user's";
  const CommandOutcome run = Boardsim("boot --trace --export " + With("out"));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(With("out"))) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ::testing::ElementsAre("acpi", "acpi-before.txt", "acpi.txt", "bmc.log", "board.json", "ebda.bin",
                                            "pci-before.lspci", "pci.lspci", "report.html", "report.json", "smbios-before.bin",
                                            "smbios.bin", "timeline.json", "trace.txt"))
      << "no temporary file left behind";
  names.clear();
  for (const auto& entry : std::filesystem::directory_iterator(With("out/acpi"))) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ::testing::ElementsAre("FACP.dat", "RSDP.dat", "RSDT.dat", "XSDT.dat", "notes.txt"));

  // A boot without a trace into the same directory leaves no trace of the boot before.
  const CommandOutcome again = Boardsim("boot --export " + With("out"));
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_FALSE(std::filesystem::exists(With("out/trace.txt")));
  EXPECT_TRUE(std::filesystem::exists(With("out/report.json")));
}

}  // namespace
