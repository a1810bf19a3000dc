#include "boot_manager/core/memory_and_capsules/capsules.h"

#include "firmware_support/pool.h"
#include "firmware_support/print/format.h"
#include "firmware_support/services.h"
#include "firmware_support/tables.h"
#include "firmware_support/uefi/capsule.h"
#include "firmware_support/uefi/protocols/capsule_service.h"

CapsuleProcessingState gCapsuleProcessing = {};

namespace {

// The capsule a capsule HOB names, when it is one that asks for a system-table entry. A HOB too
// short to hold the address, or an address of 0, names none.
const EFI_CAPSULE_HEADER *PopulatingCapsule(const EFI_HOB_GENERIC_HEADER *Hob) {
  if (Hob->HobLength < sizeof(EFI_HOB_UEFI_CAPSULE)) return NULL;
  const EFI_PHYSICAL_ADDRESS base = reinterpret_cast<const EFI_HOB_UEFI_CAPSULE *>(Hob)->BaseAddress;
  if (base == 0) return NULL;
  const auto *capsule = reinterpret_cast<const EFI_CAPSULE_HEADER *>(static_cast<UINTN>(base));
  return (capsule->Flags & CAPSULE_FLAGS_POPULATE_SYSTEM_TABLE) != 0 ? capsule : NULL;
}

// The table's pointer array, which runs past the one entry the structure declares.
void **CapsulePointers(EFI_CAPSULE_TABLE *Table) {
  return reinterpret_cast<void **>(reinterpret_cast<UINT8 *>(Table) +
                                   offsetof(EFI_CAPSULE_TABLE, CapsulePtr));
}

const EFI_HOB_GENERIC_HEADER *NextCapsuleHob(const void *Start) {
  return FindNextHob(EFI_HOB_TYPE_UEFI_CAPSULE, Start);
}

// Capsules after Hob, in HOB order, that ask for a table under Guid: counted when Table is NULL,
// stored from Table->CapsulePtr[1] on otherwise.
UINTN CollectLaterCapsules(const EFI_HOB_GENERIC_HEADER *Hob, const EFI_GUID &Guid,
                           EFI_CAPSULE_TABLE *Table) {
  UINTN found = 0;
  for (const EFI_HOB_GENERIC_HEADER *later = NextCapsuleHob(NextHob(Hob)); later != NULL;
       later = NextCapsuleHob(NextHob(later))) {
    const EFI_CAPSULE_HEADER *capsule = PopulatingCapsule(later);
    if (capsule == NULL || !(capsule->CapsuleGuid == Guid)) continue;
    ++found;
    if (Table != NULL) CapsulePointers(Table)[found] = const_cast<EFI_CAPSULE_HEADER *>(capsule);
  }
  return found;
}

BOOLEAN HasConfigurationTable(const EFI_GUID &Guid) {
  void *table = NULL;
  return !EFI_ERROR(FindConfigurationTable(&Guid, &table));
}

}  // namespace

void ResetCapsuleProcessingState() {
  gCapsuleProcessing.Finished = FALSE;
}

void DeleteCapsuleUpdateVariables() {
  EFI_RUNTIME_SERVICES *rt = gServices.RuntimeServices;
  if (EFI_ERROR(rt->SetVariable(kCapsuleUpdateDataName, &EFI_CAPSULE_VENDOR_GUID, 0, 0, NULL))) return;
  CHAR16 name[kCapsuleVariableNameChars];
  for (UINT32 index = 1; index != 0; ++index) {
    FormatToWide(name, sizeof(name), u"%s%u", kCapsuleUpdateDataName, index);
    if (EFI_ERROR(rt->SetVariable(name, &EFI_CAPSULE_VENDOR_GUID, 0, 0, NULL))) return;
  }
}

void RunCapsuleService() {
  void *service = NULL;
  if (EFI_ERROR(gServices.BootServices->LocateProtocol(&CapsuleServiceProtocolGuid, NULL, &service)) ||
      service == NULL)
    return;
  auto *capsuleService = static_cast<CapsuleServiceProtocol *>(service);
  capsuleService->ProcessCapsules(capsuleService, 0);
}

EFI_STATUS PublishCapsuleTables() {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  EFI_STATUS result = EFI_SUCCESS;
  for (const EFI_HOB_GENERIC_HEADER *hob = NextCapsuleHob(GetHobList()); hob != NULL;
       hob = NextCapsuleHob(NextHob(hob))) {
    const EFI_CAPSULE_HEADER *capsule = PopulatingCapsule(hob);
    // A GUID that has its table already was published from an earlier capsule of it.
    if (capsule == NULL || HasConfigurationTable(capsule->CapsuleGuid)) continue;
    const UINTN later = CollectLaterCapsules(hob, capsule->CapsuleGuid, NULL);
    auto *table = static_cast<EFI_CAPSULE_TABLE *>(
        PoolAllocOfType(EfiRuntimeServicesData, sizeof(EFI_CAPSULE_TABLE) + later * sizeof(void *)));
    if (table == NULL) return EFI_OUT_OF_RESOURCES;
    table->CapsuleArrayNumber = static_cast<UINT32>(later + 1);
    CapsulePointers(table)[0] = const_cast<EFI_CAPSULE_HEADER *>(capsule);
    CollectLaterCapsules(hob, capsule->CapsuleGuid, table);
    const EFI_STATUS installed = bs->InstallConfigurationTable(&capsule->CapsuleGuid, table);
    if (EFI_ERROR(installed)) {
      PoolFree(table);
      result = installed;
    }
  }
  return result;
}
