// Executes what only firmware may: port I/O in every width in both its imm8 and DX forms, MSR
// reads and writes, the interrupt flag, the PCI Express and trace hub MMIO windows and the
// time-stamp counter, and stores what it read in a variable for the host test to compare with
// the simulated processor's log.
#include "firmware_support/cpu_access.h"
#include "firmware_support/services.h"
#include "tests/efi_apps/test_app_interface.h"

namespace {

// Each encoding written out, so that the test does not depend on the compiler's choice of form.
UINT8 InAlImm71() {
  UINT8 v;
  __asm__ __volatile__("inb $0x71, %0" : "=a"(v));
  return v;
}
UINT16 InAxImm72() {
  UINT16 v;
  __asm__ __volatile__("inw $0x72, %0" : "=a"(v));
  return v;
}
UINT32 InEaxImm70() {
  UINT32 v;
  __asm__ __volatile__("inl $0x70, %0" : "=a"(v));
  return v;
}
void OutAlImm70(UINT8 v) {
  __asm__ __volatile__("outb %0, $0x70" : : "a"(v));
}
void OutAxImm80(UINT16 v) {
  __asm__ __volatile__("outw %0, $0x80" : : "a"(v));
}
void OutEaxImm80(UINT32 v) {
  __asm__ __volatile__("outl %0, $0x80" : : "a"(v));
}
UINT8 InAlDx(UINT16 port) {
  UINT8 v;
  __asm__ __volatile__("inb %%dx, %0" : "=a"(v) : "d"(port));
  return v;
}
UINT16 InAxDx(UINT16 port) {
  UINT16 v;
  __asm__ __volatile__("inw %%dx, %0" : "=a"(v) : "d"(port));
  return v;
}
UINT32 InEaxDx(UINT16 port) {
  UINT32 v;
  __asm__ __volatile__("inl %%dx, %0" : "=a"(v) : "d"(port));
  return v;
}
void OutAlDx(UINT16 port, UINT8 v) {
  __asm__ __volatile__("outb %0, %%dx" : : "a"(v), "d"(port));
}
void OutAxDx(UINT16 port, UINT16 v) {
  __asm__ __volatile__("outw %0, %%dx" : : "a"(v), "d"(port));
}
void OutEaxDx(UINT16 port, UINT32 v) {
  __asm__ __volatile__("outl %0, %%dx" : : "a"(v), "d"(port));
}

}  // namespace

extern "C" EFI_STATUS EFIAPI MachineProbeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitializeFirmwareServices(ImageHandle, SystemTable);
  UINT64 values[kProbeValueCount] = {};

  OutAlImm70(0x0E);  // CMOS index 0x0E
  values[kProbeInImm8Byte] = InAlImm71();
  values[kProbeInImm8Word] = InAxImm72();
  values[kProbeInImm8Dword] = InEaxImm70();
  OutAxImm80(kProbePostCode);
  OutEaxImm80(kProbePostCode);
  IoWrite8(0x80, kProbePostCode);
  OutAlDx(0x70, 0x0F);
  values[kProbeInDxByte] = InAlDx(0x71);
  values[kProbeInDxWord] = InAxDx(0x71);
  OutAxDx(0x80, kProbePostCode);
  OutEaxDx(0xCF8, 0x80000000u);  // bus 0, device 0, function 0, register 0
  values[kProbeInDxDword] = InEaxDx(0xCFC);

  values[kProbeApicBaseMsr] = ReadMsr(0x1B);
  WriteMsr(0xCE, 0x0000000800081801ULL);
  values[kProbeWrittenMsr] = ReadMsr(0xCE);

  const BOOLEAN wereEnabled = SaveAndDisableInterrupts();
  values[kProbeInterruptsWereEnabled] = wereEnabled;
  RestoreInterrupts(wereEnabled);

  values[kProbeEcamVendorDevice] = MmioRead32(0xC0000000);
  values[kProbeEcamVendor16] = MmioRead16(0xC0000000);
  values[kProbeEcamClass8] = MmioRead8(0xC000000B);
  for (const auto &w : kProbeTraceHubWrites) {
    const UINTN address = 0xFE100000 + static_cast<UINTN>(w[0]);
    if (w[1] == 1) MmioWrite8(address, static_cast<UINT8>(w[2]));
    if (w[1] == 2) MmioWrite16(address, static_cast<UINT16>(w[2]));
    if (w[1] == 4) MmioWrite32(address, static_cast<UINT32>(w[2]));
    if (w[1] == 8) MmioWrite64(address, w[2]);
  }
  values[kProbeTraceHubByte] = MmioRead8(0xFE100010);
  values[kProbeTraceHubQword] = MmioRead64(0xFE100010);
  values[kProbeTsc] = ReadTimeStampCounter();

  return gServices.RuntimeServices->SetVariable(kMachineProbeVariable, &kTestAppVariableGuid,
                                                EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                                                sizeof values, values);
}
