/*
 * Puts the value of a PCI register into the words lspci prints. DecodeRegister picks a branch by
 * the register's name and builds the text mostly with FlagList, which turns a table of bit numbers
 * and names into "+" and "-" marks. Device Control and Link Control also need a RegisterContext,
 * which RegisterContextOf reads from the function's configuration bytes. Nothing is kept between
 * calls, and a name without a branch gives no text rather than an error.
 */
#include "boot/register_decode.h"

#include <initializer_list>
#include <utility>

namespace sim {
namespace {

using Flags = std::initializer_list<std::pair<unsigned, const char*>>;

// PCI Express device/port types (Capabilities register bits 7:4) whose decoding differs.
constexpr unsigned kEndpoint = 0x0;
constexpr unsigned kLegacyEndpoint = 0x1;
constexpr unsigned kUpstreamPort = 0x5;
constexpr unsigned kDownstreamPort = 0x6;
constexpr unsigned kPcieToPciBridge = 0x7;
constexpr unsigned kPciToPcieBridge = 0x8;
constexpr unsigned kIntegratedEndpoint = 0x9;

// "Name+" for a set bit, "Name-" for a clear one, in lspci's order.
std::string FlagList(uint32_t value, Flags flags) {
  std::string text;
  for (const auto& [bit, name] : flags) {
    // The shift binds tighter than `&`, so this tests a single bit. Bits missing from the table
    // are not shown, whether set or clear.
    text += (text.empty() ? "" : " ") + std::string(name) + ((value >> bit & 1) != 0 ? "+" : "-");
  }
  return text;
}

const char* Indicator(uint32_t field) {
  switch (field) {
    case 1: return "On";
    case 2: return "Blink";
    case 3: return "Off";
    // Covers 0, which is a reserved value of these two-bit fields.
    default: return "Unknown";
  }
}

// The DEVSEL timing a conventional PCI target reports (Status bits 10:9).
std::string DevselTiming(uint32_t status) {
  static constexpr const char* kTimings[] = {"fast", "medium", "slow", "??"};
  return std::string("DEVSEL=") + kTimings[status >> 9 & 3];
}

const char* Aspm(uint32_t field) {
  static constexpr const char* kStates[] = {"Disabled", "L0s Enabled", "L1 Enabled", "L0s L1 Enabled"};
  return kStates[field & 3];
}

// Max Payload Size and Max Read Request Size encode 128 << n bytes.
std::string Bytes(uint32_t field) { return std::to_string(128u << (field & 7)) + " bytes"; }

std::string DeviceControl(uint32_t value, const RegisterContext& context) {
  std::string text = "DevCtl: " + FlagList(value, {{0, "CorrErr"}, {1, "NonFatalErr"}, {2, "FatalErr"}, {3, "UnsupReq"}}) + " " +
                     FlagList(value, {{4, "RlxdOrd"}, {8, "ExtTag"}, {9, "PhantFunc"}, {10, "AuxPwr"}, {11, "NoSnoop"}});
  // Bit 15 is Bridge Configuration Retry Enable on a PCI Express to PCI bridge, and Initiate
  // Function Level Reset on an endpoint that can do one.
  const unsigned type = context.port_type.value_or(kEndpoint);
  // Compares the optional itself, so a function without a known type does not match, whereas
  // `type` counts it as an endpoint. FLReset still needs function_level_reset, which
  // RegisterContextOf leaves false when it finds no PCI Express capability.
  if (context.port_type == kPcieToPciBridge) text += " " + FlagList(value, {{15, "BrConfRtry"}});
  if ((type == kEndpoint || type == kLegacyEndpoint || type == kIntegratedEndpoint) && context.function_level_reset) {
    text += " " + FlagList(value, {{15, "FLReset"}});
  }
  // Bytes masks its argument to three bits, so the fields need only be shifted down. For 0x2810,
  // bits 7:5 are 0 and give 128 bytes, and bits 14:12 are 2 and give 128 << 2 = 512 bytes.
  return text + " MaxPayload " + Bytes(value >> 5) + ", MaxReadReq " + Bytes(value >> 12);
}

std::string LinkControl(uint32_t value, const RegisterContext& context) {
  std::string text = std::string("LnkCtl: ASPM ") + Aspm(value) + "; ";
  // The Read Completion Boundary is not defined for switch ports and PCI to PCI Express bridges.
  const unsigned type = context.port_type.value_or(kEndpoint);
  // An unknown type counts as an endpoint here too, so the boundary is printed for it. Bit 3
  // selects 128 bytes when set and 64 when clear.
  if (type != kUpstreamPort && type != kDownstreamPort && type != kPciToPcieBridge) {
    text += std::string("RCB ") + ((value & 0x8) != 0 ? "128" : "64") + " bytes, ";
  }
  return text + FlagList(value, {{4, "Disabled"}, {6, "CommClk"}, {7, "ExtSynch"}, {8, "ClockPM"}, {9, "AutWidDis"},
                                 {10, "BWInt"}, {11, "AutBWInt"}});
}

// Gives a single lower-case digit for a value below 16: 11 becomes 'a' + 1 = 'b'. Callers mask the
// value first.
char TwoHexDigits(unsigned nibble) { return static_cast<char>(nibble < 10 ? '0' + nibble : 'a' + nibble - 10); }

}  // namespace

RegisterContext RegisterContextOf(const ConfigImage& bytes) {
  RegisterContext context;
  if ((bytes[0x06] & 0x10) == 0) return context;  // no capability list
  // The two low bits of a capability pointer are reserved, so they are masked off before it serves
  // as an offset. The loop ends on an offset below 0x40, which covers the 0 that closes the list.
  unsigned offset = bytes[0x34] & 0xFC;
  // At most 48 capabilities fit in the 192 bytes after the header: a longer chain loops.
  for (unsigned visited = 0; offset >= 0x40 && visited < 48; ++visited) {
    if (bytes[offset] == 0x10) {
      // The type is in bits 7:4 of the Capabilities register, whose low byte lies two after the
      // capability's start: 0x42 gives type 4.
      context.port_type = bytes[offset + 2] >> 4 & 0xF;
      // Device Capabilities starts at offset + 4, so its bit 28 is bit 4 of the byte at offset +
      // 7.
      context.function_level_reset = (bytes[offset + 7] & 0x10) != 0;  // Device Capabilities bit 28
      return context;
    }
    offset = bytes[offset + 1] & 0xFC;
  }
  // The chain ended without a PCI Express capability, so port_type stays empty.
  return context;
}

std::optional<std::string> DecodeRegister(const std::string& name, uint32_t value, const RegisterContext& context) {
  // Names are matched exactly, so they must be spelled as in the report. A command value of 0x0006
  // starts "Control: I/O- Mem+ BusMaster+".
  if (name == "command") {
    return "Control: " + FlagList(value, {{0, "I/O"}, {1, "Mem"}, {2, "BusMaster"}, {3, "SpecCycle"}, {4, "MemWINV"},
                                          {5, "VGASnoop"}, {6, "ParErr"}, {7, "Stepping"}, {8, "SERR"}, {9, "FastB2B"},
                                          {10, "DisINTx"}});
  }
  if (name == "status") {
    // The order of the table sets the order of the text, not the bit numbers: INTx is bit 3 but
    // comes last.
    return "Status: " + FlagList(value, {{4, "Cap"}, {5, "66MHz"}, {6, "UDF"}, {7, "FastB2B"}, {8, "ParErr"}}) + " " +
           DevselTiming(value) + " " +
           FlagList(value, {{11, ">TAbort"}, {12, "<TAbort"}, {13, "<MAbort"}, {14, ">SERR"}, {15, "<PERR"}, {3, "INTx"}});
  }
  if (name == "secondary status") {
    // Bit 14 is a System Error the bridge received on its secondary side.
    return "Secondary status: " + FlagList(value, {{5, "66MHz"}, {7, "FastB2B"}, {8, "ParErr"}}) + " " + DevselTiming(value) +
           " " + FlagList(value, {{11, ">TAbort"}, {12, "<TAbort"}, {13, "<MAbort"}, {14, "<SERR"}, {15, "<PERR"}});
  }
  if (name == "bridge control") {
    return "BridgeCtl: " + FlagList(value, {{0, "Parity"}, {1, "SERR"}, {2, "NoISA"}, {3, "VGA"}, {4, "VGA16"}, {5, "MAbort"},
                                            {6, ">Reset"}, {7, "FastB2B"}, {8, "PriDiscTmr"}, {9, "SecDiscTmr"},
                                            {10, "DiscTmrStat"}, {11, "DiscTmrSERREn"}});
  }
  if (name == "device control") return DeviceControl(value, context);
  if (name == "device status") {
    return "DevSta: " + FlagList(value, {{0, "CorrErr"}, {1, "NonFatalErr"}, {2, "FatalErr"}, {3, "UnsupReq"}, {4, "AuxPwr"},
                                         {5, "TransPend"}});
  }
  if (name == "link control") return LinkControl(value, context);
  if (name == "root control") {
    return "RootCtl: " + FlagList(value, {{0, "ErrCorrectable"}, {1, "ErrNon-Fatal"}, {2, "ErrFatal"}, {3, "PMEIntEna"},
                                          {4, "CRSVisible"}});
  }
  if (name == "root status") {
    char requester[5];
    // The requester ID is the low 16 bits, written from the top digit down with shifts of 12, 8, 4
    // and 0. For 0x00010100 the text is "0100", followed by PMEStatus+ from bit 16.
    for (int digit = 0; digit < 4; ++digit) requester[digit] = TwoHexDigits(value >> (12 - 4 * digit) & 0xF);
    requester[4] = '\0';
    return std::string("RootSta: PME ReqID ") + requester + ", " + FlagList(value, {{16, "PMEStatus"}, {17, "PMEPending"}});
  }
  if (name == "slot control") {
    // The two indicators are two-bit fields, at bits 7:6 and 9:8. "Power+" says that bit 10 is
    // set, which in PCI Express turns the slot's power off. So 0x07C0 reads as both indicators Off
    // and Power+.
    return "SltCtl: Enable: " +
           FlagList(value, {{0, "AttnBtn"}, {1, "PwrFlt"}, {2, "MRL"}, {3, "PresDet"}, {4, "CmdCplt"}, {5, "HPIrq"}, {12, "LinkChg"}}) +
           " Control: AttnInd " + Indicator(value >> 6 & 3) + ", PwrInd " + Indicator(value >> 8 & 3) + ", " +
           FlagList(value, {{10, "Power"}, {11, "Interlock"}});
  }
  if (name == "slot status") {
    // Bit 5 is the MRL sensor's state; bit 2 says it changed.
    return "SltSta: Status: " + FlagList(value, {{0, "AttnBtn"}, {1, "PowerFlt"}, {5, "MRL"}, {4, "CmdCplt"}, {6, "PresDet"},
                                                  {7, "Interlock"}}) +
           " Changed: " + FlagList(value, {{2, "MRL"}, {3, "PresDet"}, {8, "LinkState"}});
  }
  // The status, mask and severity registers share one bit layout, so they share a table. The array
  // behind an initializer_list lives as long as the variable it initialises, so these stay valid
  // until the function returns; returning or storing such a list would leave it dangling.
  const Flags uncorrectable = {{4, "DLP"}, {5, "SDES"}, {12, "TLP"}, {13, "FCP"}, {14, "CmpltTO"}, {15, "CmpltAbrt"},
                               {16, "UnxCmplt"}, {17, "RxOF"}, {18, "MalfTLP"}, {19, "ECRC"}, {20, "UnsupReq"}, {21, "ACSViol"}};
  const Flags correctable = {{0, "RxErr"}, {6, "BadTLP"}, {7, "BadDLLP"}, {8, "Rollover"}, {12, "Timeout"}, {13, "AdvNonFatalErr"}};
  if (name == "AER uncorrectable status") return "UESta: " + FlagList(value, uncorrectable);
  if (name == "AER uncorrectable mask") return "UEMsk: " + FlagList(value, uncorrectable);
  if (name == "AER uncorrectable severity") return "UESvrt: " + FlagList(value, uncorrectable);
  if (name == "AER correctable status") return "CESta: " + FlagList(value, correctable);
  if (name == "AER correctable mask") return "CEMsk: " + FlagList(value, correctable);
  if (name == "AER capabilities and control") {
    // The pointer is the five low bits, a bit number from 0 to 31 written as two hex digits: 0x14
    // gives "14". The braces build a string from two characters.
    const std::string pointer = {TwoHexDigits(value >> 4 & 1), TwoHexDigits(value & 0xF)};
    return "AERCap: First Error Pointer: " + pointer + ", " +
           FlagList(value, {{5, "ECRCGenCap"}, {6, "ECRCGenEn"}, {7, "ECRCChkCap"}, {8, "ECRCChkEn"}, {9, "MultHdrRecCap"},
                            {10, "MultHdrRecEn"}, {11, "TLPPfxPres"}, {12, "HdrLogCap"}});
  }
  if (name == "AER root error command") return "RootCmd: " + FlagList(value, {{0, "CERptEn"}, {1, "NFERptEn"}, {2, "FERptEn"}});
  if (name == "AER root error status") {
    // The interrupt message number is the top five bits, so the shift needs no mask: 0x08000000
    // gives 1.
    return "RootSta: " + FlagList(value, {{0, "CERcvd"}, {1, "MultCERcvd"}, {2, "UERcvd"}, {3, "MultUERcvd"}, {4, "FirstFatal"},
                                          {5, "NonFatalMsg"}, {6, "FatalMsg"}}) +
           " IntMsg " + std::to_string(value >> 27);
  }
  // Callers must be ready for no text, as a misspelled name ends here too.
  return std::nullopt;
}

}  // namespace sim
