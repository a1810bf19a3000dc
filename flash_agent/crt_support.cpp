// The block routines the compiler may call on its own, so that the library imports nothing of the
// run-time beyond malloc and free.
#include <stddef.h>

extern "C" {
// Copies upwards, so the blocks must not overlap with the destination above the source; memmove
// handles that case.
void *memcpy(void *destination, const void *source, size_t length) {
  unsigned char *d = static_cast<unsigned char *>(destination);
  const unsigned char *s = static_cast<const unsigned char *>(source);
  for (size_t i = 0; i < length; ++i) d[i] = s[i];
  return destination;
}

void *memmove(void *destination, const void *source, size_t length) {
  unsigned char *d = static_cast<unsigned char *>(destination);
  const unsigned char *s = static_cast<const unsigned char *>(source);
  // The direction ensures that each byte is read before it is overwritten. Moving 4 bytes up by
  // one in forward order would repeat the first byte.
  if (d < s) {
    for (size_t i = 0; i < length; ++i) d[i] = s[i];
  } else {
    // Counts from length down to 1 because an unsigned index can never drop below zero to end the
    // loop.
    for (size_t i = length; i > 0; --i) d[i - 1] = s[i - 1];
  }
  return destination;
}

void *memset(void *destination, int value, size_t length) {
  unsigned char *d = static_cast<unsigned char *>(destination);
  for (size_t i = 0; i < length; ++i) d[i] = static_cast<unsigned char>(value);
  return destination;
}

int memcmp(const void *a, const void *b, size_t length) {
  const unsigned char *x = static_cast<const unsigned char *>(a);
  const unsigned char *y = static_cast<const unsigned char *>(b);
  for (size_t i = 0; i < length; ++i) {
    // Compares as unsigned, so 0x80 ranks above 0x7F.
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}
}
