// BIOS Guard memory as the configuration protocol describes it, and the rules that follow from
// it: where a package and its certificate go, where BIOS Guard's status is read, the progress
// values reported per package.
#pragma once

#include "boot_manager/bios_guard/image_format/package_lookup.h"
#include "firmware_support/uefi/protocols/bios_guard_config.h"

// The certificate area lies this far below the end of BIOS Guard memory.
inline constexpr UINT64 kCertificateAreaFromEnd = 0x28000;

struct BiosGuardMemory {
  UINT64 Base;
  UINT64 End;              // Base + size
  UINT64 CertificateArea;  // End - kCertificateAreaFromEnd
  UINT16 TriggerPort;
};

// EFI_BAD_BUFFER_SIZE when the memory is too small to hold the certificate area (or its end
// does not fit in 64 bits).
EFI_STATUS DescribeBiosGuardMemory(const BiosGuardMemoryConfig &Config, BiosGuardMemory *Memory);

// Header, script and data must end at or below the certificate area: EFI_BAD_BUFFER_SIZE
// otherwise.
EFI_STATUS CheckPackageFits(const BiosGuardMemory &Memory, const PfatPackage &Package);

// Where BIOS Guard leaves its status for a package: the certificate area on a flash-update boot,
// the start of BIOS Guard memory in every other boot mode.
UINT64 BiosGuardStatusAddress(const BiosGuardMemory &Memory, UINT32 BootMode);

// Progress values: the first package reports kFirstCompletion, each next one Step more. Step is
// 80 / total packages but at least 1, so 100 packages end at 100.
inline constexpr UINTN kFirstCompletion = 1;
UINTN PfatProgressStep(UINTN TotalPackages);
