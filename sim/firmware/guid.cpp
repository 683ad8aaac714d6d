#include "firmware/guid.h"

#include <cstdio>
#include <utility>

#include "board_guids.h"

namespace sim {
namespace {

struct KnownGuid {
  const EFI_GUID* guid;
  const char* name;
};

constexpr KnownGuid kKnownGuids[] = {
    {&gPeiBoardHookTablePpiGuid, "PeiBoardHookTable"},
    {&gDxeBoardHookTableProtocolGuid, "DxeBoardHookTable"},
    {&gTranslationBlockProtocolGuid, "TranslationBlockProtocol"},
    {&gBoardFlagsHobGuid, "BoardFlagsHob"},
    {&gSetupVariableGuid, "SetupVariable"},
    {&gEfiEventReadyToBootGuid, "ReadyToBoot"},
    {&gPcdPpiGuid, "PcdPpi"},
    {&gPcdProtocolGuid, "PcdProtocol"},
    {&gIpmiTransportPpiGuid, "IpmiTransportPpi"},
    {&gIpmiTransportProtocolGuid, "IpmiTransportProtocol"},
    {&gReadOnlyVariablePpiGuid, "ReadOnlyVariablePpi"},
    {&gRegisterAccessProtocolGuid, "RegisterAccessProtocol"},
    {&gIioTopologyProtocolGuid, "IioTopologyProtocol"},
    {&gFormCustomizationProtocolGuid, "FormCustomizationProtocol"},
    {&gSmbiosTriggerProtocolGuid, "SmbiosTriggerProtocol"},
    {&gSmbiosEditProtocolGuid, "SmbiosEditProtocol"},
    {&gBeforeBootProtocolGuid, "BeforeBootProtocol"},
    {&gLegacyBootProtocolGuid, "LegacyBootProtocol"},
    {&gLegacyBiosExtProtocolGuid, "LegacyBiosExtProtocol"},
    {&gAddressTranslationServiceGuid, "AddressTranslationService"},
    {&gRiserBifurcationPpiGuid, "RiserBifurcationPpi"},
    {&gEndOfPeiSignalPpiGuid, "EndOfPeiSignalPpi"},
    {&gEfiSmmBase2ProtocolGuid, "EFI_SMM_BASE2_PROTOCOL"},
    {&gEfiSmmSxDispatch2ProtocolGuid, "EFI_SMM_SX_DISPATCH2_PROTOCOL"},
    {&gEfiSmmPowerButtonDispatch2ProtocolGuid, "EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL"},
    {&gEfiSmmSwDispatch2ProtocolGuid, "EFI_SMM_SW_DISPATCH2_PROTOCOL"},
};

}  // namespace

std::string FormatGuid(const EFI_GUID& guid) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.Data1, guid.Data2,
                guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  return text;
}

std::string GuidName(const EFI_GUID& guid) {
  for (const KnownGuid& known : kKnownGuids) {
    if (*known.guid == guid) return known.name;
  }
  return FormatGuid(guid);
}

}  // namespace sim
