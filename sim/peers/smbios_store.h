#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "firmware/uefi_core.h"
#include "machine/simulator_errors.h"
#include "smbios_edit_protocol.h"

namespace sim {

// One SMBIOS structure: its formatted area (header included) and its strings.
struct SmbiosStructure {
  std::vector<uint8_t> formatted;
  std::vector<std::string> strings;

  uint8_t Type() const { return formatted[0]; }
  uint16_t Handle() const { return static_cast<uint16_t>(formatted[2] | formatted[3] << 8); }
  // The structure as it lies in the table: the formatted area, each string NUL-terminated, and the
  // terminating NUL (two NULs without strings).
  std::vector<uint8_t> Bytes() const;
  size_t Size() const;
  // Bytes() into a buffer of Size() bytes.
  void CopyBytes(uint8_t* destination) const;
};

// Builders for the records a board describes.
SmbiosStructure SystemSlotRecord(uint16_t handle, const std::string& designation);
// One additional-information entry per referenced handle, each with the same string.
SmbiosStructure AdditionalInformationRecord(uint16_t handle, const std::vector<uint16_t>& refers_to, const std::string& text);

// The handles a type 40 record's entries refer to, in entry order; none for another type.
std::vector<uint16_t> ReferencedHandles(const SmbiosStructure& record);
// A type 9 record's Slot Designation string; none for another type or a string it lacks.
std::optional<std::string> SlotDesignation(const SmbiosStructure& record);

// An additional-information entry that names a handle no record has (any longer).
struct DanglingReference {
  uint16_t record;     // the type 40 record's own handle
  uint16_t refers_to;  // the handle its entry names
};

// The SMBIOS table as the firmware's SMBIOS module keeps it, and its edit protocol: records read by
// type and instance (from 1) as pool copies the caller frees, and deleted by handle.
class SmbiosStore {
 public:
  SmbiosStore(UefiCore& uefi, SimulatorErrorLog& errors);
  SmbiosStore(const SmbiosStore&) = delete;
  SmbiosStore& operator=(const SmbiosStore&) = delete;

  void SetRecords(std::vector<SmbiosStructure> records);
  const std::list<SmbiosStructure>& Records() const { return records_; }
  const std::vector<uint16_t>& Deleted() const { return deleted_; }
  // The records deleted, as they were, in deletion order.
  const std::vector<SmbiosStructure>& DeletedRecords() const { return deleted_records_; }
  // Every entry of the type 40 records that refers to a handle the table does not hold, in table
  // order: what dmidecode shows as a reference to nothing.
  std::vector<DanglingReference> DanglingReferences() const;
  unsigned ReadCalls() const { return read_calls_; }
  SMBIOS_EDIT_PROTOCOL* Protocol() { return &protocol_; }

  // The read of that type and instance fails with the status from now on, returning no copy, as a
  // store whose table is damaged there would.
  void FailRead(UINT8 type, UINT8 instance, EFI_STATUS status) { failing_reads_[{type, instance}] = status; }

  EFI_STATUS ReadRecordByType(UINT8 type, UINT8 instance, VOID** record, UINT64* other);
  EFI_STATUS DeleteRecord(UINT16 handle);

 private:
  UefiCore& uefi_;
  SimulatorErrorLog& errors_;
  SMBIOS_EDIT_PROTOCOL protocol_{};
  // A list: the pruning deletes a run of records from the middle of large tables, one call each.
  std::list<SmbiosStructure> records_;
  // Where the last read found its record: firmware reads the instances of a type in order, and
  // the next one is searched for from there. Forgotten whenever the records change.
  struct ReadPosition {
    std::list<SmbiosStructure>::const_iterator record;
    UINT8 type;
    UINT8 instance;
  };
  std::optional<ReadPosition> last_read_;
  std::vector<uint16_t> deleted_;
  std::vector<SmbiosStructure> deleted_records_;
  unsigned read_calls_ = 0;
  std::map<std::pair<UINT8, UINT8>, EFI_STATUS> failing_reads_;
};

}  // namespace sim
