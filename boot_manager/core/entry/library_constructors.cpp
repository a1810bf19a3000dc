/*
 * Sets up the service tables and protocol pointers that the rest of the module uses.
 * InitializeFirmwareServices has to come first, because the lookups after it go through gServices.
 * Platform information is copied at once when its protocol is present, otherwise from a
 * notification once it is installed. The results stay in gBmLibrary, where a protocol that was not
 * found leaves NULL.
 */
#include "boot_manager/core/entry/library_constructors.h"

#include "boot_manager/core/boot_manager_protocols.h"
#include "firmware_support/memory.h"
#include "firmware_support/notify.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"

BootManagerLibrary gBmLibrary = {};

namespace {

// Pairs a GUID with the field that receives its interface, so one loop can fill pointers of
// different types.
struct CachedProtocol {
  const EFI_GUID *Guid;
  void **Slot;
};

void *LocateOrNull(const EFI_GUID *Guid) {
  void *iface = NULL;
  if (EFI_ERROR(gServices.BootServices->LocateProtocol(Guid, NULL, &iface))) return NULL;
  return iface;
}

void CopyPlatformInfo(void *Interface) {
  // The first copy wins, so a further installation neither replaces nor leaks it. While
  // PlatformInfo is NULL, a later notification can still fill it.
  if (Interface == NULL || gBmLibrary.PlatformInfo != NULL) return;
  // Reads a fixed number of bytes, so the interface has to be at least kPlatformInfoCopySize long.
  gBmLibrary.PlatformInfo =
      static_cast<UINT8 *>(PoolAllocCopy(EfiBootServicesData, kPlatformInfoCopySize, Interface));
}

void EFIAPI OnPlatformInfoInstalled(EFI_EVENT Event, void *Context) {
  void *iface = NULL;
  // Passing the registration asks for an instance that is new to this notification; when there is
  // none the call fails and nothing is copied.
  if (EFI_ERROR(gServices.BootServices->LocateProtocol(&PlatformInfoProtocolGuid,
                                                       gBmLibrary.PlatformInfoRegistration, &iface)))
    return;
  CopyPlatformInfo(iface);
}

void CacheHiiProtocols() {
  static const CachedProtocol hii[] = {
      {&EFI_HII_STRING_PROTOCOL_GUID, reinterpret_cast<void **>(&gBmLibrary.HiiString)},
      {&EFI_HII_DATABASE_PROTOCOL_GUID, reinterpret_cast<void **>(&gBmLibrary.HiiDatabase)},
      {&EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID, reinterpret_cast<void **>(&gBmLibrary.HiiConfigRouting)},
      {&EFI_HII_FONT_PROTOCOL_GUID, reinterpret_cast<void **>(&gBmLibrary.HiiFont)},
      {&EFI_HII_IMAGE_PROTOCOL_GUID, reinterpret_cast<void **>(&gBmLibrary.HiiImage)},
  };
  for (const CachedProtocol &p : hii) *p.Slot = LocateOrNull(p.Guid);
}

void WatchPlatformInfo() {
  void *iface = LocateOrNull(&PlatformInfoProtocolGuid);
  if (iface != NULL) {
    CopyPlatformInfo(iface);
    return;
  }
  gBmLibrary.PlatformInfoEvent = NotifyOnProtocol(&PlatformInfoProtocolGuid, OnPlatformInfoInstalled,
                                                  &gBmLibrary.PlatformInfoRegistration);
}

}  // namespace

void RunBootManagerConstructors(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitializeFirmwareServices(ImageHandle, SystemTable);
  // Without boot services none of the protocol lookups below could be made.
  if (gServices.BootServices == NULL) return;
  GetHobList();

  CacheHiiProtocols();
  GetDxeServices();

  WatchPlatformInfo();
}
