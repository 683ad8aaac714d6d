/*
 * Keeps a list of SMBIOS records, serves them through an edit protocol, and builds and inspects
 * two kinds of record. A call through the protocol enters a free function, which finds the store
 * through the active machine and forwards to its method. Reads hand out pool copies in the table's
 * byte layout, so a later deletion leaves a caller's copy intact. The position of the last
 * successful read is remembered to shorten in-order reads, and a change to the list must discard
 * it.
 */
#include "peers/smbios_store.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>

#include "active_machine.h"
#include "machine.h"

namespace sim {
namespace {

// The protocol's functions receive no pointer to a store, so the machine active at the time of the
// call decides which store answers.
EFI_STATUS EFIAPI DeleteRecordService(UINT16 handle) { return ActiveMachine::Current().Smbios().DeleteRecord(handle); }

EFI_STATUS EFIAPI ReadRecordByTypeService(UINT8 type, UINT8 instance, VOID** record, UINT64* other) {
  return ActiveMachine::Current().Smbios().ReadRecordByType(type, instance, record, other);
}

constexpr uint8_t kSystemSlotsLength = 0x11;
constexpr uint8_t kSlotTypePcieX16 = 0xB6;  // PCI Express Gen 3 x16
constexpr uint8_t kSlotWidthX16 = 0x0D;
constexpr uint8_t kSlotInUse = 0x04;
constexpr uint8_t kSlotLengthLong = 0x04;
constexpr uint8_t kAdditionalInfoEntryLength = 6;  // length, handle, offset, string, one value byte

}  // namespace

std::vector<uint8_t> SmbiosStructure::Bytes() const {
  std::vector<uint8_t> bytes(Size());
  CopyBytes(bytes.data());
  return bytes;
}

// Must agree with CopyBytes to the byte, because buffers are allocated from it. A 17-byte
// formatted area with the string "SLOT1" takes 17 + 1 + 6 = 24 bytes; without strings it takes 19.
size_t SmbiosStructure::Size() const {
  size_t size = formatted.size() + (strings.empty() ? 2 : 1);
  for (const std::string& text : strings) size += text.size() + 1;
  return size;
}

void SmbiosStructure::CopyBytes(uint8_t* destination) const {
  destination = std::copy(formatted.begin(), formatted.end(), destination);
  for (const std::string& text : strings) {
    destination = std::copy(text.begin(), text.end(), destination);
    *destination++ = 0;
  }
  // Without strings, this NUL and the one below form the closing pair; with strings, the last
  // string's own NUL is the first of the two.
  if (strings.empty()) *destination++ = 0;
  *destination = 0;
}

SmbiosStructure SystemSlotRecord(uint16_t handle, const std::string& designation) {
  SmbiosStructure record;
  // The bytes listed must number kSystemSlotsLength (17), since a reader finds the strings by the
  // length byte.
  record.formatted = {9, kSystemSlotsLength, static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8),
                      1,  // designation: string 1
                      kSlotTypePcieX16, kSlotWidthX16, kSlotInUse, kSlotLengthLong,
                      0, 0,  // slot ID
                      0x04, 0x01,  // 3.3 V; PME
                      0x00, 0x00, 0xFF, 0xFF};  // segment 0, bus and device/function unknown
  record.strings = {designation};
  return record;
}

SmbiosStructure AdditionalInformationRecord(uint16_t handle, const std::vector<uint16_t>& refers_to, const std::string& text) {
  SmbiosStructure record;
  record.formatted = {40, 0, static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8),
                      static_cast<uint8_t>(refers_to.size())};
  for (uint16_t referenced : refers_to) {
    const uint8_t entry[] = {kAdditionalInfoEntryLength, static_cast<uint8_t>(referenced), static_cast<uint8_t>(referenced >> 8),
                             0x04,  // the referenced structure's byte 4
                             1,     // string 1
                             0};
    record.formatted.insert(record.formatted.end(), std::begin(entry), std::end(entry));
  }
  // The length is known once the entries are in: two references give 5 + 2 * 6 = 17. The byte can
  // hold it for up to 41 references (251).
  record.formatted[1] = static_cast<uint8_t>(record.formatted.size());
  record.strings = {text};
  return record;
}

SmbiosStore::SmbiosStore(UefiCore& uefi, SimulatorErrorLog& errors) : uefi_(uefi), errors_(errors) {
  protocol_.DeleteRecord = DeleteRecordService;
  protocol_.ReadRecordByType = ReadRecordByTypeService;
}

std::vector<uint16_t> ReferencedHandles(const SmbiosStructure& record) {
  std::vector<uint16_t> handles;
  if (record.Type() != 40 || record.formatted.size() < 5) return handles;
  // Entries follow the count at byte 4, each with its own length byte; a short or cut entry ends
  // the walk, as it ends dmidecode's.
  const std::vector<uint8_t>& bytes = record.formatted;
  size_t offset = 5;
  for (unsigned entry = 0; entry < bytes[4] && offset + 3 <= bytes.size(); ++entry) {
    const uint8_t length = bytes[offset];
    handles.push_back(static_cast<uint16_t>(bytes[offset + 1] | bytes[offset + 2] << 8));
    // A length of 0 would leave the offset in place and repeat the same handle until the count ran
    // out. A 6-byte entry moves the offset from 5 to 11.
    if (length < 5) break;
    offset += length;
  }
  return handles;
}

std::optional<std::string> SlotDesignation(const SmbiosStructure& record) {
  if (record.Type() != 9 || record.formatted.size() < 5) return std::nullopt;
  const uint8_t number = record.formatted[4];
  // String numbers start at 1 and 0 means no string, so number 1 is strings[0].
  if (number == 0 || number > record.strings.size()) return std::nullopt;
  return record.strings[number - 1];
}

std::vector<DanglingReference> SmbiosStore::DanglingReferences() const {
  std::set<uint16_t> handles;
  // The handles are all gathered before a reference is tested, so that a record may refer to one
  // further down the table.
  for (const SmbiosStructure& record : records_) handles.insert(record.Handle());
  std::vector<DanglingReference> dangling;
  for (const SmbiosStructure& record : records_) {
    for (const uint16_t refers_to : ReferencedHandles(record)) {
      if (!handles.contains(refers_to)) dangling.push_back({record.Handle(), refers_to});
    }
  }
  return dangling;
}

void SmbiosStore::SetRecords(std::vector<SmbiosStructure> records) {
  records_.assign(std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
  // The remembered iterator points at an element of the old contents and must not outlive them.
  // The deletion history, the read count and the failing reads stay as they are.
  last_read_.reset();
}

EFI_STATUS SmbiosStore::ReadRecordByType(UINT8 type, UINT8 instance, VOID** record, UINT64* other) {
  ++read_calls_;
  if (record == nullptr) {
    errors_.Report("smbios", "ReadRecordByType was given no place for the record's address");
    return EFI_INVALID_PARAMETER;
  }
  *record = nullptr;
  if (other != nullptr) *other = 0;
  // Comes before the search, so a read set to fail does so whether or not such a record exists. By
  // now the call is counted and the outputs are cleared.
  if (auto failing = failing_reads_.find({type, instance}); failing != failing_reads_.end()) return failing->second;
  auto structure = records_.cbegin();
  unsigned seen = 0;
  // After instance 3 of a type, a request for 5 resumes behind that record with seen at 3 and
  // counts 4, then 5. The same or a lower instance, or another type, starts from the beginning of
  // the list.
  if (last_read_ && last_read_->type == type && last_read_->instance < instance) {
    structure = std::next(last_read_->record);
    seen = last_read_->instance;
  }
  for (; structure != records_.cend(); ++structure) {
    // The type test short-circuits, so seen rises only for records of the wanted type. It is at
    // least 1 at a match, so instance 0 finds nothing.
    if (structure->Type() != type || ++seen != instance) continue;
    VOID* copy = nullptr;
    const EFI_STATUS status = uefi_.AllocatePool(EfiBootServicesData, structure->Size(), &copy);
    // The caller's pointer stays null and the remembered position is unchanged.
    if (EFI_ERROR(status)) return status;
    structure->CopyBytes(static_cast<uint8_t*>(copy));
    *record = copy;
    last_read_ = ReadPosition{structure, type, instance};
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS SmbiosStore::DeleteRecord(UINT16 handle) {
  for (auto structure = records_.begin(); structure != records_.end(); ++structure) {
    if (structure->Handle() != handle) continue;
    // Copied before the erase destroys the record.
    deleted_records_.push_back(*structure);
    records_.erase(structure);
    // The position may point at the erased record, and its count is stale too: with instance 1
    // deleted, the former instance 3 is now 2.
    last_read_.reset();
    deleted_.push_back(handle);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

}  // namespace sim
