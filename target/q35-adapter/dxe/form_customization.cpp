// The form customization protocol for a firmware whose HII database holds none of the board's
// Setup forms: each call is reported on the debug console, one line a call, for the run to read.
#include "debug_console.h"
#include "form_customization_protocol.h"
#include "platform_guids.h"
#include "platform_services.h"

namespace {

FORM_CUSTOMIZATION_PROTOCOL mFormCustomization;

VOID ReportQuestion(const CHAR8 *Operation, const CHAR8 *FormSetName, UINT16 QuestionId) {
  DebugWrite("form customization: ");
  DebugWrite(Operation);
  DebugWrite(" \"");
  DebugWrite(FormSetName == nullptr ? "" : FormSetName);
  DebugWrite("\" question 0x");
  DebugHex(QuestionId, 4);
}

EFI_STATUS EFIAPI HideQuestion(const CHAR8 *FormSetName, UINT16 QuestionId) {
  if (FormSetName == nullptr) return EFI_INVALID_PARAMETER;
  ReportQuestion("hide", FormSetName, QuestionId);
  DebugWrite("\n");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetQuestionLabel(const CHAR8 *FormSetName, UINT16 QuestionId, const CHAR8 *Label) {
  if (FormSetName == nullptr || Label == nullptr) return EFI_INVALID_PARAMETER;
  ReportQuestion("label", FormSetName, QuestionId);
  DebugWrite(" \"");
  DebugWrite(Label);
  DebugWrite("\"\n");
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS InstallFormCustomization(EFI_BOOT_SERVICES *BootServices) {
  mFormCustomization.HideQuestion = HideQuestion;
  mFormCustomization.SetQuestionLabel = SetQuestionLabel;
  return InstallOnNewHandle(BootServices, &gFormCustomizationProtocolGuid, &mFormCustomization);
}
