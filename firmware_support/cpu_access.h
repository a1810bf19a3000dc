// The one seam between firmware code and the processor: port I/O, MMIO, MSRs, CPUID,
// interrupt state, the time-stamp counter and halt. The .efi build executes the
// instructions; host builds call the backend the simulator installs.
#pragma once

#include "firmware_support/uefi/base.h"

UINT8 IoRead8(UINT16 Port);
UINT16 IoRead16(UINT16 Port);
UINT32 IoRead32(UINT16 Port);
void IoWrite8(UINT16 Port, UINT8 Value);
void IoWrite16(UINT16 Port, UINT16 Value);
void IoWrite32(UINT16 Port, UINT32 Value);

UINT8 MmioRead8(UINTN Address);
UINT16 MmioRead16(UINTN Address);
UINT32 MmioRead32(UINTN Address);
UINT64 MmioRead64(UINTN Address);
void MmioWrite8(UINTN Address, UINT8 Value);
void MmioWrite16(UINTN Address, UINT16 Value);
void MmioWrite32(UINTN Address, UINT32 Value);
void MmioWrite64(UINTN Address, UINT64 Value);

UINT64 ReadMsr(UINT32 Index);
void WriteMsr(UINT32 Index, UINT64 Value);

struct CpuidResult {
  UINT32 Eax, Ebx, Ecx, Edx;
};
CpuidResult Cpuid(UINT32 Leaf, UINT32 SubLeaf);

// Disables interrupts and returns whether they were enabled before.
BOOLEAN SaveAndDisableInterrupts();
void RestoreInterrupts(BOOLEAN WereEnabled);

UINT64 ReadTimeStampCounter();

// Writes back and invalidates the processor caches (after handing memory to an agent that
// reads it behind the caches, such as BIOS Guard). The simulated processor has no caches: a
// no-op in host builds.
void WriteBackInvalidateCaches();

// Stops the processor for good. The simulator records the halt and ends the boot instead.
[[noreturn]] void CpuHaltForever();

#if !defined(FW_EFI_BUILD)
// Host builds: the simulator installs the machine behind the seam. Every member must be set.
// Widths are in bytes: 1, 2 or 4 for ports, 1, 2, 4 or 8 for MMIO.
struct CpuAccessBackend {
  UINT64 (*IoRead)(UINT16 Port, UINT8 Width);
  void (*IoWrite)(UINT16 Port, UINT8 Width, UINT64 Value);
  UINT64 (*MmioRead)(UINTN Address, UINT8 Width);
  void (*MmioWrite)(UINTN Address, UINT8 Width, UINT64 Value);
  UINT64 (*ReadMsr)(UINT32 Index);
  void (*WriteMsr)(UINT32 Index, UINT64 Value);
  CpuidResult (*Cpuid)(UINT32 Leaf, UINT32 SubLeaf);
  BOOLEAN (*SetInterruptsEnabled)(BOOLEAN Enabled);  // returns the previous state
  UINT64 (*ReadTimeStampCounter)();
  void (*Halt)();  // must not return
};
// The simulator also publishes its backend as a configuration table under this GUID; a copy of
// this layer that was never handed a backend looks there before giving up.
inline constexpr EFI_GUID HOST_CPU_ACCESS_BACKEND_GUID =
    FW_GUID(0x6F1D3C2A, 0x58B4, 0x4E0B, 0x9C, 0x21, 0x7A, 0x44, 0x13, 0xE5, 0x0B, 0x9D);
// NULL restores the built-in backend, which aborts on any access.
void SetCpuAccessBackend(const CpuAccessBackend *Backend);
#endif
