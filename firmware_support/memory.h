// Memory copy, compare and fill, independent of any boot service.
#pragma once

#include "firmware_support/uefi/base.h"

// Overlap-safe: forward in 8-byte words then bytes, except when Destination lies after the
// first byte of Source and not after its last one, where it copies bytes backward.
void *CopyMem(void *Destination, const void *Source, UINTN Length);

// Difference of the first unequal bytes as unsigned values; 0 when equal. Length is never 0.
INTN CompareBytes(const void *A, const void *B, UINTN Length);

void ZeroBytes(void *Buffer, UINTN Length);
void SetMem(void *Buffer, UINTN Length, UINT8 Value);

// Fields of images and tables read from outside input: little-endian at any alignment.
inline UINT16 ReadUnaligned16(const void *P) {
  UINT16 v;
  CopyMem(&v, P, sizeof v);
  return v;
}
inline UINT32 ReadUnaligned32(const void *P) {
  UINT32 v;
  CopyMem(&v, P, sizeof v);
  return v;
}
inline UINT64 ReadUnaligned64(const void *P) {
  UINT64 v;
  CopyMem(&v, P, sizeof v);
  return v;
}
