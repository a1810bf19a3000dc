/*
 * Runs the hand-off steps as short functions, most of which pass their work to the driver option,
 * deferred image, reserved memory and signal code. They return nothing and skip quietly when a
 * service or protocol they need is absent, so a platform lacking one still gets through the boot.
 * The end-of-DXE step leaves a handle snapshot in gHandoff for later readers, and the last step
 * gives control to the platform's boot engine.
 */
#include "boot_manager/core/handoff/handoff_steps.h"

#include "boot_manager/core/boot_manager_guids.h"
#include "boot_manager/core/consoles/boot_manager_policy.h"
#include "boot_manager/core/handoff/deferred_images.h"
#include "boot_manager/core/handoff/driver_options.h"
#include "boot_manager/core/handoff/handoff_state.h"
#include "boot_manager/core/handoff/reserved_memory.h"
#include "boot_manager/core/handoff/signals.h"
#include "boot_manager/core/load_options/boot_option_list.h"
#include "boot_manager/core/load_options/load_option_state.h"
#include "boot_manager/core/memory_and_capsules/boot_manager_variables.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/acpi_s3_save.h"
#include "firmware_support/uefi/protocols/boot_flow.h"
#include "firmware_support/uefi/protocols/dxe_signals.h"
#include "firmware_support/uefi/protocols/firmware_volume.h"

HandoffState gHandoff = {};

namespace {

// Turns a failed lookup into NULL, which callers treat as an optional protocol being absent.
template <typename Protocol>
Protocol *LocateOrNull(const EFI_GUID &Guid) {
  void *iface = NULL;
  if (EFI_ERROR(gServices.BootServices->LocateProtocol(&Guid, NULL, &iface))) return NULL;
  return static_cast<Protocol *>(iface);
}

void SaveS3State() {
  auto *s3 = LocateOrNull<EFI_ACPI_S3_SAVE_PROTOCOL>(EFI_ACPI_S3_SAVE_PROTOCOL_GUID);
  if (s3 != NULL) s3->S3Save(s3, NULL);
}

// Clears the snapshot before the lookup, so a failure leaves a count of 0 and a NULL buffer rather
// than stale values.
void TakeFvHandles() {
  HandleSnapshot &fv = gHandoff.FvHandles;
  fv.Count = 0;
  fv.Handles = NULL;
  UINTN count = 0;
  EFI_HANDLE *handles = NULL;
  if (EFI_ERROR(gServices.BootServices->LocateHandleBuffer(ByProtocol, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID,
                                                           NULL, &count, &handles)))
    return;
  // A NULL buffer forces the count to 0, so a reader looping up to Count never dereferences it.
  fv.Count = handles != NULL ? count : 0;
  fv.Handles = handles;
}

}  // namespace

void ReleaseTaggedReservedMemory() {
  ReleaseTaggedReservedRanges();
}

void SignalVariablesReady() {
  ReportProgress(kProgressDxeMilestone);
  SignalProtocol(&VariablesReadySignalProtocolGuid);
}

// The order matters: the S3 save runs before listeners of the end-of-DXE group and of the
// ready-to-lock protocol are notified, and the handle snapshot is taken after both, so it includes
// what those listeners installed.
void SignalEndOfDxe() {
  ReportProgress(kProgressDxeMilestone);
  SaveS3State();
  SignalEventGroup(&EFI_END_OF_DXE_EVENT_GROUP_GUID);
  SignalProtocol(&EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID);
  TakeFvHandles();
}

void LoadDeferredImages() {
  LoadEveryDeferredImage();
}

void ProcessDriverOrder() {
  RunDriverOptions();
}

void ProcessSysPrepOrder() {
  RunSysPrepOptions();
}

void SignalAfterConnect() {
  SignalProtocol(&AfterConnectSignalProtocolGuid);
}

void DispatchPendingDrivers() {
  EFI_DXE_SERVICES *dxe = GetDxeServices();
  if (gServices.SystemTable == NULL || dxe == NULL) return;
  dxe->Dispatch();
}

void InvokeBeforeBootHook() {
  auto *hook = LocateOrNull<BeforeBootHookProtocol>(BeforeBootHookProtocolGuid);
  if (hook != NULL) hook->BeforeBoot();
}

// The capability variables and the policy protocol are put in place before the engine runs, so
// both are there for whatever it starts. Without an engine the function simply returns.
void EnterBootFlow() {
  PublishBootManagerCapabilities();
  InstallBootManagerPolicy();
  // The list is not needed past this point: step 76 reads BootOrder again.
  FreeBootOptionList(&gLoadOptions.BootOptions);
  auto *engine = LocateOrNull<BootEngineProtocol>(BootEngineProtocolGuid);
  if (engine != NULL) engine->Run();
}
