/*
 * Hands the boot to the boot engine protocol and gives the engine its callbacks through
 * gFastBootHandoff. RunBootEngine applies the policy and calls EnterBootEngine, which fills in the
 * boot callback, installs the interface, marks BootFlow and runs the engine. The interface has
 * static storage, so its address stays valid for as long as the engine holds it.
 */
#include "boot_manager/platform/fast_path/boot_engine_handoff.h"

#include "boot_manager/core/consoles/console_steps.h"
#include "boot_manager/platform/boot_records/boot_records_state.h"
#include "boot_manager/platform/fast_path/boot_flow_checks.h"
#include "boot_manager/platform/fast_path/direct_boot.h"
#include "boot_manager/platform/fast_path/fast_path_state.h"
#include "boot_manager/platform/fast_path/locate_protocol.h"
#include "firmware_support/uefi/protocols/boot_flow.h"

namespace {

EFI_STATUS EFIAPI BootNothing() {
  return EFI_SUCCESS;
}
void EFIAPI ConnectConInForEngine() {
  ConnectConIn();
}
BOOLEAN EFIAPI IsDirectBootStarted() {
  return gFastPath.DirectBootStarted;
}

}  // namespace

FastBootHandoffProtocol gFastBootHandoff = {BootNothing, ConnectConInForEngine, IsDirectBootStarted};

EFI_STATUS EnterBootEngine() {
  auto *engine = LocateOrNull<BootEngineProtocol>(BootEngineProtocolGuid);
  if (engine == NULL) return EFI_NOT_FOUND;
  // Chosen before installation, so the engine finds the final callback: a record that is not UEFI
  // gets BootNothing, which reports success without booting.
  gFastBootHandoff.BootRecordedOption =
      gBootRecords.Policy->BootIsUefi == kFastBootRecordIsUefi ? BootRecordedOption : BootNothing;
  EFI_HANDLE handle = NULL;
  EFI_STATUS status = gServices.BootServices->InstallProtocolInterface(
      &handle, &FastBootHandoffProtocolGuid, EFI_NATIVE_INTERFACE, &gFastBootHandoff);
  if (EFI_ERROR(status)) return status;
  status = WriteBootFlow(kBootFlowInBootEngine);
  if (EFI_ERROR(status)) return status;
  engine->Run();
  WriteBootFlow(0);
  // Even a normal return of the engine counts as EFI_ABORTED; RunBootEngine passes that on and
  // turns set-up failures into EFI_SUCCESS.
  return EFI_ABORTED;
}

EFI_STATUS RunBootEngine() {
  if (gBootRecords.Policy->BootWithoutEngine != 0) return EFI_SUCCESS;
  return EnterBootEngine() == EFI_ABORTED ? EFI_ABORTED : EFI_SUCCESS;
}
