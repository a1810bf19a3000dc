// The four memory functions clang may emit calls to in the .efi build, for structure copies,
// zeroing of large objects and the like, even where the source calls none of them. There is
// no C library behind the drivers, so they are the support library's own loops.
#include "firmware_support/memory.h"

#define FW_NO_BUILTIN __attribute__((no_builtin))

extern "C" {

// CopyMem is overlap-safe, so one routine serves both.
FW_NO_BUILTIN void *memcpy(void *Destination, const void *Source, size_t Length) {
  return CopyMem(Destination, Source, Length);
}

FW_NO_BUILTIN void *memmove(void *Destination, const void *Source, size_t Length) {
  return CopyMem(Destination, Source, Length);
}

FW_NO_BUILTIN void *memset(void *Buffer, int Value, size_t Length) {
  SetMem(Buffer, Length, static_cast<UINT8>(Value));
  return Buffer;
}

FW_NO_BUILTIN int memcmp(const void *A, const void *B, size_t Length) {
  return static_cast<int>(CompareBytes(A, B, Length));
}

}  // extern "C"
