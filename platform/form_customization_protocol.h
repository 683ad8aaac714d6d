// The Setup browser's form customization protocol, as far as BoardHooksDxe calls it: hiding a
// question and relabelling it. Form sets are named by NUL-terminated ASCII strings; neither
// operation takes the interface pointer.
#pragma once

#include "uefi_base_types.h"
#include "uefi_status.h"

typedef EFI_STATUS(EFIAPI *FORM_CUSTOMIZATION_HIDE_QUESTION)(const CHAR8 *FormSetName, UINT16 QuestionId);
typedef EFI_STATUS(EFIAPI *FORM_CUSTOMIZATION_SET_QUESTION_LABEL)(const CHAR8 *FormSetName, UINT16 QuestionId,
                                                                  const CHAR8 *Label);

struct FORM_CUSTOMIZATION_PROTOCOL {
  FORM_CUSTOMIZATION_HIDE_QUESTION HideQuestion;
  FORM_CUSTOMIZATION_SET_QUESTION_LABEL SetQuestionLabel;
};

#if defined(__x86_64__)
static_assert(BOARD_OFFSET_OF(FORM_CUSTOMIZATION_PROTOCOL, SetQuestionLabel) == 8);
#endif
