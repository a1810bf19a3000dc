/*
 * Allocations all reach AllocatePool through PoolAllocOfType and releases reach FreePool through
 * PoolFree, both using the table in gServices; while that pointer is NULL, an allocation yields
 * NULL and a free does nothing.
 */
#include "firmware_support/pool.h"

#include "firmware_support/memory.h"
#include "firmware_support/services.h"

void *PoolAllocOfType(EFI_MEMORY_TYPE PoolType, UINTN Size) {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  if (bs == NULL) return NULL;
  void *buffer = NULL;
  if (EFI_ERROR(bs->AllocatePool(PoolType, Size, &buffer))) return NULL;
  return buffer;
}

void *PoolAlloc(UINTN Size) {
  return PoolAllocOfType(EfiBootServicesData, Size);
}

void *PoolAllocZeroed(UINTN Size) {
  void *buffer = PoolAlloc(Size);
  if (buffer != NULL) ZeroBytes(buffer, Size);
  return buffer;
}

void *PoolAllocCopy(EFI_MEMORY_TYPE PoolType, UINTN Size, const void *Source) {
  // A NULL Source passes only with Size 0, where CopyMem returns before touching either pointer.
  if (Source == NULL && Size != 0) return NULL;
  void *buffer = PoolAllocOfType(PoolType, Size);
  if (buffer != NULL) CopyMem(buffer, Source, Size);
  return buffer;
}

void *PoolRealloc(UINTN OldSize, UINTN NewSize, void *Old) {
  void *buffer = PoolAllocZeroed(NewSize);
  if (buffer == NULL) return NULL;
  if (Old != NULL) {
    // Growing 8 bytes to 20 copies 8 and leaves 12 zero; shrinking 20 to 8 copies 8.
    CopyMem(buffer, Old, OldSize < NewSize ? OldSize : NewSize);
    PoolFree(Old);
  }
  return buffer;
}

void PoolFree(void *Buffer) {
  if (Buffer == NULL || gServices.BootServices == NULL) return;
  gServices.BootServices->FreePool(Buffer);
}
