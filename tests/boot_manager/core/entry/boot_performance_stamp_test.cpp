// The boot-performance stamp written into a fake firmware basic boot performance table when
// BootPerfStampProtocol is installed.
#include "boot_manager/core/entry/boot_performance_stamp.h"

#include <cstring>

#include "boot_manager/core/boot_manager_guids.h"
#include "platform_sim/cpu/cpu_sim.h"
#include "tests/boot_manager/boot_manager_fixture.h"

namespace {

constexpr UINT32 kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT64 kUntouched = 0x5A5A5A5A5A5A5A5AULL;

// The variable holds the address of this record, and the record holds the address of the table.
// The stamp code follows both hops, so field order and offsets must stay as they are.
struct VendorPerfRecord {
  UINT64 reserved;
  UINT64 table;       // byte 8
  UINT64 multiplier;  // byte 16
};

class BootPerformanceStampTest : public BootManagerTest {
 protected:
  // Lays out just the parts of the table that matter here: the signature at byte 0, the first
  // record's type at byte 8 and the stamp at byte 32. The record is filled but not yet published,
  // so each test chooses when the variable appears.
  void SetUp() override {
    std::memcpy(fbpt, "FBPT", 4);
    UINT16 type = 2;
    std::memcpy(fbpt + 8, &type, 2);
    std::memcpy(fbpt + 32, &kUntouched, 8);
    record = {0, reinterpret_cast<UINT64>(fbpt), 1000};
    // With timer reads costing nothing, the Tsc() value a test reads afterwards equals the one
    // that was scaled into the stamp. A cost above zero would break the exact comparisons.
    platform.Cpu().SetTimerReadCost(0);
    platform.Cpu().SetTscFrequency(2'000'000'000);
    platform.Clock().Advance(1'500'000);
    StartDriverAndRunBdsPhase();
  }
  void PublishRecordAddress(const void *address) {
    UINT64 value = reinterpret_cast<UINT64>(address);
    std::vector<UINT8> bytes(8);
    std::memcpy(bytes.data(), &value, 8);
    ASSERT_EQ(SetVariable(u"FPDT_Volatile", VendorGlobalGuid, kBsRt, bytes), EFI_SUCCESS);
  }
  void InstallStampProtocol() {
    // Only the installation matters, so any address serves as the interface. Each call uses a new
    // handle because one handle cannot carry the same protocol twice.
    static int marker;
    InstallOnNewHandle(BootPerfStampProtocolGuid, &marker);
  }
  UINT64 Stamp() const {
    UINT64 v;
    std::memcpy(&v, fbpt + 32, 8);
    return v;
  }

  alignas(8) UINT8 fbpt[64] = {};
  VendorPerfRecord record{};
};

TEST_F(BootPerformanceStampTest, StoresScaledTimeStampAtEveryInstallation) {
  PublishRecordAddress(&record);
  EXPECT_EQ(Stamp(), kUntouched);  // registration alone does not stamp

  InstallStampProtocol();
  // The stamp is ticks times multiplier, divided by a million. With a multiplier of 1000,
  // 5,000,000 ticks would give 5,000.
  EXPECT_EQ(Stamp(), platform.Cpu().Tsc() * 1000 / 1000000);

  // Each installation overwrites the stamp; the product is taken modulo 2^64 before dividing.
  platform.Clock().Advance(250'000);
  // Changed in place without publishing again, since the variable holds only the record's address.
  // With this multiplier the product passes 2^64 once the counter reaches 2^24 ticks, so the
  // expected value wraps in the same way.
  record.multiplier = 1ULL << 40;
  InstallStampProtocol();
  EXPECT_EQ(Stamp(), platform.Cpu().Tsc() * (1ULL << 40) / 1000000);
}

struct RefusedCase {
  const char *name;
  const char *signature;
  UINT16 recordType;
  bool zeroTable, zeroMultiplier;
};

// Each case spoils one condition and rewrites all four inputs, so nothing carries over from the
// case before. The stamp itself is not reset between cases: one wrong write would also fail the
// cases after it.
TEST_F(BootPerformanceStampTest, LeavesTheTableAloneUnlessEverythingFits) {
  const RefusedCase cases[] = {
      {"other signature", "FPDT", 2, false, false},
      {"first record not the basic boot record", "FBPT", 1, false, false},
      {"zero table address", "FBPT", 2, true, false},
      {"zero multiplier", "FBPT", 2, false, true},
  };
  PublishRecordAddress(&record);
  for (const RefusedCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::memcpy(fbpt, c.signature, 4);
    std::memcpy(fbpt + 8, &c.recordType, 2);
    record.table = c.zeroTable ? 0 : reinterpret_cast<UINT64>(fbpt);
    record.multiplier = c.zeroMultiplier ? 0 : 1000;
    InstallStampProtocol();
    EXPECT_EQ(Stamp(), kUntouched);
  }
}

TEST_F(BootPerformanceStampTest, ReadsTheVariableAgainUntilItIsUsable) {
  // The first two installations find no variable and then an all-zero record. The third must still
  // stamp, so neither failure may be remembered as final.
  InstallStampProtocol();  // no "FPDT_Volatile" yet
  EXPECT_EQ(Stamp(), kUntouched);

  VendorPerfRecord empty{};
  PublishRecordAddress(&empty);
  InstallStampProtocol();  // a record without table or multiplier
  EXPECT_EQ(Stamp(), kUntouched);

  PublishRecordAddress(&record);
  InstallStampProtocol();
  EXPECT_EQ(Stamp(), platform.Cpu().Tsc() * 1000 / 1000000);
}

}  // namespace
