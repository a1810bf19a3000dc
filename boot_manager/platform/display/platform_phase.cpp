/*
 * Runs the numbered platform phases and publishes trusted-device support. Phase 2 takes its
 * conditions from HOBs and a PCD token, phase 4 configures the trusted device and records success
 * in another token, and phase 6 installs a marker protocol. Publishing support runs phase 4 first
 * and then reads that token, so the token carries the outcome from one to the other. Absent
 * protocols and HOBs make the affected work be skipped, not fail.
 */
#include "boot_manager/platform/display/platform_phase.h"

#include "boot_manager/core/boot_manager_protocols.h"
#include "boot_manager/core/entry/library_constructors.h"
#include "boot_manager/core/handoff/signals.h"
#include "boot_manager/platform/display/display_guids.h"
#include "boot_manager/platform/display/platform_pcd.h"
#include "boot_manager/platform/display/trusted_consoles.h"
#include "firmware_support/memory.h"
#include "firmware_support/services.h"
#include "firmware_support/tables.h"
#include "firmware_support/uefi/protocols/platform_phase_service.h"
#include "firmware_support/uefi/protocols/trusted_device.h"

namespace {

inline constexpr UINTN kPlatformLevelByte = 1;
inline constexpr UINTN kPhaseRequestOffset = 0x80;
inline constexpr UINT8 kTrustedDeviceSupportedValue = 1;

// The data of a GUID HOB and their size; NULL when the HOB is absent or shorter than its header.
const UINT8 *GuidHobData(const EFI_HOB_GUID_TYPE *Hob, UINTN *Size) {
  *Size = 0;
  // The length check keeps the subtraction from wrapping. A HOB of exactly 24 bytes, header and
  // GUID alone, passes with a data size of 0, so callers must check the size before reading.
  if (Hob == NULL || Hob->Header.HobLength < sizeof(EFI_HOB_GUID_TYPE)) return NULL;
  *Size = Hob->Header.HobLength - sizeof(EFI_HOB_GUID_TYPE);
  return reinterpret_cast<const UINT8 *>(Hob + 1);
}

void *LocateOrNull(const EFI_GUID *Guid) {
  void *iface = NULL;
  if (EFI_ERROR(gServices.BootServices->LocateProtocol(Guid, NULL, &iface))) return NULL;
  return iface;
}

void RunPhase2() {
  const UINT8 level = PlatformLevelOf(FindGuidHob(&PlatformLevelHobGuid));
  BOOLEAN skipService = TRUE;
  // The service runs only if the skip token was actually read and is FALSE, the level is nonzero
  // and the request bit is set. Without the PCD protocol it is not called.
  if (ReadPlatformPcdBool(kPcdSkipPlatformPhaseService, &skipService) && !skipService && level != 0 &&
      RequestsPlatformPhaseService(FindGuidHob(&PlatformPhaseRequestHobGuid))) {
    auto *service = static_cast<PlatformPhaseService *>(LocateOrNull(&PlatformPhaseServiceGuid));
    if (service != NULL) service->Run(service);
  }
  // The group is signalled whether or not the service ran, so its listeners do not depend on those
  // conditions.
  SignalEventGroup(&PlatformPhase2GroupGuid);
}

void RunPhase4() {
  auto *trusted = static_cast<TrustedDeviceProtocol *>(LocateOrNull(&TrustedDeviceProtocolGuid));
  if (trusted == NULL) return;
  // Without platform information the phase goes on with 0 in place of the byte.
  const UINT8 info = gBmLibrary.PlatformInfo == NULL ? 0 : gBmLibrary.PlatformInfo[kPlatformInfoPhaseByte];
  // The consoles are connected before Configure is called.
  if (trusted->WantsTrustedConsoles(info)) ConnectTrustedConsoles();
  const EFI_STATUS status = trusted->Configure(kTrustedDeviceConfigureA, kTrustedDeviceConfigureB, info, 0);
  // EFI_ALREADY_STARTED counts as success. After other results the token is not written, so it
  // keeps its earlier value.
  if (status == EFI_SUCCESS || status == EFI_ALREADY_STARTED)
    SetPlatformPcdBool(kPcdTrustedDeviceSupport, TRUE);
}

void RunPhase6() {
  // A NULL handle makes the firmware create a new one, and the protocol's presence is the whole
  // message.
  EFI_HANDLE handle = NULL;
  gServices.BootServices->InstallProtocolInterface(&handle, &PlatformPhase6ProtocolGuid, EFI_NATIVE_INTERFACE,
                                                   NULL);
}

}  // namespace

UINT8 PlatformLevelOf(const EFI_HOB_GUID_TYPE *Hob) {
  UINTN size = 0;
  const UINT8 *data = GuidHobData(Hob, &size);
  // Byte 1 needs at least two bytes of data. Shorter data gives 0, which phase 2 treats as a
  // reason not to call the service.
  return data != NULL && size > kPlatformLevelByte ? data[kPlatformLevelByte] : 0;
}

BOOLEAN RequestsPlatformPhaseService(const EFI_HOB_GUID_TYPE *Hob) {
  UINTN size = 0;
  const UINT8 *data = GuidHobData(Hob, &size);
  // The UINT32 at 0x80 ends at byte 132, so 131 bytes of data are too few and count as no request.
  if (data == NULL || size < kPhaseRequestOffset + sizeof(UINT32)) return FALSE;
  return (ReadUnaligned32(data + kPhaseRequestOffset) & 1) != 0;
}

void PlatformPhase(UINT8 Phase) {
  switch (Phase) {
    case 2:
      RunPhase2();
      return;
    case 4:
      RunPhase4();
      return;
    case 6:
      RunPhase6();
      return;
    // Phases without a case, 0 among them, are accepted and do nothing.
    default:
      return;
  }
}

void RunTrustedDeviceSupport() {
  void *info = NULL;
  // The interface itself is not used; its presence decides whether phase 4 runs here.
  if (EFI_ERROR(gServices.BootServices->LocateProtocol(&PlatformInfoProtocolGuid, NULL, &info))) return;
  PlatformPhase(4);
  // This must follow phase 4, which may just have set the token.
  if (!PlatformPcdIsTrue(kPcdTrustedDeviceSupport)) return;
  UINT8 supported = kTrustedDeviceSupportedValue;
  // With boot-service access as the only attribute, the variable is volatile and cannot be seen
  // after boot services end.
  gServices.RuntimeServices->SetVariable(u"TrustedDeviceSupported", &TdsVariableGuid,
                                         EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof supported, &supported);
}
