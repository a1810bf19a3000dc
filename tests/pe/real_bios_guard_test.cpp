// The shipped boot manager's BIOS Guard path inside the simulated platform: step 71 of its BDS
// phase hooks the BIOS firmware-management instance, and the hooked SetImage validates an
// _ORVPFAT image in SMM and writes it through the simulated BIOS Guard. The real binary's MSR
// reads, Top Swap reads in the PCI Express window, trigger-port writes and cache write-backs
// are trapped and carried out by the simulated processor; the host module of the same driver
// must leave the very same flash, progress and hardware accesses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "firmware_support/uefi/protocols/bds_arch.h"
#include "platform_sim/bios_guard/bios_fmp_instance.h"
#include "platform_sim/bios_guard/bios_guard_machine.h"
#include "platform_sim/bios_guard/pfat_image_builder.h"
#include "platform_sim/bios_guard/smm_validation_handler.h"
#include "platform_sim/boot/image_format.h"
#include "platform_sim/cpu/cpu_sim.h"
#include "platform_sim/pe/pe_image_format.h"
#include "platform_sim/platform.h"
#include "platform_sim/trap/image_guard.h"
#include "platform_sim/trap/trap_handler.h"
#include "tests/pe/pe_test_files.h"

namespace sim {
namespace {

constexpr EFI_GUID kBiosGuardImageTypeId =
    FW_GUID(0x856D63F0, 0xC15A, 0x5651, 0xB2, 0x78, 0x93, 0x26, 0x01, 0x7D, 0x8E, 0x03);

std::vector<UINTN> gProgress;
EFI_STATUS EFIAPI RecordProgress(UINTN Completion) {
  gProgress.push_back(Completion);
  return EFI_SUCCESS;
}

SimPackageSpec WriteAt(uint32_t offset, uint8_t value, size_t size) {
  return {{{offset, std::vector<uint8_t>(size, value)}}, false};
}

// BIOS (two packages) after ME under the flash order; Top Swap is set in one register only.
std::vector<uint8_t> Image() {
  PfatImageSpec spec;
  spec.type = 'c';
  spec.regions = {{1, "BIOS", {WriteAt(0x1000, 0xB1, 0x200), WriteAt(0x2000, 0xB2, 0x80)}, {}},
                  {9, "ME", {WriteAt(0x3000, 0x3E, 0x40)}, {}}};
  spec.positions = {1, 0};
  return BuildPfatImage(spec);
}

enum class DriverBuild { RealBinary, HostModule };

void PrintTo(DriverBuild build, std::ostream *os) {
  *os << (build == DriverBuild::RealBinary ? "RealBinary" : "HostModule");
}

struct UpdateRun {
  bool skipped = false;
  std::string skip_reason;
  EFI_STATUS status = EFI_DEVICE_ERROR;
  std::vector<uint8_t> flash;
  std::vector<UINTN> progress;
  std::vector<std::string> accesses;  // port, MMIO and MSR accesses of the update
  size_t smm_calls = 0;
};

std::string Describe(const CpuAccess &a) {
  static const char *const kKinds[] = {"in", "out", "mmio-read", "mmio-write", "rdmsr", "wrmsr"};
  char text[96];
  snprintf(text, sizeof text, "%s 0x%llX/%u = 0x%llX", kKinds[static_cast<int>(a.kind)],
           static_cast<unsigned long long>(a.address), a.width, static_cast<unsigned long long>(a.value));
  return text;
}

void BootAndUpdate(DriverBuild build, UpdateRun *run) {
  std::vector<UINT8> driver_file =
      test::BootManagerImage(build == DriverBuild::RealBinary, &run->skip_reason);
  if (driver_file.empty()) {
    run->skipped = true;
    return;
  }

  Platform platform;
  AddPeImageFormat(platform);
  ASSERT_EQ(platform.PublishHobList(), EFI_SUCCESS);
  EFI_BOOT_SERVICES *bs = platform.BootServices();
  SmmValidationHandler smm(platform);
  ASSERT_EQ(smm.Publish(), EFI_SUCCESS);
  BiosGuardMachineOptions options;
  options.lpc_top_swap = true;  // not in the SPI register: Top Swap is not active
  BiosGuardMachine machine(platform, options);
  ASSERT_EQ(machine.PublishConfigProtocol(), EFI_SUCCESS);
  BiosFmpOptions fmp_options;
  fmp_options.image_type = kBiosGuardImageTypeId;
  BiosFmpInstance fmp(platform, fmp_options);
  ASSERT_EQ(fmp.Publish(), EFI_SUCCESS);

  EFI_HANDLE driver = nullptr;
  ASSERT_EQ(bs->LoadImage(FALSE, platform.CoreImageHandle(), nullptr, driver_file.data(), driver_file.size(),
                          &driver),
            EFI_SUCCESS);
  ASSERT_EQ(bs->StartImage(driver, nullptr, nullptr), EFI_SUCCESS);
  EFI_BDS_ARCH_PROTOCOL *bds = nullptr;
  ASSERT_EQ(bs->LocateProtocol(&EFI_BDS_ARCH_PROTOCOL_GUID, nullptr, reinterpret_cast<void **>(&bds)),
            EFI_SUCCESS);
  RunImageCode([&] { bds->Entry(bds); });
  ASSERT_FALSE(fmp.SetImageIsOwn()) << "step 71 hooked the instance";

  const std::vector<uint8_t> image = Image();
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL *p = fmp.Protocol();
  CHAR16 *reason = nullptr;
  gProgress.clear();
  platform.Cpu().ClearLog();
  RunImageCode(
      [&] { run->status = p->SetImage(p, 1, image.data(), image.size(), nullptr, RecordProgress, &reason); });
  EXPECT_EQ(reason, nullptr);
  run->flash = machine.Flash();
  run->progress = gProgress;
  run->smm_calls = smm.Calls().size();
  for (const CpuAccess &a : platform.Cpu().AccessLog()) run->accesses.push_back(Describe(a));
}

class RealBiosGuardTest : public ::testing::TestWithParam<DriverBuild> {};

TEST_P(RealBiosGuardTest, HookedSetImageWritesThePackagesThroughBiosGuard) {
  UpdateRun run;
  ASSERT_NO_FATAL_FAILURE(BootAndUpdate(GetParam(), &run));
  if (run.skipped) GTEST_SKIP() << run.skip_reason;
  EXPECT_EQ(run.status, EFI_SUCCESS);
  EXPECT_EQ(run.smm_calls, 2u);  // one piece, then the validate call
  EXPECT_EQ(run.flash[0x3000], 0x3E);
  EXPECT_EQ(run.flash[0x1000], 0xB1);
  EXPECT_EQ(run.flash[0x2000], 0xB2);
  EXPECT_EQ(run.progress, (std::vector<UINTN>{1, 27, 53}));
  const std::vector<std::string> expected = {
      "rdmsr 0xCE/8 = 0x800000000",
      "rdmsr 0x110/8 = 0x2",
      "mmio-read 0xC00F80DC/4 = 0x10",
      "mmio-read 0xC00FD0DC/4 = 0x0",
      "out 0x880/1 = 0x0",
      "out 0x880/1 = 0x0",
      "out 0x880/1 = 0x0",
  };
  EXPECT_EQ(run.accesses, expected);
}

INSTANTIATE_TEST_SUITE_P(Builds, RealBiosGuardTest,
                         ::testing::Values(DriverBuild::RealBinary, DriverBuild::HostModule),
                         [](const ::testing::TestParamInfo<DriverBuild> &info) {
                           return info.param == DriverBuild::RealBinary ? "RealBinary" : "HostModule";
                         });

}  // namespace
}  // namespace sim
