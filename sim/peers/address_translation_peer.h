#pragma once

#include <cstdint>
#include <vector>

#include "address_translation_service.h"
#include "machine/simulator_errors.h"
#include "machine/smram.h"
#include "peers/memory_map.h"

namespace sim {

// One TranslateSystemAddress call as the service answered it.
struct AddressTranslation {
  uint64_t address;
  EFI_STATUS status;
  std::optional<DecodedAddress> location;
};

// The silicon's SMM address translation service over the board's memory map. It answers only in
// SMM, fills the socket, controller, channel and slot bytes of the caller's record, and fails with
// EFI_NOT_FOUND for an address in the MMIO hole, beyond the installed memory or on an absent DIMM.
class AddressTranslationPeer {
 public:
  AddressTranslationPeer(const Smram& smram, SimulatorErrorLog& errors);
  AddressTranslationPeer(const AddressTranslationPeer&) = delete;
  AddressTranslationPeer& operator=(const AddressTranslationPeer&) = delete;

  void SetMemoryMap(MemoryMap map) { map_ = std::move(map); }
  const MemoryMap& Map() const { return map_; }
  ADDRESS_TRANSLATION_SERVICE* Service() { return &service_; }
  const std::vector<AddressTranslation>& Translations() const { return translations_; }

  EFI_STATUS Translate(uint64_t address, VOID* result);
  void ReportSiliconFunctionCall();

 private:
  const Smram& smram_;
  SimulatorErrorLog& errors_;
  MemoryMap map_;
  ADDRESS_TRANSLATION_SERVICE service_{};
  std::vector<AddressTranslation> translations_;
};

}  // namespace sim
