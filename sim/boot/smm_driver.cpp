/*
 * Runs the driver's entry point against a simulated machine and answers questions about the module
 * afterwards. LoadAndStart resets the module's state before the entry runs, so an offset left by
 * an earlier run does not carry over. FunctionName knows the entry itself and hands other pointers
 * to HandlerName.
 */
#include "boot/smm_driver.h"

#include "dimm_locator_smm.h"
#include "machine.h"

namespace sim {

EFI_STATUS SmmDriverImage::LoadAndStart(Machine& machine, bool in_smm) {
  DimmLocatorSmmResetState();
  EFI_SYSTEM_TABLE* system_table = machine.Uefi().SystemTable();
  EFI_HANDLE image = machine.Uefi().InstallProtocol(kLoadedImageProtocolGuid, machine.Markers().Next());
  // Lives until the function returns, so the entry runs within its lifetime on both paths.
  const CostLedger::FirmwareCall call(machine.Costs(), reinterpret_cast<const void*>(DimmLocatorEntry), "entry");
  if (!in_smm) return DimmLocatorEntry(image, system_table);
  return machine.Smm().RunInSmm([&] { return DimmLocatorEntry(image, system_table); });
}

std::optional<uint32_t> SmmDriverImage::TranslationBlockOffset() {
  // The separate flag lets a stored offset of 0 be told from none.
  if (!gDimmLocatorSmm.TranslationBlockOffsetSet) return std::nullopt;
  return gDimmLocatorSmm.TranslationBlockOffset;
}

std::string SmmDriverImage::FunctionName(const void* function) {
  if (function == reinterpret_cast<const void*>(DimmLocatorEntry)) return "DimmLocatorEntry";
  return HandlerName(reinterpret_cast<EFI_SMM_HANDLER_ENTRY_POINT2>(const_cast<void*>(function)));
}

std::string SmmDriverImage::HandlerName(EFI_SMM_HANDLER_ENTRY_POINT2 handler) {
  if (handler == TranslationSmiHandler) return "TranslationSmiHandler";
  if (handler == IgnoredSmiHandler) return "IgnoredSmiHandler";
  return {};
}

}  // namespace sim
