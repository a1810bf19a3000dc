#include "firmware_support/memory.h"

// These loops are the firmware's own copy and fill: the .efi build has no C library, and the
// memcpy/memset it does carry may be built on top of them. no_builtin keeps the optimizer from
// turning a loop back into a call to memcpy/memset, which could then recurse.
#define FW_NO_BUILTIN __attribute__((no_builtin))

namespace {

// An 8-byte word at any alignment; may_alias because it overlays arbitrary bytes.
typedef UINT64 __attribute__((aligned(1), may_alias)) UnalignedWord;

}  // namespace

FW_NO_BUILTIN void *CopyMem(void *Destination, const void *Source, UINTN Length) {
  auto *dst = static_cast<UINT8 *>(Destination);
  const auto *src = static_cast<const UINT8 *>(Source);
  if (Length == 0 || dst == src) return Destination;

  // Destination inside (Source, Source + Length - 1]: a forward copy would overwrite source bytes
  // before reading them, so go backward one byte at a time.
  const UINTN dstAddr = reinterpret_cast<UINTN>(dst);
  const UINTN srcAddr = reinterpret_cast<UINTN>(src);
  if (dstAddr > srcAddr && dstAddr - srcAddr < Length) {
    for (UINTN i = Length; i > 0; --i) dst[i - 1] = src[i - 1];
    return Destination;
  }

  // Forward: every word is loaded whole before it is stored, so a destination below an
  // overlapping source is safe too.
  UINTN offset = 0;
  for (; Length - offset >= sizeof(UINT64); offset += sizeof(UINT64)) {
    const UINT64 word = *reinterpret_cast<const UnalignedWord *>(src + offset);
    *reinterpret_cast<UnalignedWord *>(dst + offset) = word;
  }
  for (; offset < Length; ++offset) dst[offset] = src[offset];
  return Destination;
}

FW_NO_BUILTIN INTN CompareBytes(const void *A, const void *B, UINTN Length) {
  const auto *a = static_cast<const UINT8 *>(A);
  const auto *b = static_cast<const UINT8 *>(B);
  for (UINTN i = 0; i < Length; ++i) {
    if (a[i] != b[i]) return static_cast<INTN>(a[i]) - static_cast<INTN>(b[i]);
  }
  return 0;
}

FW_NO_BUILTIN void SetMem(void *Buffer, UINTN Length, UINT8 Value) {
  auto *bytes = static_cast<UINT8 *>(Buffer);
  for (UINTN i = 0; i < Length; ++i) bytes[i] = Value;
}

FW_NO_BUILTIN void ZeroBytes(void *Buffer, UINTN Length) {
  SetMem(Buffer, Length, 0);
}
