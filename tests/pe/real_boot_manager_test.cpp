// The shipped boot manager's boot-performance stamp inside the simulated platform: its rdtsc is
// trapped in the image and answered by the simulated processor, whose counter the test pins, so
// the stamp the real binary writes is exact. The host module of the same driver, loaded through
// the host image format, must write the very same stamp.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "boot_manager/core/boot_manager_guids.h"
#include "firmware_support/uefi/protocols/bds_arch.h"
#include "firmware_support/uefi/protocols/loaded_image.h"
#include "platform_sim/boot/image_format.h"
#include "platform_sim/cpu/cpu_sim.h"
#include "platform_sim/pe/pe_image_format.h"
#include "platform_sim/platform.h"
#include "platform_sim/trap/image_guard.h"
#include "platform_sim/trap/trap_handler.h"
#include "platform_sim/variables/variable_store.h"
#include "tests/pe/pe_test_files.h"

namespace sim {
namespace {

// The simulated counter is pinned for every stamp: the clock is brought to the row's time
// before the installation, and the one counter read the stamp makes costs kReadCostUs, so the
// image reads (time + kReadCostUs) * kTscHz / 10^6. The values are far below any host counter
// (the host's uptime times its frequency) and not round numbers.
constexpr uint64_t kTscHz = 3'123'456'789;
constexpr uint64_t kReadCostUs = 3;

constexpr UINT32 kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT64 kUntouched = 0x5A5A5A5A5A5A5A5AULL;
constexpr size_t kTableSize = 64;
constexpr size_t kStampOffset = 32;

// The vendor performance record "FPDT_Volatile" points at.
struct VendorPerfRecord {
  UINT64 reserved;
  UINT64 table;       // byte 8
  UINT64 multiplier;  // byte 16
};

struct StampCase {
  const char *name;
  uint64_t clockUs;  // virtual time just before the installation
  UINT64 multiplier;
  uint64_t counter;  // the simulated counter the image reads
  UINT64 stamp;      // counter * multiplier / 1,000,000, the product taken modulo 2^64
};
// Worked out by hand (Python integers):
//  12,345,681 us -> 38,561,201,134; * 1000 / 10^6 = 38,561,201 (rounded down);
//  23,456,792 us -> 73,266,276,220; * (2^40 + 7) = 80,557,122,628,251,104,220,260
//    = 4,367 * 2^64 + 191,258,361,492,313,188, and only the low part is divided.
const StampCase kStampCases[] = {
    {"multiplier 1000", 12'345'678, 1000, 38'561'201'134, 38'561'201},
    {"multiplier 2^40 + 7, the product wraps", 23'456'789, (1ULL << 40) + 7, 73'266'276'220, 191'258'361'492},
};

enum class DriverBuild { RealBinary, HostModule };

void PrintTo(DriverBuild build, std::ostream *os) {
  *os << (build == DriverBuild::RealBinary ? "RealBinary" : "HostModule");
}

struct StampRun {
  bool skipped = false;
  std::string skipReason;
  std::vector<UINT64> stamps;  // one per row of kStampCases
};

// Loads and starts the driver in a fresh platform, runs its BDS phase, points "FPDT_Volatile" at
// a record and a table in pool, and installs BootPerfStampProtocol once per row of kStampCases.
void BootAndStamp(DriverBuild build, StampRun *run) {
  std::vector<UINT8> image = test::BootManagerImage(build == DriverBuild::RealBinary, &run->skipReason);
  if (image.empty()) {
    run->skipped = true;
    return;
  }

  Platform platform;
  AddPeImageFormat(platform);
  if (build == DriverBuild::RealBinary && !Traps().tscTrapped) {
    run->skipped = true;
    run->skipReason = "this host cannot trap rdtsc (PR_SET_TSC), so the image reads the host counter";
    return;
  }
  ASSERT_EQ(platform.PublishHobList(), EFI_SUCCESS);
  EFI_BOOT_SERVICES *bs = platform.BootServices();
  CpuSim &cpu = platform.Cpu();
  cpu.SetTscFrequency(kTscHz);

  EFI_HANDLE driver = nullptr;
  ASSERT_EQ(bs->LoadImage(FALSE, platform.CoreImageHandle(), nullptr, image.data(), image.size(), &driver),
            EFI_SUCCESS);
  ASSERT_EQ(bs->StartImage(driver, nullptr, nullptr), EFI_SUCCESS);
  EFI_BDS_ARCH_PROTOCOL *bds = nullptr;
  ASSERT_EQ(bs->LocateProtocol(&EFI_BDS_ARCH_PROTOCOL_GUID, nullptr, reinterpret_cast<void **>(&bds)),
            EFI_SUCCESS);
  ASSERT_NE(bds, nullptr);
  if (build == DriverBuild::RealBinary) {
    void *interface = nullptr;
    ASSERT_EQ(bs->HandleProtocol(driver, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &interface), EFI_SUCCESS);
    const auto *loaded = static_cast<const EFI_LOADED_IMAGE_PROTOCOL *>(interface);
    const auto *base = static_cast<const UINT8 *>(loaded->ImageBase);
    const auto *entry = reinterpret_cast<const UINT8 *>(bds->Entry);
    ASSERT_TRUE(entry >= base && entry < base + loaded->ImageSize) << "Entry is the binary's own code";
  }
  RunImageCode([&] { bds->Entry(bds); });

  // Pool the test owns: the basic boot performance table and the vendor record naming it.
  UINT8 *table = nullptr;
  VendorPerfRecord *record = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, kTableSize, reinterpret_cast<void **>(&table)),
            EFI_SUCCESS);
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, sizeof *record, reinterpret_cast<void **>(&record)),
            EFI_SUCCESS);
  for (size_t i = 0; i < kTableSize; ++i) table[i] = static_cast<UINT8>(0xA0 + i);
  std::memcpy(table, "FBPT", 4);
  const UINT16 basicBootRecord = 2;
  std::memcpy(table + 8, &basicBootRecord, sizeof basicBootRecord);
  std::memcpy(table + kStampOffset, &kUntouched, sizeof kUntouched);
  std::vector<UINT8> tableBefore(table, table + kTableSize);
  *record = {0x1122334455667788ULL, reinterpret_cast<UINT64>(table), 0};

  const UINT64 recordAddress = reinterpret_cast<UINT64>(record);
  std::vector<UINT8> variable(sizeof recordAddress);
  std::memcpy(variable.data(), &recordAddress, sizeof recordAddress);
  ASSERT_EQ(platform.Variables().Set(u"FPDT_Volatile", VendorGlobalGuid, kBsRt, variable), EFI_SUCCESS);

  cpu.SetTimerReadCost(kReadCostUs);
  for (const StampCase &c : kStampCases) {
    SCOPED_TRACE(c.name);
    record->multiplier = c.multiplier;
    // Whatever the BDS phase and earlier rows took, the stamp sees the row's counter.
    ASSERT_LE(platform.Clock().Microseconds(), c.clockUs) << "the boot ran past the row's time";
    platform.Clock().Advance(c.clockUs - platform.Clock().Microseconds());

    EFI_HANDLE handle = nullptr;
    EFI_STATUS installed = EFI_DEVICE_ERROR;
    RunImageCode([&] {
      installed =
          bs->InstallProtocolInterface(&handle, &BootPerfStampProtocolGuid, EFI_NATIVE_INTERFACE, nullptr);
    });
    ASSERT_EQ(installed, EFI_SUCCESS);
    EXPECT_EQ(platform.Clock().Microseconds(), c.clockUs + kReadCostUs)
        << "the stamp read the counter of the simulated processor exactly once";
    EXPECT_EQ(cpu.Tsc(), c.counter);

    UINT64 stamp = 0;
    std::memcpy(&stamp, table + kStampOffset, sizeof stamp);
    run->stamps.push_back(stamp);
    EXPECT_EQ(stamp, c.stamp);
    // Only the eight bytes of OsLoaderStartImageStart change; the record is only read.
    std::memcpy(tableBefore.data() + kStampOffset, &stamp, sizeof stamp);
    EXPECT_EQ(std::vector<UINT8>(table, table + kTableSize), tableBefore);
    EXPECT_EQ(record->reserved, 0x1122334455667788ULL);
    EXPECT_EQ(record->table, reinterpret_cast<UINT64>(table));
  }
  EXPECT_EQ(bs->FreePool(record), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePool(table), EFI_SUCCESS);
}

class RealBootManagerStampTest : public ::testing::TestWithParam<DriverBuild> {};

TEST_P(RealBootManagerStampTest, StampIsTheSimulatedCounterScaledByTheMultiplier) {
  StampRun run;
  ASSERT_NO_FATAL_FAILURE(BootAndStamp(GetParam(), &run));
  if (run.skipped) GTEST_SKIP() << run.skipReason;
  EXPECT_EQ(run.stamps.size(), std::size(kStampCases));
}

INSTANTIATE_TEST_SUITE_P(Builds, RealBootManagerStampTest,
                         ::testing::Values(DriverBuild::RealBinary, DriverBuild::HostModule),
                         [](const ::testing::TestParamInfo<DriverBuild> &info) {
                           return info.param == DriverBuild::RealBinary ? "RealBinary" : "HostModule";
                         });

// Both builds of the driver, booted one after the other, write the same stamps.
TEST(RealBootManagerStampAgreementTest, RealBinaryAndHostModuleWriteTheSameStamps) {
  StampRun real, host;
  ASSERT_NO_FATAL_FAILURE(BootAndStamp(DriverBuild::RealBinary, &real));
  if (real.skipped) GTEST_SKIP() << real.skipReason;
  ASSERT_NO_FATAL_FAILURE(BootAndStamp(DriverBuild::HostModule, &host));
  if (host.skipped) GTEST_SKIP() << host.skipReason;
  ASSERT_EQ(real.stamps.size(), std::size(kStampCases));
  EXPECT_EQ(real.stamps, host.stamps);
}

}  // namespace
}  // namespace sim
