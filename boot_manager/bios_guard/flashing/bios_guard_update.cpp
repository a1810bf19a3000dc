/*
 * Hands the packages of a BIOS image to BIOS Guard one at a time. BiosGuardUpdate parses the
 * header into a region table and fetches the memory layout and boot mode, then UpdateFromTable
 * turns the table into a write plan and carries it out region by region. UpdateContext holds what
 * these steps share and has to be filled before UpdateFromTable runs. All planned packages are
 * looked up and measured before the first trigger, so a truncated image is turned down while the
 * flash is still untouched.
 */
#include "boot_manager/bios_guard/flashing/bios_guard_update.h"

#include "boot_manager/bios_guard/flashing/bios_guard_hardware.h"
#include "boot_manager/bios_guard/flashing/guard_memory.h"
#include "boot_manager/bios_guard/flashing/write_plan.h"
#include "boot_manager/bios_guard/image_format/pfat_header.h"
#include "firmware_support/memory.h"
#include "firmware_support/services.h"

namespace {

struct UpdateContext {
  PfatImage Image;
  PfatRegionTable Table;
  BiosGuardMemory Memory;
  UINT32 BootMode;
  EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress;
  // The value the next package will report, not the last one reported. It may grow past 100, and
  // FlashPackage caps it only when reporting.
  UINTN Completion;
  UINTN Step;
};

EFI_STATUS LocateBiosGuardMemory(BiosGuardMemory *Memory) {
  void *iface = NULL;
  EFI_STATUS status = gServices.BootServices->LocateProtocol(&BiosGuardConfigProtocolGuid, NULL, &iface);
  if (EFI_ERROR(status)) return status;
  const auto *config = static_cast<const BiosGuardConfigProtocol *>(iface);
  // The protocol can be found while its configuration pointer is still NULL, and that counts as
  // not ready.
  if (config == NULL || config->MemoryConfig == NULL) return EFI_NOT_READY;
  return DescribeBiosGuardMemory(*config->MemoryConfig, Memory);
}

// Every package of the planned regions is inside the image and fits BIOS Guard memory.
EFI_STATUS CheckPlannedPackages(const UpdateContext &Context, const PfatWritePlan &Plan) {
  for (UINTN e = 0; e < Plan.Count; ++e) {
    const PfatRegion &region = Context.Table.Regions[Plan.Entries[e]];
    for (UINTN k = 0; k < region.PackageCount; ++k) {
      PfatPackage package;
      if (EFI_ERROR(FindPackage(Context.Image, region.FirstPackage + k, &package, NULL)))
        return EFI_INVALID_PARAMETER;
      EFI_STATUS status = CheckPackageFits(Context.Memory, package);
      if (EFI_ERROR(status)) return status;
    }
  }
  return EFI_SUCCESS;
}

void *AddressOf(UINT64 Physical) {
  return reinterpret_cast<void *>(static_cast<UINTN>(Physical));
}

// One package through BIOS Guard; EFI_ACCESS_DENIED when BIOS Guard refused it.
EFI_STATUS FlashPackage(UpdateContext *Context, const PfatPackage &Package) {
  // The copies below go to raw physical addresses, so the size is checked next to them. A body
  // that is too long would run into the certificate area.
  EFI_STATUS status = CheckPackageFits(Context->Memory, Package);
  if (EFI_ERROR(status)) return status;
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  // The trigger is given only the port, so body and certificate must both be in place before it.
  bs->CopyMem(AddressOf(Context->Memory.Base), Package.Body, static_cast<UINTN>(Package.BodySize));
  bs->CopyMem(AddressOf(Context->Memory.CertificateArea), Package.Certificate, kPfatCertificateSize);
  TriggerBiosGuard(Context->Memory.TriggerPort);

  if (Context->Progress != NULL) {
    // Reported before the status is read, so a refused package advances the progress too. With 30
    // packages the step is 2 and the reports run 1, 3, 5 up to 59.
    Context->Progress(Context->Completion < 100 ? Context->Completion : 100);
    Context->Completion += Context->Step;
  }
  // The status lies in the memory the package was copied to, so it has to be read after the
  // trigger and before the next package overwrites it.
  const UINT32 result =
      ReadUnaligned32(AddressOf(BiosGuardStatusAddress(Context->Memory, Context->BootMode)));
  return result == 0 ? EFI_SUCCESS : EFI_ACCESS_DENIED;
}

// The region's packages in order, up to the first one that fails.
EFI_STATUS FlashRegion(UpdateContext *Context, const PfatRegion &Region) {
  for (UINTN k = 0; k < Region.PackageCount; ++k) {
    PfatPackage package;
    EFI_STATUS status = FindPackage(Context->Image, Region.FirstPackage + k, &package, NULL);
    if (!EFI_ERROR(status)) status = FlashPackage(Context, package);
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}

EFI_STATUS UpdateFromTable(UpdateContext *Context, CHAR8 Type) {
  if (Context->Table.Count == 0 || Context->Table.TotalPackages == 0) return EFI_NOT_READY;
  Context->Step = PfatProgressStep(Context->Table.TotalPackages);
  Context->Completion = kFirstCompletion;

  PfatFlashOrder order;
  EFI_STATUS orderStatus = EFI_SUCCESS;
  BOOLEAN topSwap = FALSE;
  // For a type without a flash order, the order stays unfilled although its address is passed on;
  // PlanPfatWrites returns on the type before reading it.
  if (PfatTypeHasFlashOrder(Type)) {
    orderStatus = ReadFlashOrder(Context->Image, &order, NULL);
    if (!EFI_ERROR(orderStatus)) topSwap = TopSwapActive();
  }
  PfatWritePlan plan;
  PlanPfatWrites(Context->Table, Type, EFI_ERROR(orderStatus) ? NULL : &order, orderStatus, topSwap, &plan);

  EFI_STATUS status = CheckPlannedPackages(*Context, plan);
  if (EFI_ERROR(status)) return status;

  // Starting from the plan's result lets a flash-order failure take precedence over any later
  // refusal. If the order was read and the second of three planned regions is refused, the third
  // is still written and EFI_ACCESS_DENIED is returned.
  EFI_STATUS result = plan.Result;
  for (UINTN e = 0; e < plan.Count; ++e) {
    status = FlashRegion(Context, Context->Table.Regions[plan.Entries[e]]);
    if (EFI_ERROR(status) && !EFI_ERROR(result)) result = status;
  }
  return result;
}

}  // namespace

EFI_STATUS BiosGuardUpdate(const void *Image, UINTN ImageSize,
                           EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress) {
  if (!BiosGuardAvailableAndEnabled()) return EFI_UNSUPPORTED;
  UpdateContext context;
  ZeroBytes(&context, sizeof(context));
  // A NULL image gets size 0, so the size never promises bytes that are not there.
  context.Image = {static_cast<const UINT8 *>(Image), Image != NULL ? ImageSize : 0};
  context.Progress = Progress;

  const CHAR8 type = PfatTypeLetter(context.Image);
  if (type == 0) return EFI_INVALID_PARAMETER;
  if (!PfatTypeIsKnown(type)) return EFI_NOT_READY;

  EFI_STATUS status = ParsePfatHeader(context.Image, &context.Table, NULL);
  // ParsePfatHeader leaves the table empty when it fails, so nothing needs releasing here. After
  // it succeeds every path must reach EmptyPfatRegionTable, because the region names are pool
  // allocations.
  if (EFI_ERROR(status)) return status;
  status = LocateBiosGuardMemory(&context.Memory);
  if (!EFI_ERROR(status)) {
    context.BootMode = CurrentBootMode();
    status = UpdateFromTable(&context, type);
  }
  EmptyPfatRegionTable(&context.Table);
  return status;
}
