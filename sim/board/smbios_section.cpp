#include "board/smbios_section.h"

#include <set>
#include <string>

#include "peers/smbios_dump_format.h"
#include "util/hex.h"
#include "util/input_file.h"
#include "util/printable.h"

namespace sim {
namespace {

using nlohmann::json;

constexpr size_t kMaxRecords = 1024;
constexpr size_t kMaxReferences = 32;
constexpr size_t kMaxText = 64;
// 0xFFFE and 0xFFFF are reserved handle values.
constexpr uint64_t kLastHandle = 0xFFFD;

std::string Text(const JsonReader& reader, const json& value, const std::string& path) {
  const std::string text = reader.String(value, path);
  if (text.empty() || text.size() > kMaxText || text.find('\0') != std::string::npos) {
    reader.Fail(path, "expected a non-empty string of at most 64 characters without NUL");
  }
  return text;
}

std::vector<SmbiosStructure> ReadDump(const JsonReader& reader, const json& value, const std::filesystem::path& folder) {
  const std::string name = reader.String(value, "smbios.dump");
  if (name.empty() || Printable(name) != name) reader.Expected("smbios.dump", "a file name of printable ASCII characters", value);
  const std::filesystem::path file = folder / name;
  try {
    reader.NoteFileRead(file);
    return ParseSmbiosDump(ReadBinaryInputFile(file));
  } catch (const InputFileError& error) {
    reader.Fail("smbios.dump", Printable(file.string()) + ": " + error.what());
  } catch (const SmbiosDumpError& error) {
    reader.Fail("smbios.dump", Printable(file.string()) + ": " + error.what() + " (expected an image from dmidecode --dump-bin)");
  }
}

}  // namespace

std::vector<SmbiosStructure> ParseSmbiosSection(const JsonReader& reader, const json& value, const std::filesystem::path& folder) {
  reader.CheckFields(value, "smbios", {"records", "dump"});
  if (value.contains("dump") && !value["dump"].is_null()) {
    if (value.contains("records")) reader.Fail("smbios", "both `records` and `dump`; expected one: the dump replaces the records");
    return ReadDump(reader, value["dump"], folder);
  }
  std::vector<SmbiosStructure> records;
  if (!value.contains("records")) return records;
  const json& list = value["records"];
  if (!list.is_array() || list.size() > kMaxRecords) reader.Expected("smbios.records", "an array of at most 1024 records", list);
  std::set<uint64_t> handles;
  for (size_t index = 0; index < list.size(); ++index) {
    const std::string path = JsonReader::Index("smbios.records", index);
    const json& entry = list[index];
    if (!entry.is_object() || !entry.contains("type")) reader.Fail(path, "expected a record with `type` and `handle`");
    const uint64_t type = reader.Number(entry["type"], path + ".type", 0, 255);
    if (!entry.contains("handle")) reader.Fail(path + ".handle", "missing; expected the record's handle");
    const uint64_t handle = reader.Number(entry["handle"], path + ".handle", 0, kLastHandle);
    if (!handles.insert(handle).second) reader.Fail(path + ".handle", Hex(handle, 4) + " is given twice");
    if (type == 9) {
      reader.CheckFields(entry, path, {"type", "handle", "designation"});
      if (!entry.contains("designation")) reader.Fail(path + ".designation", "missing; expected the slot's name");
      records.push_back(SystemSlotRecord(static_cast<uint16_t>(handle), Text(reader, entry["designation"], path + ".designation")));
    } else if (type == 40) {
      reader.CheckFields(entry, path, {"type", "handle", "refers_to", "string"});
      if (!entry.contains("refers_to")) reader.Fail(path + ".refers_to", "missing; expected the handle (or handles) the record refers to");
      std::vector<uint16_t> refers_to;
      const json& references = entry["refers_to"];
      if (references.is_array()) {
        if (references.empty() || references.size() > kMaxReferences) {
          reader.Expected(path + ".refers_to", "a handle or an array of 1 to 32 handles, one per entry", references);
        }
        for (size_t reference = 0; reference < references.size(); ++reference) {
          refers_to.push_back(static_cast<uint16_t>(
              reader.Number(references[reference], JsonReader::Index(path + ".refers_to", reference), 0, 0xFFFF)));
        }
      } else {
        refers_to.push_back(static_cast<uint16_t>(reader.Number(references, path + ".refers_to", 0, 0xFFFF)));
      }
      const std::string text = entry.contains("string") ? Text(reader, entry["string"], path + ".string") : "riser";
      records.push_back(AdditionalInformationRecord(static_cast<uint16_t>(handle), refers_to, text));
    } else {
      reader.Fail(path + ".type", "type " + std::to_string(type) + " is not supported yet; expected 9 (system slots) or 40 "
                                  "(additional information)");
    }
  }
  return records;
}

}  // namespace sim
