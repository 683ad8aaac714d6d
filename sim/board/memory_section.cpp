#include "board/memory_section.h"

#include <algorithm>

#include "board/board_description.h"
#include "machine/smram.h"
#include "peers/legacy_bios_ext_peer.h"
#include "util/hex.h"
#include "util/input_file.h"

namespace sim {
namespace {

using nlohmann::json;

constexpr uint64_t kMiB = uint64_t{1} << 20;
// What the processors can address: 52 physical address bits.
constexpr uint64_t kSmramAlignment = 4096;

void ParseSmram(const JsonReader& reader, const json& value, MemoryMapConfig& config) {
  reader.CheckFields(value, "memory.smram", {"base", "size"});
  if (!value.contains("base") || !value.contains("size")) {
    reader.Fail("memory.smram", "expected both `base` and `size`");
  }
  config.smram_base = reader.Number(value["base"], "memory.smram.base", 0, kFourGiB - 1);
  config.smram_size = reader.Number(value["size"], "memory.smram.size", kSmramAlignment, kFourGiB);
  if (*config.smram_base % kSmramAlignment != 0) reader.Fail("memory.smram.base", "expected a multiple of 4 KiB");
  if (*config.smram_size % kSmramAlignment != 0) reader.Fail("memory.smram.size", "expected a multiple of 4 KiB");
}

}  // namespace

std::vector<DimmPosition> DimmsLabelled(const MemoryMapConfig& config, const std::string& label) {
  std::vector<DimmPosition> named;
  for (const DimmPosition& dimm : MemoryMap(config).AllDimms()) {
    if (DimmLabel(dimm) == label) named.push_back(dimm);
  }
  return named;
}

MemoryMapConfig ParseMemorySection(const JsonReader& reader, const json& value) {
  reader.CheckFields(value, "memory", {"sockets", "controllers", "channels", "slots", "dimm_gib", "absent", "tolm",
                                       "channel_granularity", "smram", "aseg"});
  MemoryMapConfig config;
  if (value.contains("sockets")) config.sockets = static_cast<unsigned>(reader.Number(value["sockets"], "memory.sockets", 1, 4));
  if (value.contains("controllers")) {
    config.controllers = static_cast<unsigned>(reader.Number(value["controllers"], "memory.controllers", 1, 4));
  }
  if (value.contains("channels")) config.channels = static_cast<unsigned>(reader.Number(value["channels"], "memory.channels", 1, 8));
  if (value.contains("slots")) config.slots = static_cast<unsigned>(reader.Number(value["slots"], "memory.slots", 1, 8));
  if (value.contains("dimm_gib")) config.dimm_gib = reader.Number(value["dimm_gib"], "memory.dimm_gib", 1, 65536);
  if (value.contains("tolm")) {
    config.tolm = reader.Number(value["tolm"], "memory.tolm", kMiB, kFourGiB);
    if (config.tolm % kMiB != 0) reader.Fail("memory.tolm", "expected a multiple of 1 MiB");
  }
  if (value.contains("channel_granularity")) {
    // Up to 1 GiB, the smallest DIMM: a DIMM's share of its channel is then whole lines.
    config.channel_granularity = reader.Number(value["channel_granularity"], "memory.channel_granularity", 64, uint64_t{1} << 30);
    if ((config.channel_granularity & (config.channel_granularity - 1)) != 0) {
      reader.Fail("memory.channel_granularity", "expected a power of two from 64 bytes to 1 GiB");
    }
  }
  const MemoryMap shape(config);
  // At most 4 sockets of 256 DIMMs of 64 TiB: no product here overflows 64 bits.
  if (shape.InstalledBytes() + shape.HoleBytes() > kPhysicalAddressLimit) {
    reader.Fail("memory.dimm_gib", "the memory map reaches past the processors' 52-bit physical address space; "
                                   "expected fewer or smaller DIMMs");
  }

  if (value.contains("absent")) {
    const json& absent = value["absent"];
    if (!absent.is_array()) reader.Expected("memory.absent", "an array of DIMM labels such as \"P2-DIMMF2\"", absent);
    for (size_t index = 0; index < absent.size(); ++index) {
      const std::string path = "memory.absent[" + std::to_string(index) + "]";
      const std::string label = reader.String(absent[index], path);
      const std::vector<DimmPosition> named = DimmsLabelled(config, label);
      if (named.empty()) {
        reader.Fail(path, "got \"" + Printable(label) + "\", which names no slot of this board; expected a label such as "
                              "P1-DIMMA1, socket P1 to P" + std::to_string(config.sockets) + ", slot 1 to " +
                              std::to_string(config.slots));
      }
      if (named.size() > 1) {
        reader.Fail(path, "\"" + Printable(label) + "\" is printed beside " + std::to_string(named.size()) +
                              " slots of this board (labels repeat with more than two controllers or three channels); "
                              "expected a label that names one slot");
      }
      if (std::find(config.absent.begin(), config.absent.end(), named.front()) != config.absent.end()) {
        reader.Fail(path, label + " is given twice");
      }
      config.absent.push_back(named.front());
    }
  }

  if (value.contains("smram")) ParseSmram(reader, value["smram"], config);
  if (value.contains("aseg")) config.aseg = reader.Boolean(value["aseg"], "memory.aseg");
  const MemoryMap map(config);
  if (config.aseg && map.SmramBase() < Smram::kAseg.base + Smram::kAseg.size &&
      map.SmramBase() + map.SmramSize() > Smram::kAseg.base) {
    reader.Fail("memory.aseg", "the legacy SMRAM window 0xA0000 to 0xBFFFF overlaps SMRAM at " + Hex(map.SmramBase()) +
                                   "; expected SMRAM elsewhere, or false");
  }
  const std::string smram_path = value.contains("smram") ? "memory.smram" : "memory.tolm";
  if (map.SmramSize() > config.tolm) {
    reader.Fail(smram_path, "SMRAM of " + Hex(map.SmramSize()) + " bytes is larger than the memory below tolm " +
                                Hex(config.tolm) + "; expected it to fit below tolm");
  }
  if (map.SmramBase() < LegacyBiosExtPeer::kConventionalMemoryTop) {
    reader.Fail(smram_path, "SMRAM at " + Hex(map.SmramBase()) + " overlaps conventional memory below " +
                                Hex(LegacyBiosExtPeer::kConventionalMemoryTop) + "; expected it above");
  }
  if (map.SmramBase() + map.SmramSize() > config.tolm) {
    reader.Fail(smram_path, "SMRAM ends at " + Hex(map.SmramBase() + map.SmramSize()) + ", above tolm " +
                                Hex(config.tolm) + "; expected it in the DRAM below the MMIO hole");
  }
  if (map.SmramBase() + map.SmramSize() > map.InstalledBytes()) {
    reader.Fail(smram_path, "SMRAM ends at " + Hex(map.SmramBase() + map.SmramSize()) +
                                ", beyond the installed memory; expected it inside DRAM");
  }
  // The firmware's own memory must be fitted: base memory (the EBDA and its tables) and SMRAM.
  struct Needed {
    const char* what;
    uint64_t first, last;
  };
  for (const Needed& needed : {Needed{"base memory below 640 KiB, where the EBDA lies", 0, LegacyBiosExtPeer::kConventionalMemoryTop - 1},
                               Needed{"SMRAM", map.SmramBase(), map.SmramBase() + map.SmramSize() - 1}}) {
    if (const std::optional<DimmPosition> absent = map.AbsentDimmIn(needed.first, needed.last)) {
      const auto index = std::find(config.absent.begin(), config.absent.end(), *absent) - config.absent.begin();
      reader.Fail("memory.absent[" + std::to_string(index) + "]",
                  DimmLabel(*absent) + " holds part of " + needed.what + "; expected that memory on fitted DIMMs");
    }
  }
  return config;
}

}  // namespace sim
