/*
 * Writes global variables through the runtime services: a constant table of capabilities, and the
 * number of the option being started.
 */
#include "boot_manager/core/memory_and_capsules/boot_manager_variables.h"

#include "firmware_support/services.h"

void PublishBootManagerCapabilities() {
  for (const BootManagerVariable &variable : kBootManagerCapabilities) {
    // SetVariable takes the first Size bytes, so a 4-byte entry of 0x313 is stored as 13 03 00 00.
    const UINT64 value = variable.Value;
    gServices.RuntimeServices->SetVariable(variable.Name, &EFI_GLOBAL_VARIABLE_GUID, variable.Attributes,
                                           variable.Size, &value);
  }
}

EFI_STATUS SetBootCurrent(UINT16 OptionNumber) {
  return gServices.RuntimeServices->SetVariable(u"BootCurrent", &EFI_GLOBAL_VARIABLE_GUID,
                                                kVolatileGlobalAttributes, sizeof(OptionNumber),
                                                &OptionNumber);
}
