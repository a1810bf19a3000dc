#include "boot_manager/core/entry/memory_baseline.h"

#include "firmware_support/pool.h"
#include "firmware_support/services.h"

namespace {

// Allocating the map's buffer can split a descriptor; leave room for a few more.
inline constexpr UINTN kSpareDescriptors = 8;
inline constexpr int kMapAttempts = 4;

}  // namespace

UINT32 CountBootServicesDataPages() {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  UINTN mapSize = 0;
  UINTN mapKey = 0;
  UINTN descriptorSize = 0;
  UINT32 descriptorVersion = 0;
  EFI_MEMORY_DESCRIPTOR *map = NULL;

  EFI_STATUS status = bs->GetMemoryMap(&mapSize, NULL, &mapKey, &descriptorSize, &descriptorVersion);
  for (int attempt = 0; attempt < kMapAttempts && status == EFI_BUFFER_TOO_SMALL; ++attempt) {
    PoolFree(map);
    mapSize += kSpareDescriptors * descriptorSize;
    map = static_cast<EFI_MEMORY_DESCRIPTOR *>(PoolAlloc(mapSize));
    if (map == NULL) return 0;
    status = bs->GetMemoryMap(&mapSize, map, &mapKey, &descriptorSize, &descriptorVersion);
  }
  if (EFI_ERROR(status) || map == NULL || descriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) {
    PoolFree(map);
    return 0;
  }

  UINT64 pages = 0;
  for (UINTN offset = 0; offset + descriptorSize <= mapSize; offset += descriptorSize) {
    const auto *d =
        reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(reinterpret_cast<const UINT8 *>(map) + offset);
    if (d->Type == EfiBootServicesData) pages += d->NumberOfPages;
  }
  PoolFree(map);
  // A count that does not fit is no count: the caller treats 0 as "unknown".
  return pages > 0xFFFFFFFFu ? 0 : static_cast<UINT32>(pages);
}
