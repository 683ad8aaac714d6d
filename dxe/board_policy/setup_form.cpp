#include "board_guids.h"
#include "board_policy/board_hooks_dxe.h"
#include "board_tokens.h"
#include "form_customization_protocol.h"
#include "hardware_access.h"
#include "pci_registers.h"

static const CHAR8 mSetupFormSet[] = "Setup";
static const CHAR8 mPlatformConfigurationFormSet[] = "Platform Configuration";

// Always hidden in "Platform Configuration": four runs of IIO port options, interleaved.
static const UINT16 mPlatformConfigurationHidden[] = {706, 748, 755, 767, 707, 749, 756, 768,
                                                      708, 750, 757, 769, 709, 751, 758, 770};

constexpr UINT16 QUESTION_LAN_OPTION_ROM_OTHER = 1369;  // a controller other than the onboard one
constexpr UINT16 QUESTION_LAN_OPTION_ROM_ONBOARD = 1370;
constexpr UINT16 ONBOARD_LAN_DEVICE_ID = 0x1521;
constexpr UINT16 QUESTION_ALWAYS_HIDDEN_LAST = 1238;
constexpr UINT16 QUESTION_ABSENT_DEVICES_LAST = 1297;
constexpr UINT16 NO_DEVICE_ROUTING_ID = 0x8888;
constexpr UINT32 NO_DEVICE_LOCATION = 0x88888888;
constexpr UINT32 SECOND_IO_MODULE_LINK = 0x220010;

struct OPTION_ROM_LABEL {
  UINT16 Question;
  const CHAR8 *Label;
};

// The slots' option-ROM questions get the board's slot names; the fifth only on the variant with
// the I/O module's second link.
static const OPTION_ROM_LABEL mOptionRomLabels[] = {
    {1339, "CHIPSET M.2 SLOT OPROM"},
    {1341, "TLV-Q-38-B SLOT1 OPROM"},
    {1343, "TLV-Q-38-B SLOT2 OPROM"},
    {1345, "VARDO: CPU2 PCI-E 3.0 OPROM"},
};
static const OPTION_ROM_LABEL mSecondIoModuleLabel = {1347, "VARDO: CPU2 PCI-E 3.0 #2 OPROM"};

struct TOKEN_QUESTION {
  UINTN Token;
  UINT16 Question;
};

// Optional devices by the token that locates them and the question that configures them.
static const TOKEN_QUESTION mAbsentDeviceQuestions[] = {
    // List A: the slots.
    {122, 1339}, {123, 1341}, {124, 1343}, {125, 1345}, {126, 1347}, {127, 1349},
    {128, 1351}, {129, 1353}, {130, 1355}, {131, 1357}, {132, 1359},
    // List B.
    {7, 1369}, {233, 1372}, {234, 1374}, {235, 1376},
    // List C.
    {243, 1391}, {244, 1393}, {245, 1395}, {246, 1397}, {247, 1399}, {248, 1401},
    {249, 1403}, {250, 1405}, {251, 1407}, {252, 1409}, {253, 1411}, {254, 1413},
    // The single one.
    {242, 1389},
};

static VOID HideSetupQuestion(UINT16 Question) {
  gBoardHooksDxe.SetupFormCustomization->HideQuestion(mSetupFormSet, Question);
}

static BOOLEAN IsAbsentLocation(UINT32 Location) { return Location == 0 || Location == NO_DEVICE_LOCATION; }

EFI_STATUS HideAbsentDeviceQuestions() {
  for (UINTN Index = 0; Index < sizeof(mAbsentDeviceQuestions) / sizeof(mAbsentDeviceQuestions[0]); Index++) {
    if (IsAbsentLocation(GetBoardToken32(mAbsentDeviceQuestions[Index].Token))) {
      HideSetupQuestion(mAbsentDeviceQuestions[Index].Question);
    }
  }
  HideSetupQuestion(QUESTION_ABSENT_DEVICES_LAST);
  return EFI_SUCCESS;
}

// Keeps the LAN question that fits the controller found behind the onboard LAN's root port.
static VOID ChooseLanQuestion() {
  const UINT16 RootPort = ResolveDeviceLocation(GetBoardToken32(TOKEN_LAN_ROOT_PORT));
  if (RootPort == NO_DEVICE_ROUTING_ID || RootPort == 0) {
    HideSetupQuestion(QUESTION_LAN_OPTION_ROM_ONBOARD);
    return;
  }
  const UINT32 Bus = MmioRead8(PciServiceAddress(RootPort >> 8, (RootPort >> 3) & 0x1F, RootPort & 0x7, PCI_SUBORDINATE_BUS_OFFSET));
  const UINT16 DeviceId = MmioRead16(PciServiceAddress(Bus, 0, 0, PCI_DEVICE_ID_OFFSET));
  HideSetupQuestion(DeviceId == ONBOARD_LAN_DEVICE_ID ? QUESTION_LAN_OPTION_ROM_ONBOARD : QUESTION_LAN_OPTION_ROM_OTHER);
}

// Both run once, at the first installation of the form customization protocol after the entry.
VOID EFIAPI AdjustSetupForm(EFI_EVENT Event, VOID *Context) {
  (VOID) Context;
  EFI_BOOT_SERVICES *BootServices = gBoardHooksDxe.BootServices;
  BootServices->CloseEvent(Event);
  VOID *Interface = nullptr;
  if (EFI_ERROR(BootServices->LocateProtocol(&gFormCustomizationProtocolGuid, nullptr, &Interface)) || Interface == nullptr) {
    return;
  }
  gBoardHooksDxe.SetupFormCustomization = static_cast<FORM_CUSTOMIZATION_PROTOCOL *>(Interface);

  ChooseLanQuestion();
  FORM_CUSTOMIZATION_PROTOCOL *Form = gBoardHooksDxe.SetupFormCustomization;
  for (UINTN Index = 0; Index < sizeof(mOptionRomLabels) / sizeof(mOptionRomLabels[0]); Index++) {
    Form->SetQuestionLabel(mSetupFormSet, mOptionRomLabels[Index].Question, mOptionRomLabels[Index].Label);
  }
  if (GetBoardToken32(TOKEN_IO_MODULE_SECOND_LINK) == SECOND_IO_MODULE_LINK) {
    Form->SetQuestionLabel(mSetupFormSet, mSecondIoModuleLabel.Question, mSecondIoModuleLabel.Label);
  }
  HideAbsentDeviceQuestions();
  HideSetupQuestion(QUESTION_ALWAYS_HIDDEN_LAST);
}

VOID EFIAPI AdjustPlatformConfigurationForm(EFI_EVENT Event, VOID *Context) {
  (VOID) Context;
  EFI_BOOT_SERVICES *BootServices = gBoardHooksDxe.BootServices;
  BootServices->CloseEvent(Event);
  VOID *Interface = nullptr;
  if (EFI_ERROR(BootServices->LocateProtocol(&gFormCustomizationProtocolGuid, nullptr, &Interface)) || Interface == nullptr) {
    return;
  }
  gBoardHooksDxe.PlatformFormCustomization = static_cast<FORM_CUSTOMIZATION_PROTOCOL *>(Interface);
  for (UINTN Index = 0; Index < sizeof(mPlatformConfigurationHidden) / sizeof(mPlatformConfigurationHidden[0]); Index++) {
    gBoardHooksDxe.PlatformFormCustomization->HideQuestion(mPlatformConfigurationFormSet, mPlatformConfigurationHidden[Index]);
  }
}
