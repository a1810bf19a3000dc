// The two snapshots of every handle the early steps take, and who frees them.
//
// Ownership: both arrays belong to gConnectPolicies from the step that takes them until the
// fast-boot decision is over. The fast path takes the early snapshot over with
// TakeEarlyHandleSnapshot (and frees it once it has walked it); whatever the decision was,
// ReleaseHandleSnapshots then frees what is still held, since nothing reads either array later.
#pragma once

#include "boot_manager/core/entry/boot_manager_state.h"

struct ConnectPolicyState {
  HandleSnapshot AllHandlesSnapshot;   // step 2; no reader
  HandleSnapshot EarlyHandleSnapshot;  // step 3; walked by the fast path's selective connect
};

extern ConnectPolicyState gConnectPolicies;

// LocateHandleBuffer(AllHandles) into the snapshot, replacing (and freeing) an earlier one; an
// empty snapshot when the lookup fails.
void TakeAllHandlesSnapshot(HandleSnapshot *Snapshot);

// Hands the early snapshot to the caller, who frees its array; the module keeps nothing.
HandleSnapshot TakeEarlyHandleSnapshot();

// Frees both snapshots that are still held.
void ReleaseHandleSnapshots();
