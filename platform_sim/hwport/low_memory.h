// Memory whose addresses fit in 32 bits, as the flash agent keeps linear addresses in 32-bit
// variables on x86-64 too.
#pragma once

#include <stddef.h>

void *AllocateLowMemory(size_t size);  // zero-filled; nullptr when none is left
void FreeLowMemory(void *memory, size_t size);
