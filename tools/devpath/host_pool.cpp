/*
 * Lets code that allocates through gServices run in an ordinary process. InstallHostPool must run
 * before such code, as it clears both tables and fills in the pool calls alone.
 */
#include "tools/devpath/host_pool.h"

#include <cstdlib>

#include "firmware_support/services.h"

namespace {

// A request for 0 bytes asks malloc for 1, because malloc(0) may return null and would look like
// exhausted memory.
EFI_STATUS EFIAPI Allocate(EFI_MEMORY_TYPE, UINTN Size, void **Buffer) {
  *Buffer = std::malloc(Size == 0 ? 1 : Size);
  return *Buffer == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS EFIAPI Free(void *Buffer) {
  std::free(Buffer);
  return EFI_SUCCESS;
}

EFI_BOOT_SERVICES gHostBootServices;

}  // namespace

void InstallHostPool() {
  gHostBootServices = {};
  gHostBootServices.AllocatePool = Allocate;
  gHostBootServices.FreePool = Free;
  gServices = {};
  gServices.BootServices = &gHostBootServices;
}
