/*
 * Carries one byte of the setup-item variable into a four-byte field of "Setup".
 * WatchSetupItemProvider registers a callback and then copies once itself; the callback runs the
 * same CopySetupItem on later installations. The event and its registration are kept in
 * gSetupItemSync.
 */
#include "boot_manager/platform/option_order/setup_item_sync.h"

#include "boot_manager/core/variables/read_variable.h"
#include "firmware_support/memory.h"
#include "firmware_support/notify.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"

SetupItemSyncState gSetupItemSync;

namespace {

struct VariableCopy {
  void *Data;
  UINTN Size;
  UINT32 Attributes;
};

// Starts with a buffer of the platform's size so that the usual value reads at once.
EFI_STATUS ReadWhole(const CHAR16 *Name, const EFI_GUID *Guid, UINTN ExpectedSize, VariableCopy *Copy) {
  Copy->Size = ExpectedSize;
  Copy->Data = PoolAlloc(ExpectedSize);
  // Size must not claim room that Data does not have.
  if (Copy->Data == NULL) Copy->Size = 0;
  return ReadVariableInto(Name, Guid, &Copy->Attributes, &Copy->Size, &Copy->Data);
}

void EFIAPI OnSetupItemProviderInstalled(EFI_EVENT Event, void *Context) {
  CopySetupItem();
}

}  // namespace

void CopySetupItem() {
  VariableCopy item = {};
  VariableCopy setup = {};
  if (!EFI_ERROR(ReadWhole(kTevoSetupItemVariableName, &TevoSetupItemVariableGuid, kTevoSetupItemVariableSize,
                           &item)) &&
      !EFI_ERROR(ReadWhole(kSetupVariableName, &SetupVariableGuid, kSetupVariableSize, &setup)) &&
      item.Size > kSetupItemOffset && setup.Size >= kSetupItemTargetOffset + sizeof(UINT32)) {
    // Widening to UINT32 makes the copy below write all four bytes, so a value of 2 is stored as
    // 02 00 00 00 and nothing of the old field remains.
    const UINT32 value = static_cast<const UINT8 *>(item.Data)[kSetupItemOffset];
    CopyMem(static_cast<UINT8 *>(setup.Data) + kSetupItemTargetOffset, &value, sizeof value);
    // SetVariable replaces the whole value, so the full contents of "Setup" go back, not just the
    // changed field.
    gServices.RuntimeServices->SetVariable(kSetupVariableName, &SetupVariableGuid, setup.Attributes,
                                           setup.Size, setup.Data);
  }
  PoolFree(item.Data);
  PoolFree(setup.Data);
}

void WatchSetupItemProvider() {
  // Registered before the first copy, so that an installation between the two steps is not missed.
  gSetupItemSync.ProviderEvent = NotifyOnProtocol(
      &SetupItemProviderProtocolGuid, OnSetupItemProviderInstalled, &gSetupItemSync.ProviderRegistration);
  CopySetupItem();
}

void ResetSetupItemSyncState() {
  ZeroBytes(&gSetupItemSync, sizeof(gSetupItemSync));
}
