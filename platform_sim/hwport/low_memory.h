// Memory whose addresses fit in 32 bits, as the flash agent keeps linear addresses in 32-bit
// variables on x86-64 too. On Linux a block's address depends only on the blocks before it, so
// that two runs of the same calls see the same addresses.
#pragma once

#include <stddef.h>

void *AllocateLowMemory(size_t size);  // zero-filled; nullptr when none is left
void FreeLowMemory(void *memory, size_t size);

#if !defined(_WIN32)
#include <sys/types.h>
// A private mapping of `size` bytes of `file` from `offset` (anonymous, zero-filled, when `file`
// is negative) placed as AllocateLowMemory places blocks; nullptr when it cannot be made.
void *MapLowMemory(size_t size, int file, off_t offset);
#endif
