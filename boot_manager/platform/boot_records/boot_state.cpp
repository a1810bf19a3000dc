// Step 34: the "BootState" marker, created once, and the platform's boot-state service.
#include "boot_manager/core/variables/read_variable.h"
#include "boot_manager/platform/boot_records/boot_record_steps.h"
#include "boot_manager/platform/boot_records/boot_record_variables.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/boot_state_services.h"

namespace {

// Only the marker's presence is relied on.
inline constexpr UINT8 kBootStateMarker = 0;

}  // namespace

// The marker is written only when the read says EFI_NOT_FOUND; after any other failure the
// variable is left alone. The platform service is tried in every case.
void RecordBootStateAndPlatformHook() {
  // Starting from NULL and 0, an existing one-byte marker takes two reads: the first reports size
  // 1, the second fills a buffer of that size, which is freed below.
  void *state = NULL;
  UINTN size = 0;
  if (ReadVariableInto(kBootStateName, &BootStateGuid, NULL, &size, &state) == EFI_NOT_FOUND) {
    const UINT8 marker = kBootStateMarker;
    gServices.RuntimeServices->SetVariable(kBootStateName, &BootStateGuid, kBootStateAttributes,
                                           sizeof marker, &marker);
  }
  PoolFree(state);

  void *iface = NULL;
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  if (EFI_ERROR(bs->LocateProtocol(&BootStateServiceProtocolGuid, NULL, &iface)) || iface == NULL) return;
  auto *service = static_cast<BootStateServiceProtocol *>(iface);
  if (service->OnDevicesConnected == NULL) return;
  // Holds off notifications at TPL_CALLBACK and below while the service runs; RaiseTPL requires
  // that the current level is not already higher.
  const EFI_TPL previous = bs->RaiseTPL(TPL_CALLBACK);
  service->OnDevicesConnected();
  bs->RestoreTPL(previous);
}
