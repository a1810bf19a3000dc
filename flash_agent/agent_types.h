// Integer and calling-convention vocabulary of the flash agent, shared by the Windows libraries,
// their native host build and the hwport stand-in.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef char16_t WCHAR16;  // UTF-16 text as Windows passes it (wchar_t there, char16_t here)

#if defined(_WIN32)
// Arguments on the stack, removed by the caller, on IA-32; the one convention on x64.
#define FA_CALL __cdecl
#define FA_EXPORT __declspec(dllexport)
#else
#define FA_CALL
#define FA_EXPORT __attribute__((visibility("default")))
#endif

// The x86-64 build keeps linear addresses of physical blocks in 32-bit variables.
inline UINT8 *LinearPointer(UINT32 linear) {
  return reinterpret_cast<UINT8 *>(static_cast<uintptr_t>(linear));
}
inline UINT32 PointerValue(const void *pointer) {
  return static_cast<UINT32>(reinterpret_cast<uintptr_t>(pointer));
}
