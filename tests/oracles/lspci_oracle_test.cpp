// The PCI exports read back by lspci, a tool we did not write: what lspci decodes from the dump
// before and after the boot must be what the firmware did to the registers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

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
    const auto run = RunCommand("lspci -F " + (directory_->path() / file).string() + " -vvv -s " + bdf);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
  }

  static sim::testing::TempDir* directory_;
};

sim::testing::TempDir* LspciOracle::directory_ = nullptr;

TEST_F(LspciOracle, ExportsListEveryFunctionWithVmdDomainsOfTheirOwn) {
  const auto listing = RunCommand("lspci -F " + (directory_->path() / "pci.lspci").string() + " -D -n");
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

}  // namespace
