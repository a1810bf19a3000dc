// The CPU-access seam in the .efi build: each operation is the instruction itself.
#include "firmware_support/cpu_access.h"

UINT8 IoRead8(UINT16 Port) {
  UINT8 value;
  // The "Nd" constraint lets the compiler encode a constant port up to 255 in the instruction and
  // otherwise puts it in DX.
  __asm__ __volatile__("inb %w1, %b0" : "=a"(value) : "Nd"(Port));
  return value;
}

UINT16 IoRead16(UINT16 Port) {
  UINT16 value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(value) : "Nd"(Port));
  return value;
}

UINT32 IoRead32(UINT16 Port) {
  UINT32 value;
  __asm__ __volatile__("inl %w1, %k0" : "=a"(value) : "Nd"(Port));
  return value;
}

void IoWrite8(UINT16 Port, UINT8 Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port));
}

void IoWrite16(UINT16 Port, UINT16 Value) {
  __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"(Port));
}

void IoWrite32(UINT16 Port, UINT32 Value) {
  __asm__ __volatile__("outl %k0, %w1" : : "a"(Value), "Nd"(Port));
}

// Volatile accesses of exactly the named width: the compiler may neither merge, split, drop
// nor reorder them against each other.
UINT8 MmioRead8(UINTN Address) {
  return *reinterpret_cast<volatile UINT8 *>(Address);
}
UINT16 MmioRead16(UINTN Address) {
  return *reinterpret_cast<volatile UINT16 *>(Address);
}
UINT32 MmioRead32(UINTN Address) {
  return *reinterpret_cast<volatile UINT32 *>(Address);
}
UINT64 MmioRead64(UINTN Address) {
  return *reinterpret_cast<volatile UINT64 *>(Address);
}
void MmioWrite8(UINTN Address, UINT8 Value) {
  *reinterpret_cast<volatile UINT8 *>(Address) = Value;
}
void MmioWrite16(UINTN Address, UINT16 Value) {
  *reinterpret_cast<volatile UINT16 *>(Address) = Value;
}
void MmioWrite32(UINTN Address, UINT32 Value) {
  *reinterpret_cast<volatile UINT32 *>(Address) = Value;
}
void MmioWrite64(UINTN Address, UINT64 Value) {
  *reinterpret_cast<volatile UINT64 *>(Address) = Value;
}

UINT64 ReadMsr(UINT32 Index) {
  UINT32 low, high;
  // rdmsr returns the value split over EDX:EAX, so the halves are joined below: high 1 and low 2
  // give 0x100000002.
  __asm__ __volatile__("rdmsr" : "=a"(low), "=d"(high) : "c"(Index));
  return (static_cast<UINT64>(high) << 32) | low;
}

void WriteMsr(UINT32 Index, UINT64 Value) {
  // The memory clobber keeps the compiler from moving memory accesses across the write, since an
  // MSR can change how memory behaves.
  __asm__ __volatile__("wrmsr"
                       :
                       : "c"(Index), "a"(static_cast<UINT32>(Value)), "d"(static_cast<UINT32>(Value >> 32))
                       : "memory");
}

CpuidResult Cpuid(UINT32 Leaf, UINT32 SubLeaf) {
  CpuidResult result;
  // ECX is loaded for every leaf, so leaves with sub-leaves never see a leftover register value.
  __asm__ __volatile__("cpuid"
                       : "=a"(result.Eax), "=b"(result.Ebx), "=c"(result.Ecx), "=d"(result.Edx)
                       : "a"(Leaf), "c"(SubLeaf));
  return result;
}

namespace {
constexpr UINT64 kInterruptFlag = 1ULL << 9;  // RFLAGS.IF
}  // namespace

BOOLEAN SaveAndDisableInterrupts() {
  UINT64 flags;
  // The flags are saved before cli; the other way round, the interrupt flag would always read as
  // clear. Flags of 0x202 have bit 9 set and yield TRUE.
  __asm__ __volatile__("pushfq\n\tpopq %0\n\tcli" : "=r"(flags) : : "memory");
  return (flags & kInterruptFlag) != 0 ? TRUE : FALSE;
}

void RestoreInterrupts(BOOLEAN WereEnabled) {
  // Does nothing when interrupts were already off, so an inner save and restore pair cannot switch
  // them on inside an outer one.
  if (WereEnabled) __asm__ __volatile__("sti" : : : "memory");
}

UINT64 ReadTimeStampCounter() {
  UINT32 low, high;
  // rdtsc does not wait for earlier instructions to finish, so very short intervals are inexact.
  __asm__ __volatile__("rdtsc" : "=a"(low), "=d"(high));
  return (static_cast<UINT64>(high) << 32) | low;
}

void WriteBackInvalidateCaches() {
  // The clobber makes the compiler complete pending stores first, so that they are in the caches
  // when these are written back.
  __asm__ __volatile__("wbinvd" : : : "memory");
}

// An NMI or SMI can resume execution after hlt, hence the loop.
void CpuHaltForever() {
  // cli is repeated on each pass, so maskable interrupts are off again before the next hlt.
  for (;;) __asm__ __volatile__("cli\n\thlt" : : : "memory");
}
