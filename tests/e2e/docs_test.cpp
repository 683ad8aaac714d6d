// The documents in docs/ against the code: the board format holds every help topic as boardsim prints
// it, and names every field the board parser knows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

using sim::testing::ReadTextFile;
using sim::testing::RunCommand;

// Checks docs/board-format.md against two sources: the output of the boardsim binary, run once per
// help topic, and the text of the .cpp files in sim/board, scanned as plain strings. Both tests
// read from the source tree through this path, so they need the checkout as well as the built
// program. The helpers below serve the first test, which pairs blocks with topics by position.
const std::filesystem::path kSource = SOURCE_DIR;

// The fenced blocks of a Markdown text, in order.
std::vector<std::string> FencedBlocks(const std::string& text) {
  std::vector<std::string> blocks;
  size_t at = 0;
  while ((at = text.find("```text\n", at)) != std::string::npos) {
    // Skips the opening fence: three backticks, "text" and the newline make 8 characters, so a
    // block starts at its first line and keeps its final newline.
    const size_t start = at + 8;
    const size_t end = text.find("```", start);
    blocks.push_back(text.substr(start, end - start));
    at = end + 3;
  }
  return blocks;
}

// Only blanks before a newline go. The help output passes through here but the document does not,
// so the document itself must carry no trailing blanks.
std::string WithoutTrailingBlanks(const std::string& text) {
  return std::regex_replace(text, std::regex("[ \t]+\n"), "\n");
}

// The README's tour quotes the default board's report: every line it shows is a line the report has
// today, and an abridged one ("...") begins as a line of the report does.
TEST(Docs, TheReadmeTourQuotesTheReportAsItIsPrinted) {
  const std::string readme = ReadTextFile(kSource / "README.md");
  const size_t start = readme.find("## A tour of the default board's report");
  ASSERT_NE(start, std::string::npos);
  const size_t end = readme.find("\n## ", start + 1);
  const std::string tour = readme.substr(start, end - start);
  const std::string report = RunCommand(std::string(BOARDSIM_PATH) + " boot").out;
  std::vector<std::string> report_lines;
  std::istringstream printed(report);
  for (std::string line; std::getline(printed, line);) report_lines.push_back(line);
  std::istringstream quoted(tour);
  size_t checked = 0;
  for (std::string line; std::getline(quoted, line);) {
    if (line.rfind("    ", 0) != 0) continue;
    line = line.substr(4);
    const size_t abridged = line.find("...");
    if (abridged != std::string::npos) {
      std::string head = line.substr(0, abridged);
      while (!head.empty() && (head.back() == ' ')) head.pop_back();
      if (head.empty()) continue;
      const bool found = std::any_of(report_lines.begin(), report_lines.end(),
                                     [&](const std::string& printed_line) { return printed_line.rfind(head, 0) == 0; });
      EXPECT_TRUE(found) << "the tour's abridged line \"" << line << "\" begins no line of the report";
    } else {
      EXPECT_NE(std::find(report_lines.begin(), report_lines.end(), line), report_lines.end())
          << "the tour's line \"" << line << "\" is not in the report";
    }
    ++checked;
  }
  EXPECT_GT(checked, 20u) << "the tour's excerpt was not found";
}

// The README's list of this build's CTest labels names exactly the labels its tests carry.
TEST(Docs, TheReadmeNamesTheTestLabelsThisBuildHas) {
  if (!PLAIN_BUILD) GTEST_SKIP() << "the README lists the plain build's labels; this build runs a part of its tests";
  const std::string readme = ReadTextFile(kSource / "README.md");
  std::smatch listed;
  ASSERT_TRUE(std::regex_search(readme, listed, std::regex("The labels: in `build/`, ([^;]*);")));
  std::set<std::string> documented;
  const std::string names = listed[1];
  const std::regex quoted("`([a-z0-9-]+)`");
  for (std::sregex_iterator it(names.begin(), names.end(), quoted), end; it != end; ++it) {
    documented.insert((*it)[1]);
  }
  const std::string printed = RunCommand("ctest --test-dir " + std::string(BINARY_DIR) + " --print-labels").out;
  std::set<std::string> carried;
  const size_t heading = printed.find("All Labels:");
  ASSERT_NE(heading, std::string::npos) << printed;
  const std::string labels = printed.substr(heading + 11);
  const std::regex word("[a-z0-9-]+");
  for (std::sregex_iterator it(labels.begin(), labels.end(), word), end; it != end; ++it) carried.insert(it->str());
  // fuzz-build exists only where a fuzzing compiler is configured; the README says so.
  carried.insert("fuzz-build");
  EXPECT_EQ(documented, carried);
}

TEST(Docs, TheBoardFormatHoldsEveryHelpTopicAsBoardsimPrintsIt) {
  const std::string doc = ReadTextFile(kSource / "docs" / "board-format.md");
  const std::vector<std::string> topics = {"board", "setup", "cmos", "pch",    "gpio",   "tokens", "iio",  "pci",
                                           "ebda",  "acpi",  "smbios", "memory", "bmc", "silicon", "boot", "timing"};
  const std::vector<std::string> blocks = FencedBlocks(doc);
  // Must stop the test on a mismatch, since the loop indexes blocks by topic; a new topic needs
  // its block at the same position.
  ASSERT_EQ(blocks.size(), topics.size());
  for (size_t index = 0; index < topics.size(); ++index) {
    const auto help = RunCommand(std::string(BOARDSIM_PATH) + " help " + topics[index]);
    ASSERT_EQ(help.exit_code, 0);
    EXPECT_EQ(blocks[index], WithoutTrailingBlanks(help.out)) << "docs/board-format.md, topic " << topics[index];
  }
}

// Every field name the parser accepts (the lists it checks objects against) appears in the format.
TEST(Docs, TheBoardFormatNamesEveryFieldTheParserKnows) {
  const std::string doc = ReadTextFile(kSource / "docs" / "board-format.md");
  std::set<std::string> fields;
  for (const auto& entry : std::filesystem::directory_iterator(kSource / "sim" / "board")) {
    if (entry.path().extension() != ".cpp") continue;
    const std::string code = ReadTextFile(entry.path());
    for (size_t at = code.find("CheckFields("); at != std::string::npos; at = code.find("CheckFields(", at + 1)) {
      const size_t open = code.find('{', at);
      const size_t close = code.find('}', open);
      // The list ends at the first closing brace, so the names have to stand in one flat brace
      // list in the call.
      const std::string list = code.substr(open, close - open);
      const std::regex quoted("\"([a-z0-9_]+)\"");
      for (auto match = std::sregex_iterator(list.begin(), list.end(), quoted); match != std::sregex_iterator(); ++match) {
        fields.insert((*match)[1]);
      }
    }
  }
  // Without this floor a renamed CheckFields would leave the set empty and the loop below would
  // pass having checked nothing.
  EXPECT_GT(fields.size(), 100u) << "the parser's field lists were not found";
  for (const std::string& field : fields) {
    // Underscores and digits count as part of a name, so "bus" is not satisfied by "bus_id" in the
    // document.
    EXPECT_TRUE(std::regex_search(doc, std::regex("(^|[^a-z0-9_])" + field + "([^a-z0-9_]|$)"))) << "undocumented field " << field;
  }
}

}  // namespace
