// Registers in lspci's words, and device names from a PCI ID database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "boot/pci_ids.h"
#include "boot/register_decode.h"
#include "support/process.h"

namespace sim::testing {
namespace {

// The register name selects the decoding and the value fills it in. For slot control, 0x0700 sets
// bits 8 to 10: the power indicator field is 3, printed as Off, and bit 10 gives Power+. In 0x1108
// that field is 1, printed as On, bit 10 is clear, and bits 3 and 12 give PresDet+ and LinkChg+.
TEST(DecodeRegister, EachRegisterInTheWordsLspciUses) {
  const struct {
    const char* name;
    uint32_t value;
    const char* decoded;
  } cases[] = {
      {"device control", 0x0008, "DevCtl: CorrErr- NonFatalErr- FatalErr- UnsupReq+ RlxdOrd- ExtTag- PhantFunc- AuxPwr- NoSnoop- "
                                 "MaxPayload 128 bytes, MaxReadReq 128 bytes"},
      {"root control", 0x0005, "RootCtl: ErrCorrectable+ ErrNon-Fatal- ErrFatal+ PMEIntEna- CRSVisible-"},
      {"slot control", 0x0700, "SltCtl: Enable: AttnBtn- PwrFlt- MRL- PresDet- CmdCplt- HPIrq- LinkChg- Control: AttnInd Unknown, "
                               "PwrInd Off, Power+ Interlock-"},
      {"slot control", 0x1108, "SltCtl: Enable: AttnBtn- PwrFlt- MRL- PresDet+ CmdCplt- HPIrq- LinkChg+ Control: AttnInd Unknown, "
                               "PwrInd On, Power- Interlock-"},
      {"bridge control", 0x0003, "BridgeCtl: Parity+ SERR+ NoISA- VGA- VGA16- MAbort- >Reset- FastB2B- PriDiscTmr- SecDiscTmr- DiscTmrStat- "
                               "DiscTmrSERREn-"},
      {"AER uncorrectable mask", 0x003FF030, "UEMsk: DLP+ SDES+ TLP+ FCP+ CmpltTO+ CmpltAbrt+ UnxCmplt+ RxOF+ MalfTLP+ ECRC+ UnsupReq+ ACSViol+"},
      {"AER correctable mask", 0x000031C1, "CEMsk: RxErr+ BadTLP+ BadDLLP+ Rollover+ Timeout+ AdvNonFatalErr+"},
      {"AER root error command", 0x2, "RootCmd: CERptEn- NFERptEn+ FERptEn-"},
  };
  for (const auto& test : cases) EXPECT_EQ(DecodeRegister(test.name, test.value), test.decoded) << test.name;
  EXPECT_EQ(DecodeRegister("IIO error control", 0xE), std::nullopt) << "vendor-specific: no decoding";
  // A register without a decoding yields no value at all rather than an empty string, so a caller
  // can tell the two apart.
  EXPECT_EQ(DecodeRegister("secondary bus", 0x18), std::nullopt);
}

TEST(PciIdDatabase, NamesDevicesAsLspciDoes) {
  const TempDir directory("pci-ids");
  const auto file = directory.path() / "pci.ids";
  // One tab marks a device and two tabs a subsystem of the device above. The last entry starts in
  // the first column as a vendor line does, but it names a device class.
  std::ofstream(file) << "# comment\n"
                         "1234  First Vendor\n"
                         "\t0001  Widget\n"
                         "\t\t1234 0002  A subsystem of the widget\n"
                         "\t0003  Gadget\r\n"
                         "8086  Intel Corporation\n"
                         "\t0002  Not the first vendor's device\n"
                         "C 06  Bridge\n";
  const PciIdDatabase ids(file);
  EXPECT_EQ(ids.Name(0x1234, 0x0001), "First Vendor Widget");
  EXPECT_EQ(ids.Name(0x1234, 0x0003), "First Vendor Gadget") << "a line ending in CR LF";
  // The number 0002 appears as a subsystem under this vendor and as a device under the next one,
  // so taking either line for a match would give a wrong name. A known vendor with an unlisted
  // device falls back to the number in four hex digits.
  EXPECT_EQ(ids.Name(0x1234, 0x0002), "First Vendor Device 0002") << "a subsystem line is not a device";
  EXPECT_EQ(ids.Name(0x8086, 0x0002), "Intel Corporation Not the first vendor's device");
  // Without a vendor line there is nothing to build a name from, so the fallback text is not used
  // here.
  EXPECT_EQ(ids.Name(0xABCD, 0x0001), std::nullopt);
  // A database file that does not exist is no error: construction succeeds and the lookup finds
  // nothing.
  EXPECT_EQ(PciIdDatabase(directory.path() / "missing").Name(0x1234, 0x0001), std::nullopt);
  EXPECT_EQ(PciIdDatabase("").Name(0x1234, 0x0001), std::nullopt);
}

}  // namespace
}  // namespace sim::testing
