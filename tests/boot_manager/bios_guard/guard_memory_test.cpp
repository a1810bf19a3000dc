// BIOS Guard memory: the certificate area, what fits below it, where the status is read per
// boot mode, and the progress values.
#include "boot_manager/bios_guard/flashing/guard_memory.h"

#include <gtest/gtest.h>

#include "firmware_support/uefi/hob.h"

namespace {

TEST(GuardMemoryTest, CertificateAreaSitsBelowTheEnd) {
  struct Row {
    UINT8 mib;
    EFI_STATUS status;
    UINT64 certificate;
  } rows[] = {{1, EFI_SUCCESS, 0x80000000 + 0x100000 - 0x28000},
              {16, EFI_SUCCESS, 0x80000000 + 0x1000000 - 0x28000},
              {0, EFI_BAD_BUFFER_SIZE, 0}};
  for (const Row &r : rows) {
    SCOPED_TRACE(int{r.mib});
    BiosGuardMemory memory = {};
    EXPECT_EQ(DescribeBiosGuardMemory({0x80000000, r.mib, 0x880}, &memory), r.status);
    EXPECT_EQ(memory.CertificateArea, r.certificate);
    if (r.status == EFI_SUCCESS) EXPECT_EQ(memory.TriggerPort, 0x880);
  }
  BiosGuardMemory memory = {};
  EXPECT_EQ(DescribeBiosGuardMemory({~0ULL - 0x1000, 1, 0x880}, &memory), EFI_BAD_BUFFER_SIZE);
}

TEST(GuardMemoryTest, APackageMustEndAtTheCertificateArea) {
  BiosGuardMemory memory = {};
  ASSERT_EQ(DescribeBiosGuardMemory({0x80000000, 1, 0x880}, &memory), EFI_SUCCESS);
  const UINT64 room = 0x100000 - 0x28000;
  struct Row {
    UINT32 script, data;
    EFI_STATUS status;
  } rows[] = {
      {0, static_cast<UINT32>(room - 48), EFI_SUCCESS},
      {0, static_cast<UINT32>(room - 47), EFI_BAD_BUFFER_SIZE},
      {static_cast<UINT32>(room - 48 - 100), 100, EFI_SUCCESS},
      // 32-bit sums would wrap to a small size.
      {0xFFFFFFFF, 0xFFFFFFFF, EFI_BAD_BUFFER_SIZE},
      {0xFFFFFFD0, 0x40, EFI_BAD_BUFFER_SIZE},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.script);
    PfatPackage package = {};
    package.ScriptSize = r.script;
    package.DataSize = r.data;
    EXPECT_EQ(CheckPackageFits(memory, package), r.status);
  }
}

TEST(GuardMemoryTest, StatusIsReadInTheCertificateAreaOnlyOnAFlashUpdateBoot) {
  BiosGuardMemory memory = {};
  ASSERT_EQ(DescribeBiosGuardMemory({0x80000000, 1, 0x880}, &memory), EFI_SUCCESS);
  struct Row {
    UINT32 mode;
    UINT64 address;
  } rows[] = {{BOOT_ON_FLASH_UPDATE, memory.CertificateArea},
              {BOOT_IN_RECOVERY_MODE, memory.Base},
              {BOOT_WITH_FULL_CONFIGURATION, memory.Base},
              {BOOT_ASSUMING_NO_CONFIGURATION_CHANGES, memory.Base}};
  for (const Row &r : rows) EXPECT_EQ(BiosGuardStatusAddress(memory, r.mode), r.address) << r.mode;
}

TEST(GuardMemoryTest, ProgressStepsAreNeverZeroAndValuesStayWithin1To100) {
  struct Row {
    UINTN packages, step;
  } rows[] = {{1, 80}, {2, 40}, {3, 26}, {80, 1}, {81, 1}, {100, 1}};
  for (const Row &r : rows) EXPECT_EQ(PfatProgressStep(r.packages), r.step) << r.packages;
  for (UINTN total = 1; total <= 100; ++total) {
    const UINTN last = kFirstCompletion + (total - 1) * PfatProgressStep(total);
    EXPECT_GE(kFirstCompletion, 1u);
    EXPECT_LE(last, 100u) << total;
  }
}

}  // namespace
