/*
 * Reads a variable in at most two GetVariable calls: one with the caller's buffer and, if that is
 * too small, one with a pool buffer of the reported size.
 */
#include "boot_manager/core/variables/read_variable.h"

#include "firmware_support/pool.h"
#include "firmware_support/services.h"

EFI_STATUS ReadVariableInto(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *Size,
                            void **Buffer) {
  if (Size == NULL || Buffer == NULL) return EFI_INVALID_PARAMETER;
  EFI_RUNTIME_SERVICES *rt = gServices.RuntimeServices;
  // A stale size beside a NULL buffer would tell GetVariable that there is room at NULL.
  if (*Buffer == NULL) *Size = 0;

  EFI_STATUS status = rt->GetVariable(Name, Guid, Attributes, Size, *Buffer);
  if (status != EFI_BUFFER_TOO_SMALL) return status;

  PoolFree(*Buffer);
  *Buffer = PoolAlloc(*Size);
  if (*Buffer == NULL) {
    *Size = 0;
    return EFI_OUT_OF_RESOURCES;
  }
  return rt->GetVariable(Name, Guid, Attributes, Size, *Buffer);
}
