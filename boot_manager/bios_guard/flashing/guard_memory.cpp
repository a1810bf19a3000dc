/*
 * Derives the BIOS Guard memory layout from the configured base and size, and answers questions of
 * fit, status address and progress step by plain arithmetic. DescribeBiosGuardMemory has to
 * succeed first, because CheckPackageFits relies on the certificate area not lying below the base.
 */
#include "boot_manager/bios_guard/flashing/guard_memory.h"

#include "firmware_support/uefi/hob.h"

namespace {
constexpr UINT64 kMiB = 0x100000;
constexpr UINTN kProgressSpan = 80;
}  // namespace

EFI_STATUS DescribeBiosGuardMemory(const BiosGuardMemoryConfig &Config, BiosGuardMemory *Memory) {
  const UINT64 base = Config.GuardMemoryBase;
  const UINT64 size = static_cast<UINT64>(Config.GuardMemorySizeMiB) * kMiB;
  // Both subtraction and addition below are kept from wrapping. For example, 1 MiB at 0x80000000
  // ends at 0x80100000 and has its certificate area at 0x800D8000.
  if (size < kCertificateAreaFromEnd || base > ~static_cast<UINT64>(0) - size) return EFI_BAD_BUFFER_SIZE;
  Memory->Base = base;
  Memory->End = base + size;
  Memory->CertificateArea = Memory->End - kCertificateAreaFromEnd;
  Memory->TriggerPort = Config.TriggerPort;
  return EFI_SUCCESS;
}

EFI_STATUS CheckPackageFits(const BiosGuardMemory &Memory, const PfatPackage &Package) {
  const UINT64 room = Memory.CertificateArea - Memory.Base;
  // Summed in 64 bits, since two 32-bit sizes from the image could wrap to a small total and pass.
  const UINT64 body = kPfatPackageHeaderSize + static_cast<UINT64>(Package.ScriptSize) + Package.DataSize;
  return body <= room ? EFI_SUCCESS : EFI_BAD_BUFFER_SIZE;
}

UINT64 BiosGuardStatusAddress(const BiosGuardMemory &Memory, UINT32 BootMode) {
  return BootMode == BOOT_ON_FLASH_UPDATE ? Memory.CertificateArea : Memory.Base;
}

UINTN PfatProgressStep(UINTN TotalPackages) {
  // Above 80 packages the division would give 0 and the progress would stand still.
  if (TotalPackages == 0 || TotalPackages > kProgressSpan) return 1;
  return kProgressSpan / TotalPackages;
}
