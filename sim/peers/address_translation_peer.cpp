/*
 * Answers the firmware's address translation calls from the board's memory map and records the
 * outcome of each. The service table holds plain function pointers that carry no object, so the
 * free functions reach the peer through the active machine, which must therefore be set when the
 * firmware calls.
 */
#include "peers/address_translation_peer.h"

#include "active_machine.h"
#include "machine.h"
#include "util/hex.h"

namespace sim {
namespace {

EFI_STATUS EFIAPI TranslateSystemAddressService(UINT64 address, VOID* result) {
  return ActiveMachine::Current().AddressTranslation().Translate(address, result);
}

// The silicon's other functions are outside what the board calls; one that is called anyway is
// reported rather than answered with made-up results.
EFI_STATUS EFIAPI SiliconFunctionService() {
  ActiveMachine::Current().AddressTranslation().ReportSiliconFunctionCall();
  return EFI_UNSUPPORTED;
}

}  // namespace

AddressTranslationPeer::AddressTranslationPeer(const Smram& smram, SimulatorErrorLog& errors)
    : smram_(smram), errors_(errors) {
  // The cast lets one function fill all the slots whatever their signatures, so a stray call is
  // reported instead of jumping through a null pointer.
  for (VOID*& function : service_.SiliconFunctions) function = reinterpret_cast<VOID*>(&SiliconFunctionService);
  service_.TranslateSystemAddress = TranslateSystemAddressService;
}

void AddressTranslationPeer::ReportSiliconFunctionCall() {
  errors_.Report("address translation", "a function of AddressTranslationService other than "
                                        "TranslateSystemAddress (index 32) was called");
}

EFI_STATUS AddressTranslationPeer::Translate(uint64_t address, VOID* result) {
  // The report does not end the call; it is still translated and recorded.
  if (!smram_.ProcessorInSmm()) {
    errors_.Report("address translation", "TranslateSystemAddress(" + Hex(address) + ") called outside SMM");
  }
  if (result == nullptr) {
    translations_.push_back({address, EFI_INVALID_PARAMETER, std::nullopt});
    return EFI_INVALID_PARAMETER;
  }
  const MemoryMap::Decoded decoded = map_.Decode(address);
  if (!decoded.location) {
    translations_.push_back({address, EFI_NOT_FOUND, std::nullopt});
    return EFI_NOT_FOUND;
  }
  // Only the fields below are written; the rest of the record keeps its contents. No size comes
  // with the pointer, so the caller's buffer must reach the highest of these offsets.
  auto* record = static_cast<UINT8*>(result);
  const DimmPosition& dimm = decoded.location->dimm;
  record[ADDRESS_TRANSLATION_SOCKET_OFFSET] = static_cast<UINT8>(dimm.socket);
  record[ADDRESS_TRANSLATION_MEMORY_CONTROLLER_OFFSET] = static_cast<UINT8>(dimm.controller);
  record[ADDRESS_TRANSLATION_CHANNEL_OFFSET] = static_cast<UINT8>(dimm.channel);
  record[ADDRESS_TRANSLATION_DIMM_OFFSET] = static_cast<UINT8>(dimm.slot);
  translations_.push_back({address, EFI_SUCCESS, decoded.location});
  return EFI_SUCCESS;
}

}  // namespace sim
