/*
 * Holds the two handle snapshots and manages their arrays. A snapshot owns its array until it is
 * replaced, released or, for the early one, handed over, and each of these leaves no stale pointer
 * behind.
 */
#include "boot_manager/platform/connect_policies/handle_snapshots.h"

#include "firmware_support/pool.h"
#include "firmware_support/services.h"

ConnectPolicyState gConnectPolicies = {};

namespace {

void Release(HandleSnapshot *Snapshot) {
  if (Snapshot->Handles != NULL) PoolFree(Snapshot->Handles);
  Snapshot->Handles = NULL;
  Snapshot->Count = 0;
}

}  // namespace

void TakeAllHandlesSnapshot(HandleSnapshot *Snapshot) {
  // Emptied before the lookup, so a failure below leaves an empty snapshot and not the old
  // handles.
  Release(Snapshot);
  UINTN count = 0;
  EFI_HANDLE *handles = NULL;
  if (EFI_ERROR(gServices.BootServices->LocateHandleBuffer(AllHandles, NULL, NULL, &count, &handles))) return;
  if (handles == NULL) return;
  Snapshot->Count = count;
  Snapshot->Handles = handles;
}

HandleSnapshot TakeEarlyHandleSnapshot() {
  HandleSnapshot taken = gConnectPolicies.EarlyHandleSnapshot;
  // Clearing the stored copy transfers ownership; otherwise ReleaseHandleSnapshots would free the
  // caller's array a second time.
  gConnectPolicies.EarlyHandleSnapshot = {0, NULL};
  return taken;
}

void ReleaseHandleSnapshots() {
  Release(&gConnectPolicies.AllHandlesSnapshot);
  Release(&gConnectPolicies.EarlyHandleSnapshot);
}
