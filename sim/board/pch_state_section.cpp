/*
 * Turns the `cmos` and `gpio` parts of a board description into initial register bytes and pad
 * states. Each parser checks the field names, then converts the values within their ranges, and
 * reports a bad one under the path of its field. Both also refuse a register or pad that is set
 * twice, whether by two raw entries or by a shorthand (the signature, the board strap) and a raw
 * entry, so the order of entries cannot decide the outcome.
 */
#include "board/pch_state_section.h"

#include <map>

#include "machine/cmos.h"
#include "machine/pch_sideband.h"
#include "pch_gpio.h"
#include "util/hex.h"
#include "util/printable.h"

namespace sim {
namespace {

using nlohmann::json;

constexpr size_t kSignatureLength = 4;

// Packs a pad identifier: chipset code in bits 24 to 31, group in bits 16 to 23, pad number below.
// Strap bit 2 thus lands two pads after BOARD_STRAP_FIRST_PAD.
uint32_t StrapPad(uint32_t bit) {
  return PCH_GPIO_CHIPSET_CODE_SERVER << 24 | BOARD_STRAP_GROUP << 16 | (BOARD_STRAP_FIRST_PAD + bit);
}

}  // namespace

CmosDescription ParseCmosSection(const JsonReader& reader, const json& value) {
  reader.CheckFields(value, "cmos", {"signature", "bytes"});
  CmosDescription cmos;
  // The signature comes first because the register check below depends on it. When the field is
  // absent, whatever CmosDescription starts with stays in force, for that check too.
  if (value.contains("signature")) {
    const json& signature = value["signature"];
    if (signature.is_null()) {
      cmos.signature.reset();
    } else {
      const std::string text = reader.String(signature, "cmos.signature");
      // The size counts bytes, so a character that takes several in UTF-8 uses up several of the
      // four.
      if (text.size() != kSignatureLength) {
        reader.Fail("cmos.signature", "got \"" + Printable(text) + "\"; expected 4 characters (one byte each, registers "
                                      "0x56 to 0x59), such as \"ZEPH\", or null");
      }
      cmos.signature = std::array<uint8_t, 4>{};
      for (size_t index = 0; index < kSignatureLength; ++index) (*cmos.signature)[index] = static_cast<uint8_t>(text[index]);
    }
  }
  if (value.contains("bytes")) {
    const json& bytes = value["bytes"];
    if (!bytes.is_object()) reader.Expected("cmos.bytes", "an object of CMOS register to value", bytes);
    for (const auto& [key, byte] : bytes.items()) {
      const std::string path = JsonReader::Child("cmos.bytes", key);
      const auto index = static_cast<uint8_t>(reader.KeyNumber(key, path, Cmos::kRegisters - 1));
      // The keys of a JSON object are distinct strings, so this catches two spellings of one
      // register number.
      if (cmos.bytes.contains(index)) reader.Fail(path, "register " + Hex(index, 2) + " is given twice");
      if (cmos.signature && index >= kCmosSignatureRegister && index < kCmosSignatureRegister + kSignatureLength) {
        reader.Fail(path, "register " + Hex(index, 2) + " holds the signature; expected it set through "
                          "`cmos.signature` (or that to be null)");
      }
      cmos.bytes[index] = static_cast<uint8_t>(reader.Number(byte, path, 0, 255));
    }
  }
  return cmos;
}

std::vector<GpioPadDescription> ParseGpioSection(const JsonReader& reader, const json& value) {
  reader.CheckFields(value, "gpio", {"board_strap", "pads"});
  std::map<uint32_t, std::string> given;  // pad to the field that set it
  std::vector<GpioPadDescription> pads;
  if (value.contains("board_strap")) {
    const auto strap = static_cast<uint32_t>(reader.Number(value["board_strap"], "gpio.board_strap", 0, 15));
    for (uint32_t bit = 0; bit < BOARD_STRAP_PAD_COUNT; ++bit) {
      // Bit n of the strap becomes the input of strap pad n: 5 (binary 0101) sets pads 0 and 2 and
      // clears pad 1.
      pads.push_back({StrapPad(bit), PCH_GPIO_OWNER_HOST, ((strap >> bit) & 1) != 0});
      given[StrapPad(bit)] = "gpio.board_strap";
    }
  }
  if (value.contains("pads")) {
    const json& list = value["pads"];
    if (!list.is_array() || list.size() > PCH_GPIO_GROUP_COUNT * 24) {
      reader.Expected("gpio.pads", "an array of pads", list);
    }
    for (size_t index = 0; index < list.size(); ++index) {
      const std::string path = "gpio.pads[" + std::to_string(index) + "]";
      const json& entry = list[index];
      reader.CheckFields(entry, path, {"pad", "owner", "input"});
      if (!entry.contains("pad")) reader.Fail(path + ".pad", "missing; expected a pad identifier such as \"0x01060004\"");
      GpioPadDescription pad;
      pad.pad = static_cast<uint32_t>(reader.Number(entry["pad"], path + ".pad", 0, 0xFFFFFFFF));
      if (!PchSideband::PadExists(pad.pad)) {
        reader.Fail(path + ".pad", Hex(pad.pad, 8) + " is no pad of this PCH; expected chipset code 1 in bits 24 to 31, "
                                   "a group from 0 to 12 in bits 16 to 23 and a pad number below the group's pad count");
      }
      if (auto earlier = given.find(pad.pad); earlier != given.end()) {
        reader.Fail(path + ".pad", Hex(pad.pad, 8) + " is already set by " + earlier->second);
      }
      // Remembered under its path so that a later entry for the same pad can name this one. An
      // owner or input left out keeps GpioPadDescription's default.
      given[pad.pad] = path;
      if (entry.contains("owner")) pad.owner = static_cast<uint8_t>(reader.Number(entry["owner"], path + ".owner", 0, 3));
      if (entry.contains("input")) pad.input = reader.Number(entry["input"], path + ".input", 0, 1) != 0;
      pads.push_back(pad);
    }
  }
  return pads;
}

}  // namespace sim
