// boardsim locate: the DIMM locator asked as an operating-system tool asks it, on booted boards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/process.h"

namespace {

using ::testing::HasSubstr;
using nlohmann::json;
using sim::testing::CommandOutcome;

// Runs the built command-line program as a child process and checks its exit code, standard output
// and standard error. Boardsim puts the program's path before one string of arguments; the tests
// go through it, except the escaping test, which builds its own commands to cover a second program
// too. Expected answers for the default board come from DecodeByTheRule, which redoes the address
// arithmetic here so that the two results can be compared. Tests that need another board write a
// JSON file into a temporary directory and pass it with --board.
CommandOutcome Boardsim(const std::string& arguments) {
  return sim::testing::RunCommand(std::string(BOARDSIM_PATH) + " " + arguments);
}

// The default board's decoding, written from `boardsim help memory`: 2 sockets x 2 controllers x
// 3 channels x 2 slots x 16 GiB, tolm 2 GiB, 256-byte lines, P2-DIMMF2 absent.
struct Expected {
  // While this is false the other fields keep their defaults and mean nothing; the test checks it
  // before reading them.
  bool found = false;
  unsigned socket = 0, controller = 0, channel = 0, slot = 0;
  std::string label;
};

Expected DecodeByTheRule(uint64_t address) {
  constexpr uint64_t kTolm = 0x80000000, kFourGiB = uint64_t{1} << 32, kDimm = uint64_t{16} << 30;
  constexpr uint64_t kSocket = kDimm * 2 * 3 * 2, kLine = 256;
  // The hole has to be ruled out before the subtraction below: 0x80000000 would otherwise become
  // memory offset 0 and alias the first DIMM.
  if (address >= kTolm && address < kFourGiB) return Expected{};
  // Memory hidden by the hole continues at 4 GiB, so higher addresses drop by 2 GiB: 0x3080000000
  // becomes 0x3000000000, which is exactly 192 GiB, the first byte of socket 1.
  const uint64_t memory = address < kTolm ? address : address - (kFourGiB - kTolm);
  if (memory >= 2 * kSocket) return Expected{};
  const uint64_t in_socket = memory % kSocket;
  const uint64_t line = in_socket / kLine;
  // Consecutive lines rotate over the socket's six channels, so a channel holds every sixth line.
  // Dividing by 6 packs those lines together, and the remainder keeps the byte's place within its
  // line.
  const uint64_t in_channel = (line / 6) * kLine + in_socket % kLine;
  Expected e;
  e.found = true;
  e.socket = static_cast<unsigned>(memory / kSocket);
  e.controller = static_cast<unsigned>(line % 6 / 3);
  e.channel = static_cast<unsigned>(line % 3);
  e.slot = static_cast<unsigned>(in_channel / kDimm);
  e.label = "P" + std::to_string(e.socket + 1) + "-DIMM" +
            static_cast<char>((e.controller == 1 ? 'D' : 'A') + e.channel) + std::to_string(e.slot + 1);
  // The empty slot is recognised only after full decoding, because its lines are interleaved with
  // fitted ones: 0x607FFFFFFF lands on F2, while 0x607FFFFEFF, one line earlier, lands on E2 and
  // is found.
  if (e.label == "P2-DIMMF2") return Expected{};
  return e;
}

TEST(BoardsimLocate, DefaultBoardAnswersByTheDecodingRule) {
  const uint64_t addresses[] = {
      0x0,            0x1FF,          0x7EFFFFFF,     0x7F000000,      // low memory, SMRAM is DRAM too
      0x80000000,     0xFFFFFFFF,                                      // the MMIO hole
      0x100000000,    0x2FFFFFFF00,   0x307FFFFFFF,                    // socket 0 above 4 GiB, its last byte
      0x3080000000,   0x3080000300,   0x4000000123,   0x607FFFFEFF,    // socket 1
      0x607FFFFFFF,                                                    // socket 1's last line: absent P2-DIMMF2
      0x6080000000,   0xFFFFFFFFFFFFFFFF,                              // beyond memory
  };
  std::string arguments = "locate --json";
  // to_string passes the addresses in decimal, up to 18446744073709551615, the largest 64-bit
  // value.
  for (uint64_t address : addresses) arguments += " " + std::to_string(address);
  const CommandOutcome run = Boardsim(arguments);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json answers = json::parse(run.out);
  // Answers are matched to addresses by position, so the counts must agree before the loop indexes
  // both.
  ASSERT_EQ(answers.size(), std::size(addresses));
  unsigned found = 0;
  for (size_t index = 0; index < answers.size(); ++index) {
    const json& answer = answers[index];
    const Expected expected = DecodeByTheRule(addresses[index]);
    SCOPED_TRACE(answer.dump());
    EXPECT_EQ(answer["address"], addresses[index]);
    char address_hex[24];
    // The expected text has 8 hex digits below 4 GiB and 16 from there on.
    std::snprintf(address_hex, sizeof(address_hex), addresses[index] >> 32 == 0 ? "0x%08llX" : "0x%016llX",
                  static_cast<unsigned long long>(addresses[index]));
    EXPECT_EQ(answer["address_hex"], address_hex);
    if (!expected.found) {
      EXPECT_EQ(answer["status"], 0x0E);
      EXPECT_EQ(answer["status_hex"], "0x0000000E");
      EXPECT_EQ(answer["status_name"], "EFI_NOT_FOUND");
      EXPECT_TRUE(answer["label"].is_null());
      EXPECT_TRUE(answer["socket"].is_null());
      continue;
    }
    ++found;
    EXPECT_EQ(answer["status"], 0);
    EXPECT_EQ(answer["status_name"], "EFI_SUCCESS");
    EXPECT_EQ(answer["label"], expected.label);
    EXPECT_EQ(answer["socket"], expected.socket);
    EXPECT_EQ(answer["controller"], expected.controller);
    EXPECT_EQ(answer["channel"], expected.channel);
    EXPECT_EQ(answer["dimm"], expected.slot);
  }
  // The count comes from DecodeByTheRule alone, so it catches a mistake in the rule that would
  // make too many addresses expect "not found".
  EXPECT_EQ(found, 11u) << "seven addresses in socket 0 and four in socket 1 are fitted";
}

TEST(BoardsimLocate, TextLinesNameTheDimmOrTheFailure) {
  // A failed lookup is still an answer: the second address lies in the hole, yet the exit code
  // stays 0.
  const CommandOutcome run = Boardsim("locate 0x3080000000 0x90000000");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "0x0000003080000000  P2-DIMMA1  socket 1  controller 0  channel 0  dimm 0\n"
            "0x0000000090000000  failed: 0x800000000000000E EFI_NOT_FOUND (Status 0x0000000E, its low 32 bits)\n");
}

TEST(BoardsimLocate, BadAddressesAreUsageErrors) {
  // 18446744073709551616 is 2^64, one more than fits, and the next value has 17 hex digits. Each
  // bad argument follows a valid 0x100, so the empty output checked below shows that the valid one
  // is not answered either.
  for (const char* bad : {"0xG0", "-5", "18446744073709551616", "0x1FFFFFFFFFFFFFFFF", "1e9", "0x"}) {
    const CommandOutcome run = Boardsim(std::string("locate 0x100 ") + bad);
    EXPECT_EQ(run.exit_code, 2) << bad;
    EXPECT_THAT(run.err, HasSubstr("\"" + std::string(bad) + "\" is not an address")) << bad;
    EXPECT_TRUE(run.out.empty()) << bad;
  }
  EXPECT_EQ(Boardsim("locate").exit_code, 2);
}

// Whatever a user passes comes back escaped: no terminal control sequence reaches the screen.
TEST(BoardsimLocate, ArgumentsAreEchoedEscaped) {
  for (const std::string& tool : {std::string(BOARDSIM_PATH) + " locate", std::string(DIMM_LOCATE_PATH)}) {
    // The doubled backslashes leave the octal escapes for the shell's printf, which produces the
    // raw bytes 0x1B and 0x9B.
    const CommandOutcome run = sim::testing::RunCommand(tool + " \"$(printf '\\033[31m\\233')\"");
    EXPECT_EQ(run.exit_code, 2) << tool;
    EXPECT_THAT(run.err, HasSubstr(R"("\x1B[31m\x9B" is not an address)")) << tool;
    // Byte 0x9B fails this test whether char is signed (negative, below 0x20) or unsigned (above
    // 0x7E).
    for (const char c : run.err) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << tool << ": " << run.err;
  }
}

TEST(BoardsimLocate, WithoutTheSmmDriverNothingAnswers) {
  sim::testing::TempDir dir("boardsim-locate");
  const auto board = dir.path() / "no-smm.json";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the program reads it.
  std::ofstream(board) << R"({"name": "no-smm", "boot": {"smm_driver": "never"}})";
  const CommandOutcome run = Boardsim("locate --board " + board.string() + " 0x100");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "0x0000000000000100  failed: 0xFFFFFFFF NO_ANSWER\n");

  // A missing block is refused with exit code 2, unlike the missing driver above, which gives a
  // failure line per address and exit code 0.
  const auto no_block = dir.path() / "no-ebda.json";
  std::ofstream(no_block) << R"({"name": "no-ebda", "boot": {"legacy_bios_ext": "never"}})";
  const CommandOutcome refused = Boardsim("locate --board " + no_block.string() + " 0x100");
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_THAT(refused.err, HasSubstr("holds no \"TLDIGET$\" block"));
}

TEST(BoardsimLocate, BootReportShowsTheSmmDriverAndItsHandlers) {
  const CommandOutcome run = Boardsim("boot --json");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json smm = json::parse(run.out)["smm"];
  EXPECT_TRUE(smm["loaded"].get<bool>());
  EXPECT_EQ(smm["entry"]["status_name"], "EFI_SUCCESS");
  // This must stop the test on a mismatch, since indexing a const JSON array past its end is
  // undefined.
  ASSERT_EQ(smm["handlers"].size(), 3u);
  EXPECT_EQ(smm["handlers"][2]["context"], "software SMI 0x18");
  EXPECT_EQ(smm["handlers"][2]["handler"], "TranslationSmiHandler");
  EXPECT_EQ(smm["translation_block_offset"], json::parse(run.out)["ebda"]["translation_block"]["offset"]);

  const CommandOutcome text = Boardsim("boot");
  EXPECT_THAT(text.out, HasSubstr("software SMI 0x18 TranslationSmiHandler"));
}

TEST(BoardsimLocate, SmmDriverPlacementFollowsTheBoard) {
  sim::testing::TempDir dir("boardsim-placement");
  struct Case {
    const char* boot;
    bool offset_known;
  };
  // Loaded before the legacy BIOS extension, the driver finds no block and stays inert.
  const Case cases[] = {{R"({"smm_driver": "before-legacy-bios-ext"})", false},
                        {R"({"smm_driver": "after-legacy-bios-ext"})", true},
                        {R"({"legacy_bios_ext": "before-entry", "smm_driver": "after-legacy-bios-ext"})", false},
                        {R"({"smm_driver": "never"})", false}};
  for (const Case& c : cases) {
    const auto board = dir.path() / "board.json";
    // Opening the stream truncates the file, so each case replaces the previous board.
    std::ofstream(board) << R"({"name": "placement", "boot": )" << c.boot << "}";
    const CommandOutcome run = Boardsim("boot --json --board " + board.string());
    ASSERT_EQ(run.exit_code, 0) << c.boot << run.err;
    const json smm = json::parse(run.out)["smm"];
    EXPECT_EQ(!smm["translation_block_offset"].is_null(), c.offset_known) << c.boot;
  }
}

TEST(BoardsimHelp, MemoryTopicDocumentsTheDecoding) {
  for (const char* asking : {"help memory", "--help memory"}) {
    const CommandOutcome run = Boardsim(asking);
    EXPECT_EQ(run.exit_code, 0) << asking;
    EXPECT_THAT(run.out, HasSubstr("channel = k mod channels"));
  }
  // An unknown topic is a usage error, not a fallback to general help.
  EXPECT_EQ(Boardsim("help pcie").exit_code, 2);
  const CommandOutcome subcommand = Boardsim("--help locate");
  EXPECT_EQ(subcommand.exit_code, 0);
  EXPECT_THAT(subcommand.out, HasSubstr("ADDRESS"));
}

}  // namespace
