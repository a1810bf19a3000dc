/*
 * Finds the firmware-management instance that serves the BIOS image and replaces its SetImage
 * pointer. InstallBiosGuardFmpHook walks the handles and lets TryHook compare the type in each
 * instance's first descriptor; the outcome decides whether the walk goes on or ends.
 */
#include "boot_manager/bios_guard/fmp_hook/fmp_hook_step.h"

#include "boot_manager/bios_guard/fmp_hook/fmp_set_image.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"

namespace {

enum class HookOutcome { Hooked, NotThisOne, OutOfResources };

// The fewest bytes that cover ImageTypeId, which is all TryHook reads from a descriptor.
constexpr UINTN kDescriptorTypeEnd = offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageTypeId) + sizeof(EFI_GUID);

HookOutcome TryHook(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *Fmp) {
  UINTN size = 0;
  UINT32 descriptorVersion = 0, packageVersion = 0;
  UINT8 descriptorCount = 0;
  UINTN descriptorSize = 0;
  CHAR16 *packageName = NULL;
  // A size of 0 with no buffer asks for the size needed. Any status but EFI_BUFFER_TOO_SMALL means
  // there is no size to allocate for.
  EFI_STATUS status = Fmp->GetImageInfo(Fmp, &size, NULL, &descriptorVersion, &descriptorCount,
                                        &descriptorSize, &packageVersion, &packageName);
  if (status != EFI_BUFFER_TOO_SMALL) {
    PoolFree(packageName);
    return HookOutcome::NotThisOne;
  }
  PoolFree(packageName);
  // The name was just freed. If the second call leaves the pointer alone, the final PoolFree must
  // not see the old address.
  packageName = NULL;
  auto *info = static_cast<EFI_FIRMWARE_IMAGE_DESCRIPTOR *>(PoolAlloc(size));
  if (info == NULL) return HookOutcome::OutOfResources;
  // Cleared so that the count tested below comes from the second call, the one that fills the
  // buffer.
  descriptorCount = 0;
  status = Fmp->GetImageInfo(Fmp, &size, info, &descriptorVersion, &descriptorCount, &descriptorSize,
                             &packageVersion, &packageName);
  HookOutcome outcome = HookOutcome::NotThisOne;
  if (!EFI_ERROR(status) && descriptorCount >= 1 && size >= kDescriptorTypeEnd &&
      info->ImageTypeId == BiosGuardImageTypeId) {
    // Changes the installed interface itself, so later callers of this instance reach
    // BiosGuardFmpSetImage. The previous pointer is not kept.
    Fmp->SetImage = BiosGuardFmpSetImage;
    outcome = HookOutcome::Hooked;
  }
  PoolFree(info);
  PoolFree(packageName);
  return outcome;
}

}  // namespace

EFI_STATUS InstallBiosGuardFmpHook() {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  UINTN count = 0;
  EFI_HANDLE *handles = NULL;
  EFI_STATUS status =
      bs->LocateHandleBuffer(ByProtocol, &EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID, NULL, &count, &handles);
  if (EFI_ERROR(status)) return status;
  for (UINTN i = 0; i < count; ++i) {
    void *iface = NULL;
    if (EFI_ERROR(bs->HandleProtocol(handles[i], &EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID, &iface)) ||
        iface == NULL)
      continue;
    const HookOutcome outcome = TryHook(static_cast<EFI_FIRMWARE_MANAGEMENT_PROTOCOL *>(iface));
    // A failed allocation ends the search just as a hook does; only NotThisOne moves on to the
    // next handle.
    if (outcome != HookOutcome::NotThisOne) break;
  }
  PoolFree(handles);
  return EFI_SUCCESS;
}
