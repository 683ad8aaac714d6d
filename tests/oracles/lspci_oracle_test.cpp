// The PCI exports read back by lspci, a tool we did not write: what lspci decodes from the dump
// before and after the boot must be what the firmware did to the registers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

using ::testing::HasSubstr;
using sim::testing::RunCommand;

class LspciOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    directory_ = new sim::testing::TempDir("lspci-oracle");
    const auto boot = RunCommand(std::string(BOARDSIM_PATH) + " boot --export " + directory_->path().string());
    ASSERT_EQ(boot.exit_code, 0) << boot.err;
  }
  static void TearDownTestSuite() { delete directory_; }

  // lspci's verbose decoding of one function from an export.
  static std::string Decode(const char* file, const char* bdf) {
    const auto run = RunCommand("timeout 60 lspci -F " + (directory_->path() / file).string() + " -vvv -s " + bdf);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
  }

  static sim::testing::TempDir* directory_;
};

sim::testing::TempDir* LspciOracle::directory_ = nullptr;

TEST_F(LspciOracle, ExportsListEveryFunctionWithVmdDomainsOfTheirOwn) {
  const auto listing = RunCommand("timeout 60 lspci -F " + (directory_->path() / "pci.lspci").string() + " -D -n");
  ASSERT_EQ(listing.exit_code, 0) << listing.err;
  EXPECT_THAT(listing.out, HasSubstr("0000:00:1c.0 0604: 8086:a190"));
  EXPECT_THAT(listing.out, HasSubstr("0000:19:00.0 0604: 11f8:8534"));
  EXPECT_THAT(listing.out, HasSubstr("0000:85:05.5 0104: 8086:201d"));
  EXPECT_THAT(listing.out, HasSubstr("10000:00:00.0 0604: 8086:2030"));
}

TEST_F(LspciOracle, ErrorReportingIsOnBeforeTheBootAndOffAfter) {
  struct Case {
    const char* bdf;
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"00:1c.0", "DevCtl:\tCorrErr+ NonFatalErr+ FatalErr+", "DevCtl:\tCorrErr- NonFatalErr- FatalErr-"},
      {"00:1c.0", "RootCtl: ErrCorrectable+ ErrNon-Fatal+ ErrFatal+", "RootCtl: ErrCorrectable- ErrNon-Fatal- ErrFatal-"},
      {"00:1c.0", "BridgeCtl: Parity+ SERR+", "BridgeCtl: Parity- SERR-"},
      {"00:1c.0", "UEMsk:\tDLP- SDES- TLP- FCP- CmpltTO- CmpltAbrt- UnxCmplt- RxOF- MalfTLP- ECRC- UnsupReq- ACSViol-",
       "UEMsk:\tDLP+ SDES+ TLP+ FCP+ CmpltTO+ CmpltAbrt+ UnxCmplt+ RxOF+ MalfTLP+ ECRC+ UnsupReq+ ACSViol+"},
      {"00:1c.0", "CEMsk:\tRxErr- BadTLP- BadDLLP- Rollover- Timeout- AdvNonFatalErr-",
       "CEMsk:\tRxErr+ BadTLP+ BadDLLP+ Rollover+ Timeout+ AdvNonFatalErr+"},
      {"00:1c.0", "RootCmd: CERptEn+ NFERptEn+ FERptEn+", "RootCmd: CERptEn- NFERptEn- FERptEn-"},
      {"01:00.3", "DevCtl:\tCorrErr+ NonFatalErr+ FatalErr+", "DevCtl:\tCorrErr- NonFatalErr- FatalErr-"},
      {"10000:00:00.0", "RootCmd: CERptEn+ NFERptEn+ FERptEn+", "RootCmd: CERptEn- NFERptEn- FERptEn-"},
      {"10000:01:00.0", "DevCtl:\tCorrErr+ NonFatalErr+ FatalErr+", "DevCtl:\tCorrErr- NonFatalErr- FatalErr-"},
      // The board switch's slots: the empty one powered off, the occupied one's indicator lit.
      {"19:00.0", "Control: AttnInd Unknown, PwrInd Off, Power-", "Control: AttnInd Unknown, PwrInd Off, Power+"},
      {"19:01.0", "Control: AttnInd Unknown, PwrInd Off, Power-", "Control: AttnInd Unknown, PwrInd On, Power-"},
      {"19:02.0", "PwrInd Blink, Power-", "PwrInd Blink, Power-"},
  };
  for (const Case& test : cases) {
    EXPECT_THAT(Decode("pci-before.lspci", test.bdf), HasSubstr(test.before)) << test.bdf;
    EXPECT_THAT(Decode("pci.lspci", test.bdf), HasSubstr(test.after)) << test.bdf;
  }
}

// The lines lspci decodes a register on, by its label ("DevCtl:"): each line that starts with the
// label and the one after it (Slot Control's controls continue there; "RootSta:" labels both the
// PCI Express root status and AER's root error status).
std::string LspciLines(const std::string& decoded, const std::string& label) {
  std::istringstream lines(decoded);
  std::string line, found;
  while (std::getline(lines, line)) {
    const size_t start = line.find_first_not_of("\t ");
    if (start == std::string::npos || line.compare(start, label.size(), label) != 0) continue;
    std::string next;
    std::getline(lines, next);
    found += line + "\n" + next + "\n";
  }
  return found;
}

// The report says each changed register in lspci's words: lspci, reading the exported dump, must
// decode every flag of it the same way.
TEST_F(LspciOracle, TheReportDecodesEachChangedRegisterAsLspciDoes) {
  const auto report = nlohmann::json::parse(sim::testing::ReadTextFile(directory_->path() / "report.json"));
  size_t compared = 0;
  std::map<std::string, std::string> by_function;  // lspci's decoding, once a function
  for (const nlohmann::json& change : report["pci"]["changes"]) {
    if (!change.contains("decoded_after")) continue;
    const std::string bdf = change["bdf"].get<std::string>();
    const std::string decoded = change["decoded_after"].get<std::string>();
    const std::string label = decoded.substr(0, decoded.find(' '));
    if (!by_function.contains(bdf)) by_function[bdf] = Decode("pci.lspci", bdf.rfind("0000:", 0) == 0 ? bdf.substr(5).c_str() : bdf.c_str());
    const std::string lspci = LspciLines(by_function[bdf], label);
    ASSERT_FALSE(lspci.empty()) << bdf << ": lspci has no " << label;
    std::istringstream words(decoded);
    std::string word;
    while (words >> word) {
      if (word.back() != '+' && word.back() != '-') continue;
      EXPECT_NE(lspci.find(word), std::string::npos) << bdf << " " << change["register"] << ": " << word << " not in\n" << lspci;
      ++compared;
    }
  }
  EXPECT_GT(compared, 500u);
}

// One function of the report's hierarchy and what the firmware did to it.
struct MarkedFunction {
  std::string bdf;
  std::vector<std::string> marks;

  bool Has(const std::string& mark) const { return std::find(marks.begin(), marks.end(), mark) != marks.end(); }
};

void CollectFunctions(const nlohmann::json& functions, std::vector<MarkedFunction>& out) {
  for (const nlohmann::json& function : functions) {
    out.push_back({function["bdf"].get<std::string>(), function["firmware"].get<std::vector<std::string>>()});
    if (function.contains("below")) CollectFunctions(function["below"], out);
  }
}

// The line of lspci's decoding that starts with `label` (after its indentation), or empty.
std::string LineOf(const std::string& decoded, const std::string& label) {
  std::istringstream lines(decoded);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t start = line.find_first_not_of("\t ");
    if (start != std::string::npos && line.compare(start, label.size(), label) == 0) return line;
  }
  return {};
}

// Every example board with PCI functions, as lspci reads its exports: each function the firmware
// quiesced has every error-reporting control off in lspci's own decoding, slots are as the report says,
// a function left alone decodes the same before and after, and the before dump holds the same functions.
TEST(LspciOracleBoards, EveryQuiescedFunctionOfEveryExampleBoardReadsQuietInLspci) {
  size_t boards_checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(BOARDS_DIR)) {
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(entry.path().filename().string());
    sim::testing::TempDir directory("lspci-boards");
    const auto boot = RunCommand(std::string(BOARDSIM_PATH) + " boot --board " + entry.path().string() + " --export " +
                                 directory.path().string());
    if (boot.exit_code == 3) continue;  // a board that halts in PEI never reaches the PCI Express walk
    ASSERT_EQ(boot.exit_code, 0) << boot.err;
    const auto report = nlohmann::json::parse(sim::testing::ReadTextFile(directory.path() / "report.json"));
    std::vector<MarkedFunction> functions;
    for (const nlohmann::json& root : report["pci"]["tree"]) CollectFunctions(root["functions"], functions);
    const std::string before = (directory.path() / "pci-before.lspci").string();
    const std::string after = (directory.path() / "pci.lspci").string();

    const auto listed_before = RunCommand("timeout 60 lspci -F " + before + " -D -n");
    const auto listed_after = RunCommand("timeout 60 lspci -F " + after + " -D -n");
    ASSERT_EQ(listed_before.exit_code, 0) << listed_before.err;
    EXPECT_EQ(listed_before.out, listed_after.out) << "the same functions, with the same ids, before and after";
    EXPECT_EQ(static_cast<size_t>(std::count(listed_after.out.begin(), listed_after.out.end(), '\n')), functions.size());

    bool quiesced_any = false;
    for (const MarkedFunction& function : functions) {
      SCOPED_TRACE(function.bdf);
      const std::string was = RunCommand("timeout 60 lspci -F " + before + " -vvv -s " + function.bdf).out;
      const std::string is = RunCommand("timeout 60 lspci -F " + after + " -vvv -s " + function.bdf).out;
      ASSERT_FALSE(is.empty());
      if (function.Has("left alone")) {
        EXPECT_EQ(was, is);
      }
      if (function.Has("slot powered off")) {
        EXPECT_THAT(LineOf(is, "Control: AttnInd"), HasSubstr("Power+"));
      }
      if (function.Has("indicator on")) {
        EXPECT_THAT(LineOf(is, "Control: AttnInd"), HasSubstr("PwrInd On"));
      }
      if (!function.Has("quiesced")) continue;
      quiesced_any = true;
      EXPECT_THAT(LineOf(is, "Control: I/O"), ::testing::AllOf(HasSubstr("ParErr-"), HasSubstr("SERR-")));
      const struct {
        const char* label;
        const char* quiet;
      } controls[] = {{"DevCtl:", "CorrErr- NonFatalErr- FatalErr-"},
                      {"RootCtl:", "ErrCorrectable- ErrNon-Fatal- ErrFatal-"},
                      {"RootCmd:", "CERptEn- NFERptEn- FERptEn-"},
                      {"BridgeCtl:", "Parity- SERR-"}};
      for (const auto& control : controls) {
        const std::string line = LineOf(is, control.label);
        if (!line.empty()) {
          EXPECT_THAT(line, HasSubstr(control.quiet)) << control.label;
        }
      }
      // The AER masks: every error lspci names is masked.
      for (const char* mask : {"UEMsk:", "CEMsk:"}) {
        const std::string line = LineOf(is, mask);
        if (!line.empty()) {
          EXPECT_FALSE(std::regex_search(line, std::regex("[A-Za-z]-( |$)"))) << line;
        }
      }
    }
    if (quiesced_any) ++boards_checked;
  }
  EXPECT_GE(boards_checked, 5u) << "the default board's variants and the captured boards have functions to quiesce";
}

}  // namespace
