// Pool allocation through the boot services; boot-services data unless a type is given.
// Every block returned belongs to the caller.
#pragma once

#include "firmware_support/uefi/base.h"

void *PoolAlloc(UINTN Size);
void *PoolAllocOfType(EFI_MEMORY_TYPE PoolType, UINTN Size);
void *PoolAllocZeroed(UINTN Size);
// A pool block of PoolType holding a copy of Size bytes of Source.
void *PoolAllocCopy(EFI_MEMORY_TYPE PoolType, UINTN Size, const void *Source);
// A new zeroed block of NewSize holding the first min(OldSize, NewSize) bytes of Old, which
// is freed. On failure NULL is returned and Old is left untouched.
void *PoolRealloc(UINTN OldSize, UINTN NewSize, void *Old);
// Frees a block from the helpers above; NULL is ignored.
void PoolFree(void *Buffer);
