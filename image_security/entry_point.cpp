// The image entry point the DXE dispatcher (or the simulator) calls.
#include "image_security/driver_entry.h"

#if defined(FW_EFI_BUILD)
#define IMAGE_SECURITY_EXPORT
#else
#define IMAGE_SECURITY_EXPORT __attribute__((visibility("default")))
#endif

extern "C" IMAGE_SECURITY_EXPORT EFI_STATUS EFIAPI ImageSecurityEntryPoint(EFI_HANDLE ImageHandle,
                                                                           EFI_SYSTEM_TABLE *SystemTable) {
  return ImageSecurityDriverEntry(ImageHandle, SystemTable);
}
