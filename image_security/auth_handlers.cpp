/*
 * Keeps handlers in one global array that grows on demand, with measuring handlers at its tail, so
 * that a run from the front reaches them only after the other matching handlers return without
 * error.
 */
#include "image_security/auth_handlers.h"

#include "firmware_support/pool.h"

AuthHandlerTable gAuthHandlers;

void ResetAuthHandlerTable() {
  gAuthHandlers = AuthHandlerTable{};
}

EFI_STATUS AddAuthHandler(AuthHandler Handler, UINT32 Operations) {
  AuthHandlerTable &t = gAuthHandlers;
  if (t.Count == t.Capacity) {
    // Dividing the limit keeps the byte count of the grown array from wrapping.
    if (t.Capacity > ~static_cast<UINTN>(0) / sizeof(AuthHandlerEntry) - kAuthHandlerTableGrowth)
      return EFI_OUT_OF_RESOURCES;
    UINTN capacity = t.Capacity + kAuthHandlerTableGrowth;
    void *grown =
        PoolRealloc(t.Capacity * sizeof(AuthHandlerEntry), capacity * sizeof(AuthHandlerEntry), t.Entries);
    if (grown == NULL) return EFI_OUT_OF_RESOURCES;
    t.Entries = static_cast<AuthHandlerEntry *>(grown);
    t.Capacity = capacity;
  }
  UINTN index = t.Count;
  if ((Operations & AUTH_OP_MEASURE) != 0) {
    ++t.MeasureCount;
  } else {
    // Moves the measuring tail up from its end, so no entry is overwritten before it is copied:
    // with Count 5 and MeasureCount 2, entries 4 and 3 move to 5 and 4, freeing index 3.
    for (UINTN k = t.Count; k > t.Count - t.MeasureCount; --k) t.Entries[k] = t.Entries[k - 1];
    index = t.Count - t.MeasureCount;
  }
  t.Entries[index] = AuthHandlerEntry{Operations, Handler};
  ++t.Count;
  return EFI_SUCCESS;
}

EFI_STATUS RunAuthHandlers(UINT32 OperationMask, UINT32 AuthenticationStatus,
                           const EFI_DEVICE_PATH_PROTOCOL *File, void *FileBuffer, UINTN FileSize,
                           BOOLEAN BootPolicy) {
  if (File == NULL && FileBuffer == NULL) return EFI_INVALID_PARAMETER;
  const UINT32 group = FileBuffer != NULL ? AUTH_OP_IMAGE_GROUP : AUTH_OP_NO_IMAGE_GROUP;
  for (UINTN i = 0; i < gAuthHandlers.Count; ++i) {
    const AuthHandlerEntry &entry = gAuthHandlers.Entries[i];
    if ((entry.Operations & group) == 0 || (entry.Operations & OperationMask) == 0) continue;
    EFI_STATUS status = entry.Handler(AuthenticationStatus, File, FileBuffer, FileSize, BootPolicy);
    // A warning status does not stop the walk and is not passed on.
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}
