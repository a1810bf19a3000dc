// The CPU-access seam in host builds: every operation goes to the installed backend (the
// simulated processor). Without one, any access is a test set-up fault: it stops the process
// with a message naming the access rather than inventing a value.
//
// The C library headers come before any project header: the project headers poison the
// standard library namespace, which the C++ wrappers of these headers mention.
#include <stdio.h>
#include <stdlib.h>

#include "firmware_support/cpu_access.h"
#include "firmware_support/services.h"
#include "firmware_support/tables.h"

namespace {

[[noreturn]] void NoBackend(const char *Access, UINT64 Where, UINT64 Value) {
  fprintf(stderr,
          "cpu access without a backend: %s (address/port/index 0x%llX, value 0x%llX); "
          "install one with SetCpuAccessBackend\n",
          Access, static_cast<unsigned long long>(Where), static_cast<unsigned long long>(Value));
  fflush(stderr);
  abort();
}

UINT64 AbortIoRead(UINT16 Port, UINT8 Width) {
  NoBackend(Width == 1 ? "IoRead8" : Width == 2 ? "IoRead16" : "IoRead32", Port, 0);
}
void AbortIoWrite(UINT16 Port, UINT8 Width, UINT64 Value) {
  NoBackend(Width == 1 ? "IoWrite8" : Width == 2 ? "IoWrite16" : "IoWrite32", Port, Value);
}
const char *MmioName(bool Write, UINT8 Width) {
  static const char *const kReads[] = {"MmioRead8", "MmioRead16", "MmioRead32", "MmioRead64"};
  static const char *const kWrites[] = {"MmioWrite8", "MmioWrite16", "MmioWrite32", "MmioWrite64"};
  const int index = Width == 1 ? 0 : Width == 2 ? 1 : Width == 4 ? 2 : 3;
  return Write ? kWrites[index] : kReads[index];
}
UINT64 AbortMmioRead(UINTN Address, UINT8 Width) {
  NoBackend(MmioName(false, Width), Address, 0);
}
void AbortMmioWrite(UINTN Address, UINT8 Width, UINT64 Value) {
  NoBackend(MmioName(true, Width), Address, Value);
}
UINT64 AbortReadMsr(UINT32 Index) {
  NoBackend("ReadMsr", Index, 0);
}
void AbortWriteMsr(UINT32 Index, UINT64 Value) {
  NoBackend("WriteMsr", Index, Value);
}
CpuidResult AbortCpuid(UINT32 Leaf, UINT32 SubLeaf) {
  NoBackend("Cpuid", Leaf, SubLeaf);
}
BOOLEAN AbortSetInterrupts(BOOLEAN Enabled) {
  NoBackend(Enabled ? "RestoreInterrupts" : "SaveAndDisableInterrupts", 0, Enabled);
}
UINT64 AbortReadTsc() {
  NoBackend("ReadTimeStampCounter", 0, 0);
}
void AbortHalt() {
  NoBackend("CpuHaltForever", 0, 0);
}

constexpr CpuAccessBackend kAbortingBackend = {
    AbortIoRead,   AbortIoWrite, AbortMmioRead,      AbortMmioWrite, AbortReadMsr,
    AbortWriteMsr, AbortCpuid,   AbortSetInterrupts, AbortReadTsc,   AbortHalt,
};

// Constant-initialized: a pointer to the built-in backend, replaced only by the simulator.
const CpuAccessBackend *gBackend = &kAbortingBackend;

}  // namespace

// A driver loaded into the simulator as a host module carries its own copy of this file, which
// nobody outside the module can reach. Such a copy finds the simulated processor the way a
// driver finds anything of the platform: in the system table, under a GUID of the simulator.
static const CpuAccessBackend *ActiveBackend() {
  if (gBackend == &kAbortingBackend && gServices.SystemTable != NULL) {
    void *Table = NULL;
    if (FindConfigurationTable(&HOST_CPU_ACCESS_BACKEND_GUID, &Table) == EFI_SUCCESS && Table != NULL) {
      gBackend = static_cast<const CpuAccessBackend *>(Table);
    }
  }
  return gBackend;
}

void SetCpuAccessBackend(const CpuAccessBackend *Backend) {
  gBackend = Backend != NULL ? Backend : &kAbortingBackend;
}

UINT8 IoRead8(UINT16 Port) {
  return static_cast<UINT8>(ActiveBackend()->IoRead(Port, 1));
}
UINT16 IoRead16(UINT16 Port) {
  return static_cast<UINT16>(ActiveBackend()->IoRead(Port, 2));
}
UINT32 IoRead32(UINT16 Port) {
  return static_cast<UINT32>(ActiveBackend()->IoRead(Port, 4));
}
void IoWrite8(UINT16 Port, UINT8 Value) {
  ActiveBackend()->IoWrite(Port, 1, Value);
}
void IoWrite16(UINT16 Port, UINT16 Value) {
  ActiveBackend()->IoWrite(Port, 2, Value);
}
void IoWrite32(UINT16 Port, UINT32 Value) {
  ActiveBackend()->IoWrite(Port, 4, Value);
}

UINT8 MmioRead8(UINTN Address) {
  return static_cast<UINT8>(ActiveBackend()->MmioRead(Address, 1));
}
UINT16 MmioRead16(UINTN Address) {
  return static_cast<UINT16>(ActiveBackend()->MmioRead(Address, 2));
}
UINT32 MmioRead32(UINTN Address) {
  return static_cast<UINT32>(ActiveBackend()->MmioRead(Address, 4));
}
UINT64 MmioRead64(UINTN Address) {
  return ActiveBackend()->MmioRead(Address, 8);
}
void MmioWrite8(UINTN Address, UINT8 Value) {
  ActiveBackend()->MmioWrite(Address, 1, Value);
}
void MmioWrite16(UINTN Address, UINT16 Value) {
  ActiveBackend()->MmioWrite(Address, 2, Value);
}
void MmioWrite32(UINTN Address, UINT32 Value) {
  ActiveBackend()->MmioWrite(Address, 4, Value);
}
void MmioWrite64(UINTN Address, UINT64 Value) {
  ActiveBackend()->MmioWrite(Address, 8, Value);
}

UINT64 ReadMsr(UINT32 Index) {
  return ActiveBackend()->ReadMsr(Index);
}
void WriteMsr(UINT32 Index, UINT64 Value) {
  ActiveBackend()->WriteMsr(Index, Value);
}
CpuidResult Cpuid(UINT32 Leaf, UINT32 SubLeaf) {
  return ActiveBackend()->Cpuid(Leaf, SubLeaf);
}

BOOLEAN SaveAndDisableInterrupts() {
  return ActiveBackend()->SetInterruptsEnabled(FALSE);
}
void RestoreInterrupts(BOOLEAN WereEnabled) {
  if (WereEnabled) ActiveBackend()->SetInterruptsEnabled(TRUE);
}

UINT64 ReadTimeStampCounter() {
  return ActiveBackend()->ReadTimeStampCounter();
}

void WriteBackInvalidateCaches() {}

void CpuHaltForever() {
  ActiveBackend()->Halt();
  NoBackend("CpuHaltForever (the backend's Halt returned)", 0, 0);
}
