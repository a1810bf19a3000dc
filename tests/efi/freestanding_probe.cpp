// A test image for the .efi build's freestanding guarantees: code that makes clang emit calls
// to memcpy, memset, memmove and memcmp without naming them, a stack frame far beyond one
// page (which would call __chkstk if stack probes were on), floating point (which refers to
// _fltused), and a table of function pointers (base relocations). It links only against the
// support library; lld-link refusing undefined symbols and the post-link check are the test,
// and efi_freestanding_probe checks afterwards that the calls were really emitted.
#include "firmware_support/services.h"

namespace {

struct LargeRecord {
  UINT8 Bytes[4096];
  UINT64 Tag;
};

// Constant-initialized module state: nothing runs before the entry point.
LargeRecord gRecord = {{1, 2, 3}, 7};
volatile UINTN gSink;

__attribute__((noinline)) LargeRecord Copy(const LargeRecord &Source) {
  return Source;
}

__attribute__((noinline)) UINTN Sum(const UINT8 *Bytes, UINTN Length) {
  UINTN sum = 0;
  for (UINTN i = 0; i < Length; ++i) sum += Bytes[i];
  return sum;
}

__attribute__((noinline)) UINTN LargeFrame(UINTN Seed) {
  UINT8 frame[64 * 1024];
  for (UINTN i = 0; i < sizeof(frame); i += 4096) frame[i] = static_cast<UINT8>(Seed + i);
  return Sum(frame, sizeof(frame));
}

__attribute__((noinline)) UINTN Scale(UINTN Value, double Factor) {
  return static_cast<UINTN>(static_cast<double>(Value) * Factor);
}

UINTN Twice(UINTN Value) {
  return Value * 2;
}
UINTN Thrice(UINTN Value) {
  return Value * 3;
}
UINTN (*const kOperations[])(UINTN) = {Twice, Thrice, NULL};

}  // namespace

extern "C" EFI_STATUS EFIAPI FreestandingProbeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitializeFirmwareServices(ImageHandle, SystemTable);
  const UINTN length = gSink & 0xFFF;

  LargeRecord copy = Copy(gRecord);  // structure copy: memcpy
  LargeRecord zeroed = {};           // zeroing of a large object: memset
  zeroed.Tag = copy.Tag;
  __builtin_memmove(copy.Bytes + 1, copy.Bytes, length);                 // overlapping copy
  const int order = __builtin_memcmp(copy.Bytes, zeroed.Bytes, length);  // comparison

  UINTN result = Sum(copy.Bytes, sizeof(copy.Bytes)) + Sum(zeroed.Bytes, sizeof(zeroed.Bytes));
  result += LargeFrame(result) + Scale(result, 1.5) + static_cast<UINTN>(order);
  for (UINTN i = 0; kOperations[i] != NULL; ++i) result = kOperations[i](result);
  gSink = result;
  return EFI_SUCCESS;
}
