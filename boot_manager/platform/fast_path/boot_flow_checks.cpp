/*
 * Reads and writes the BootFlow variable as a UINT32 and turns its value into a status for the
 * fast path; a value of 7, for example, fails CheckBootFlowClear but passes CheckBootFlowNotFour.
 */
#include "boot_manager/platform/fast_path/boot_flow_checks.h"

#include "boot_manager/platform/boot_records/boot_record_variables.h"
#include "firmware_support/services.h"

namespace {

constexpr const CHAR16 *kBootFlowName = u"BootFlow";

// FALSE when the variable cannot be read as 4 bytes (a failed read passes both checks).
BOOLEAN ReadBootFlow(UINT32 *Value) {
  *Value = 0;
  // A longer variable fails with EFI_BUFFER_TOO_SMALL, which both checks treat as no flow pending.
  UINTN size = sizeof *Value;
  return !EFI_ERROR(gServices.RuntimeServices->GetVariable(kBootFlowName, &BootFlowGuid, NULL, &size, Value));
}

}  // namespace

EFI_STATUS CheckBootFlowClear() {
  UINT32 value = 0;
  return ReadBootFlow(&value) && value != 0 ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

EFI_STATUS CheckBootFlowNotFour() {
  UINT32 value = 0;
  return ReadBootFlow(&value) && value == kBootFlowRefused ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

EFI_STATUS WriteBootFlow(UINT32 Value) {
  // Without the non-volatile attribute, the value does not survive a reset.
  return gServices.RuntimeServices->SetVariable(kBootFlowName, &BootFlowGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                                                sizeof Value, &Value);
}
