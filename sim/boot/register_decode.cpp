#include "boot/register_decode.h"

#include <initializer_list>
#include <utility>

namespace sim {
namespace {

using Flags = std::initializer_list<std::pair<unsigned, const char*>>;

// "Name+" for a set bit, "Name-" for a clear one, in lspci's order.
std::string FlagList(uint32_t value, Flags flags) {
  std::string text;
  for (const auto& [bit, name] : flags) {
    text += (text.empty() ? "" : " ") + std::string(name) + ((value >> bit & 1) != 0 ? "+" : "-");
  }
  return text;
}

const char* Indicator(uint32_t field) {
  switch (field) {
    case 1: return "On";
    case 2: return "Blink";
    case 3: return "Off";
    default: return "Unknown";
  }
}

constexpr Flags kStatusFlags = {{4, "Cap"}, {5, "66MHz"}, {6, "UDF"}, {7, "FastB2B"}, {8, "ParErr"}, {11, ">TAbort"},
                                {12, "<TAbort"}, {13, "<MAbort"}, {14, ">SERR"}, {15, "<PERR"}};

}  // namespace

std::optional<std::string> DecodeRegister(const std::string& name, uint32_t value) {
  if (name == "command") {
    return "Control: " + FlagList(value, {{0, "I/O"}, {1, "Mem"}, {2, "BusMaster"}, {3, "SpecCycle"}, {4, "MemWINV"},
                                          {5, "VGASnoop"}, {6, "ParErr"}, {7, "Stepping"}, {8, "SERR"}, {9, "FastB2B"},
                                          {10, "DisINTx"}});
  }
  if (name == "status") return "Status: " + FlagList(value, kStatusFlags) + " " + FlagList(value, {{3, "INTx"}});
  if (name == "secondary status") return "Secondary status: " + FlagList(value, kStatusFlags);
  if (name == "bridge control") {
    return "BridgeCtl: " + FlagList(value, {{0, "Parity"}, {1, "SERR"}, {2, "NoISA"}, {3, "VGA"}, {4, "VGA16"}, {5, "MAbort"},
                                            {6, ">Reset"}, {7, "FastB2B"}});
  }
  if (name == "device control") {
    return "DevCtl: " + FlagList(value, {{0, "CorrErr"}, {1, "NonFatalErr"}, {2, "FatalErr"}, {3, "UnsupReq"}}) + " " +
           FlagList(value, {{4, "RlxdOrd"}, {8, "ExtTag"}, {9, "PhantFunc"}, {10, "AuxPwr"}, {11, "NoSnoop"}});
  }
  if (name == "device status") {
    return "DevSta: " + FlagList(value, {{0, "CorrErr"}, {1, "NonFatalErr"}, {2, "FatalErr"}, {3, "UnsupReq"}, {4, "AuxPwr"},
                                         {5, "TransPend"}});
  }
  if (name == "root control") {
    return "RootCtl: " + FlagList(value, {{0, "ErrCorrectable"}, {1, "ErrNon-Fatal"}, {2, "ErrFatal"}, {3, "PMEIntEna"},
                                          {4, "CRSVisible"}});
  }
  if (name == "slot control") {
    return "SltCtl: Enable: " +
           FlagList(value, {{0, "AttnBtn"}, {1, "PwrFlt"}, {2, "MRL"}, {3, "PresDet"}, {4, "CmdCplt"}, {5, "HPIrq"}, {12, "LinkChg"}}) +
           " Control: AttnInd " + Indicator(value >> 6 & 3) + ", PwrInd " + Indicator(value >> 8 & 3) + ", " +
           FlagList(value, {{10, "Power"}, {11, "Interlock"}});
  }
  if (name == "slot status") {
    return "SltSta: Status: " + FlagList(value, {{0, "AttnBtn"}, {1, "PowerFlt"}, {2, "MRL"}, {4, "CmdCplt"}, {6, "PresDet"},
                                                  {7, "Interlock"}}) +
           " Changed: " + FlagList(value, {{2, "MRL"}, {3, "PresDet"}, {8, "LinkState"}});
  }
  if (name == "link control") {
    return "LnkCtl: " + FlagList(value, {{4, "Disabled"}, {5, "Retrain"}, {6, "CommClk"}, {7, "ExtSynch"}, {8, "ClockPM"},
                                         {9, "AutWidDis"}, {10, "BWInt"}, {11, "AutBWInt"}});
  }
  const Flags uncorrectable = {{4, "DLP"}, {5, "SDES"}, {12, "TLP"}, {13, "FCP"}, {14, "CmpltTO"}, {15, "CmpltAbrt"},
                               {16, "UnxCmplt"}, {17, "RxOF"}, {18, "MalfTLP"}, {19, "ECRC"}, {20, "UnsupReq"}, {21, "ACSViol"}};
  const Flags correctable = {{0, "RxErr"}, {6, "BadTLP"}, {7, "BadDLLP"}, {8, "Rollover"}, {12, "Timeout"}, {13, "AdvNonFatalErr"}};
  if (name == "AER uncorrectable status") return "UESta: " + FlagList(value, uncorrectable);
  if (name == "AER uncorrectable mask") return "UEMsk: " + FlagList(value, uncorrectable);
  if (name == "AER uncorrectable severity") return "UESvrt: " + FlagList(value, uncorrectable);
  if (name == "AER correctable status") return "CESta: " + FlagList(value, correctable);
  if (name == "AER correctable mask") return "CEMsk: " + FlagList(value, correctable);
  if (name == "AER root error command") return "RootCmd: " + FlagList(value, {{0, "CERptEn"}, {1, "NFERptEn"}, {2, "FERptEn"}});
  if (name == "AER root error status") {
    return "RootSta: " + FlagList(value, {{0, "CERcvd"}, {1, "MultCERcvd"}, {2, "UERcvd"}, {3, "MultUERcvd"}, {4, "FirstFatal"},
                                          {5, "NonFatalMsg"}, {6, "FatalMsg"}});
  }
  return std::nullopt;
}

}  // namespace sim
