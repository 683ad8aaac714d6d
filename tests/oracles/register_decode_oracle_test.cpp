// The report's decoding of PCI registers against lspci's own, on a capture made by hand: functions of
// every PCI Express device/port type, each with all its decoded registers set to one pattern (none,
// all, one bit at a time, alternating bits), read by lspci -vvv and compared line for line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "boot/register_decode.h"
#include "support/process.h"

namespace sim::testing {
namespace {

// One row of the register table. The name is the key handed to DecodeRegister, so it has to be one
// that function knows: the test stops at the first name it returns nothing for. The width decides
// how many low bytes of a pattern are stored and read back.
struct Register {
  const char* name;
  uint16_t offset;
  unsigned bytes;
  // Where in lspci's text to look. The label alone is ambiguous: "RootSta:" heads both the root
  // status in the PCI Express section and the root error status in the AER section.
  enum Section { kHeader, kExpress, kAer } section;
  enum Holder { kEvery, kBridge, kLinked, kSlot, kRootPort } holder;
};

// LspciDecoding finds the sections by the literal texts "[40]" and "[100", so changing either
// offset means changing those strings too. Extended capabilities start at 0x100, hence the AER
// position.
constexpr uint16_t kExpressCap = 0x40;
constexpr uint16_t kAerCap = 0x100;

// Drives both halves of the test: MakeFunction fills every row whatever the holder, while Holds
// limits which rows are compared.
const Register kRegisters[] = {
    {"command", 0x04, 2, Register::kHeader, Register::kEvery},
    {"status", 0x06, 2, Register::kHeader, Register::kEvery},
    {"secondary status", 0x1E, 2, Register::kHeader, Register::kBridge},
    {"bridge control", 0x3E, 2, Register::kHeader, Register::kBridge},
    {"device control", kExpressCap + 0x08, 2, Register::kExpress, Register::kEvery},
    {"device status", kExpressCap + 0x0A, 2, Register::kExpress, Register::kEvery},
    {"link control", kExpressCap + 0x10, 2, Register::kExpress, Register::kLinked},
    {"slot control", kExpressCap + 0x18, 2, Register::kExpress, Register::kSlot},
    {"slot status", kExpressCap + 0x1A, 2, Register::kExpress, Register::kSlot},
    {"root control", kExpressCap + 0x1C, 2, Register::kExpress, Register::kRootPort},
    {"root status", kExpressCap + 0x20, 4, Register::kExpress, Register::kRootPort},
    {"AER uncorrectable status", kAerCap + 0x04, 4, Register::kAer, Register::kEvery},
    {"AER uncorrectable mask", kAerCap + 0x08, 4, Register::kAer, Register::kEvery},
    {"AER uncorrectable severity", kAerCap + 0x0C, 4, Register::kAer, Register::kEvery},
    {"AER correctable status", kAerCap + 0x10, 4, Register::kAer, Register::kEvery},
    {"AER correctable mask", kAerCap + 0x14, 4, Register::kAer, Register::kEvery},
    {"AER capabilities and control", kAerCap + 0x18, 4, Register::kAer, Register::kEvery},
    {"AER root error command", kAerCap + 0x2C, 4, Register::kAer, Register::kRootPort},
    {"AER root error status", kAerCap + 0x30, 4, Register::kAer, Register::kRootPort},
};

// What RegisterContextOf must recover from the image; both values change how registers are to be
// read, so the test checks them before comparing anything.
struct Kind {
  unsigned port_type;
  bool function_level_reset;
};

// Endpoints with and without function-level reset, a legacy endpoint, a root port, switch ports,
// both bridge directions and a root complex integrated endpoint.
constexpr Kind kKinds[] = {{0x0, false}, {0x0, true}, {0x1, true}, {0x4, false}, {0x5, false},
                           {0x6, false}, {0x7, false}, {0x8, false}, {0x9, true}};

// Chooses the type 1 header and its class code as well as the bridge registers, so the header
// layout and the compared rows stay in step.
bool IsBridge(unsigned type) { return type >= 0x4 && type <= 0x8; }
bool HasSlot(unsigned type) { return type == 0x4 || type == 0x6; }

// Must agree with what lspci prints for a type. A row wrongly held finds no line and fails; a row
// wrongly left out is silently not compared.
bool Holds(const Register& reg, unsigned type) {
  switch (reg.holder) {
    case Register::kEvery: return true;
    case Register::kBridge: return IsBridge(type);
    case Register::kLinked: return type != 0x9;
    case Register::kSlot: return HasSlot(type);
    case Register::kRootPort: return type == 0x4;
  }
  return false;
}

// Gives 36 patterns. The last two of the first four are complements, so each bit is also seen both
// set and clear among mixed neighbours. For a 2-byte register the single bits 16 to 31 are cut off
// and repeat the zero case.
std::vector<uint32_t> Patterns() {
  std::vector<uint32_t> patterns = {0, 0xFFFFFFFF, 0xA5A5A5A5, 0x5A5A5A5A};
  for (unsigned bit = 0; bit < 32; ++bit) patterns.push_back(1u << bit);
  return patterns;
}

// Bytes nobody writes stay zero, so fields outside the table and the fixed capability values read
// as absent or off.
struct HandMadeFunction {
  std::string bdf;
  Kind kind;
  std::array<uint8_t, 4096> bytes{};

  // Little-endian, as configuration space is; higher bytes are dropped, so 0xA5A5A5A5 at size 2
  // stores A5 A5. Nothing checks bounds: offset plus size must stay within 4096.
  void Put(uint16_t offset, unsigned size, uint32_t value) {
    for (unsigned index = 0; index < size; ++index) bytes[offset + index] = static_cast<uint8_t>(value >> (8 * index));
  }
  uint32_t Get(uint16_t offset, unsigned size) const {
    uint32_t value = 0;
    for (unsigned index = 0; index < size; ++index) value |= uint32_t{bytes[offset + index]} << (8 * index);
    return value;
  }
};

// The order matters: patterns go in first, then the fixed fields lspci needs to recognise the
// function. The bus is the kind's index and the index selects device and function, so bus 3, index
// 35 becomes 03:04.3.
HandMadeFunction MakeFunction(unsigned bus, unsigned index, const Kind& kind, uint32_t pattern) {
  HandMadeFunction function;
  char bdf[16];
  std::snprintf(bdf, sizeof bdf, "%02x:%02x.%x", bus, index / 8, index % 8);
  function.bdf = bdf;
  function.kind = kind;
  function.Put(0x00, 4, 0x12348086);
  function.Put(0x08, 4, IsBridge(kind.port_type) ? 0x06040000 : 0x02000000);
  function.bytes[0x0E] = IsBridge(kind.port_type) ? 0x01 : 0x00;
  function.bytes[0x34] = kExpressCap;
  for (const Register& reg : kRegisters) function.Put(reg.offset, reg.bytes, pattern);
  // Or-ed in so the other status bits keep the pattern. Status under pattern 0 therefore holds
  // 0x0010, which is why the test decodes what Get reads back and not the pattern.
  function.bytes[0x06] |= 0x10;  // the capability list, which lspci needs to find the rest
  if (IsBridge(kind.port_type)) {
    function.Put(0x18, 4, 0x00020100);  // primary 0, secondary 1, subordinate 2
  } else {
    // The fill above also wrote the bridge-only rows at 0x1E and 0x3E; in a type 0 header those
    // bytes belong to other fields and would be decoded as such.
    function.Put(0x1C, 4, 0);  // no bridge fields in a type 0 header
    function.Put(0x3C, 4, 0);
  }
  function.Put(kExpressCap, 2, 0x10);  // PCI Express capability, last in the list
  // The port type sits in bits 4 to 7 and the slot flag in bit 8: a root port gives 0x142, a
  // switch upstream port 0x052. Without the slot flag lspci has no slot registers to show.
  function.Put(kExpressCap + 0x02, 2, 0x0002 | kind.port_type << 4 | (HasSlot(kind.port_type) ? 0x100 : 0));
  function.Put(kExpressCap + 0x04, 4, 0x00008001 | (kind.function_level_reset ? 1u << 28 : 0));
  function.Put(kExpressCap + 0x0C, 4, 0x00400C42);  // link capabilities: x4, 5 GT/s
  function.Put(kExpressCap + 0x12, 2, 0x1042);      // link status
  function.Put(kExpressCap + 0x14, 4, 0x0008007F);  // slot capabilities: every hot-plug feature
  function.Put(kAerCap, 4, 0x00010001);             // AER, version 1, last extended capability
  return function;
}

// Writes the hex dump layout that lspci -F reads. All 4096 bytes are needed, since the AER
// registers lie beyond the first 256. The class and ids on the heading line are the same for every
// function; the decoding comes from the bytes.
std::string CaptureText(const std::vector<HandMadeFunction>& functions) {
  std::string text;
  char line[80];
  for (const HandMadeFunction& function : functions) {
    text += function.bdf + " Class 0604: Device 8086:1234\n";
    for (unsigned row = 0; row < 4096; row += 16) {
      std::snprintf(line, sizeof line, row < 0x100 ? "%02x:" : "%03x:", row);
      text += line;
      for (unsigned column = 0; column < 16; ++column) {
        std::snprintf(line, sizeof line, " %02x", function.bytes[row + column]);
        text += line;
      }
      text += "\n";
    }
    text += "\n";
  }
  return text;
}

// lspci -vvv's output split by function: the block that starts with each function's line.
std::map<std::string, std::vector<std::string>> BlocksByFunction(const std::string& output) {
  std::map<std::string, std::vector<std::string>> blocks;
  std::istringstream lines(output);
  std::string line;
  // Stays valid while blocks are added, because inserting into a std::map does not move its
  // elements.
  std::vector<std::string>* current = nullptr;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] != '\t' && line[0] != ' ') {
      current = &blocks[line.substr(0, line.find(' '))];
    } else if (current != nullptr) {
      current->push_back(line);
    }
  }
  return blocks;
}

// An empty line yields npos, deeper than any indentation. The blank line ending a block thus
// counts as a continuation, and Normalized trims it away again.
size_t Tabs(const std::string& line) { return line.find_first_not_of('\t'); }

// Makes spacing irrelevant to the comparison: runs of tabs and spaces become one space and the
// ends are trimmed, so "\tDevCtl:\tCorrErr+ " becomes "DevCtl: CorrErr+".
std::string Normalized(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const bool space = c == '\t' || c == ' ';
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The register's decoding in lspci's block: the first line in the register's section whose text
// starts with `label`, with its deeper-indented continuation lines.
std::string LspciDecoding(const std::vector<std::string>& block, Register::Section section, const std::string& label) {
  // Lines ahead of the first capability belong to the header. The section then changes only at the
  // two headings below.
  Register::Section at = Register::kHeader;
  for (size_t index = 0; index < block.size(); ++index) {
    const std::string& line = block[index];
    if (line.find("Capabilities: [40]") != std::string::npos) at = Register::kExpress;
    if (line.find("Capabilities: [100") != std::string::npos) at = Register::kAer;
    if (at != section || Normalized(line).rfind(label, 0) != 0) continue;
    std::string text = line;
    for (size_t next = index + 1; next < block.size() && Tabs(block[next]) > Tabs(line); ++next) text += " " + block[next];
    return Normalized(text);
  }
  // No such line: the empty text cannot equal a decoding that has a label, so the comparison
  // reports it.
  return {};
}

TEST(RegisterDecodeOracle, EveryFlagOfEveryDecodedRegisterReadsAsLspciReadsIt) {
  std::vector<HandMadeFunction> functions;
  const std::vector<uint32_t> patterns = Patterns();
  for (unsigned bus = 0; bus < std::size(kKinds); ++bus) {
    for (unsigned index = 0; index < patterns.size(); ++index) functions.push_back(MakeFunction(bus, index, kKinds[bus], patterns[index]));
  }
  TempDir directory("decode-oracle");
  const std::filesystem::path capture = directory.path() / "hand-made.lspci";
  // The temporary stream closes at the end of this statement, so the capture is complete on disk
  // before lspci opens it.
  std::ofstream(capture) << CaptureText(functions);
  const CommandOutcome lspci = RunCommand("timeout 60 lspci -F " + capture.string() + " -vvv 2>/dev/null");
  ASSERT_EQ(lspci.exit_code, 0) << lspci.err;
  const auto blocks = BlocksByFunction(lspci.out);
  // Fails if lspci skipped a function or two shared an address, as their blocks would merge under
  // one key.
  ASSERT_EQ(blocks.size(), functions.size());

  size_t compared = 0;
  for (const HandMadeFunction& function : functions) {
    ConfigImage image(std::span<const uint8_t>(function.bytes));
    const RegisterContext context = RegisterContextOf(image);
    ASSERT_EQ(context.port_type, function.kind.port_type) << function.bdf;
    ASSERT_EQ(context.function_level_reset, function.kind.function_level_reset) << function.bdf;
    for (const Register& reg : kRegisters) {
      if (!Holds(reg, function.kind.port_type)) continue;
      const std::optional<std::string> ours = DecodeRegister(reg.name, function.Get(reg.offset, reg.bytes), context);
      ASSERT_TRUE(ours.has_value()) << reg.name;
      // Taken from our own decoding up to and including the first space, so a wrong label finds no
      // line in lspci's block and fails too.
      const std::string label = ours->substr(0, ours->find(' ') + 1);
      EXPECT_EQ(*ours, LspciDecoding(blocks.at(function.bdf), reg.section, label))
          << function.bdf << " (type " << function.kind.port_type << ") " << reg.name << " = 0x" << std::hex
          << function.Get(reg.offset, reg.bytes);
      ++compared;
    }
  }
  // Guards against rows quietly dropping out. The nine kinds hold 116 rows between them, times 36
  // patterns is 4176; losing one register that every kind holds removes 324 and falls below the
  // limit.
  EXPECT_GT(compared, 4000u);
}

}  // namespace
}  // namespace sim::testing
