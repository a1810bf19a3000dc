// Protocols of other drivers the fast path looks up where it calls them.
#pragma once

#include "firmware_support/services.h"

// The first instance of Guid, or NULL when there is none.
template <typename T>
T *LocateOrNull(const EFI_GUID &Guid) {
  void *iface = NULL;
  if (EFI_ERROR(gServices.BootServices->LocateProtocol(&Guid, NULL, &iface))) return NULL;
  return static_cast<T *>(iface);
}
