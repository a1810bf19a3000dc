/*
 * Answers from a one-byte cache that the first call fills through GetVariable.
 */
#include "boot_manager/core/memory_and_capsules/secure_boot_state.h"

#include "firmware_support/services.h"

SecureBootState gSecureBootState = {kSecureBootNotRead};

void ResetSecureBootState() {
  gSecureBootState.SecureBoot = kSecureBootNotRead;
}

BOOLEAN IsSecureBootEnabled() {
  if (gSecureBootState.SecureBoot == kSecureBootNotRead) {
    UINT8 value = 0;
    UINTN size = sizeof(value);
    // A failed read is cached as 0, so later calls answer FALSE without asking for the variable
    // again.
    if (EFI_ERROR(gServices.RuntimeServices->GetVariable(u"SecureBoot", &EFI_GLOBAL_VARIABLE_GUID, NULL,
                                                         &size, &value)))
      value = 0;
    gSecureBootState.SecureBoot = value;
  }
  return gSecureBootState.SecureBoot == kSecureBootOn;
}
