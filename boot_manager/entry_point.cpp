// The image entry point the DXE dispatcher (or the simulator) calls.
#include "boot_manager/driver_entry.h"

#if defined(FW_EFI_BUILD)
#define BOOT_MANAGER_EXPORT
#else
#define BOOT_MANAGER_EXPORT __attribute__((visibility("default")))
#endif

extern "C" BOOT_MANAGER_EXPORT EFI_STATUS EFIAPI BootManagerEntryPoint(EFI_HANDLE ImageHandle,
                                                                       EFI_SYSTEM_TABLE *SystemTable) {
  return BootManagerDriverEntry(ImageHandle, SystemTable);
}
