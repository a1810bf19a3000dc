// The fast path's table on a machine whose previous boot left its records: which entry ends it
// under each condition, and that every end goes back to the normal path the same way (the records
// dropped, InFastBoot cleared).
#include "boot_manager/platform/boot_records/boot_record_variables.h"
#include "boot_manager/platform/boot_records/boot_records_state.h"
#include "tests/boot_manager/platform/fast_path/fast_path_fixture.h"

namespace {

using boot_records_test::Bytes;
using load_option_test::U32;

class FastPathEnds;
using Arrange = void (*)(FastPathEnds &);

struct EndCase {
  const char *name;
  Arrange arrange;
  UINT8 lastEntry;
  EFI_STATUS status;
  bool imageStarted;
  bool fileThere = true;
};

class FastPathEnds : public FastPathTest, public testing::WithParamInterface<EndCase> {
 public:
  FastBootPolicy &Policy() { return policy.Policy(); }
  void SetBootFlow(UINT32 value) { PutVariable(u"BootFlow", BootFlowGuid, 2, U32(value)); }
  // Boot0003, active and first in BootOrder, naming `path`.
  void PutFirstOption(const Bytes &path) {
    Put(u"Boot0003", load_option_test::LoadOption(LOAD_OPTION_ACTIVE, u"other", path));
    PutBootOrder({3, 2});
  }
  const sim::DevicePathBytes &RecordedPath() const { return filePath; }
  sim::FastBootService &Service() { return fastBootService; }
};

void Nothing(FastPathEnds &) {}

// clang-format off
const EndCase kCases[] = {
    {"BootFlowPending", [](FastPathEnds &t) { t.SetBootFlow(1); }, 1, EFI_UNSUPPORTED, false},
    {"BootFlowFourEndsAtTheFirstCheck", [](FastPathEnds &t) { t.SetBootFlow(4); }, 1, EFI_UNSUPPORTED, false},
    {"BootFlowZero", [](FastPathEnds &t) { t.SetBootFlow(0); }, 20, EFI_ABORTED, true},
    {"NoAcceptedRecord", [](FastPathEnds &t) { t.Policy().LastBootValid = 0; }, 3, EFI_UNSUPPORTED, false},
    {"FirstActiveOptionIsAnother",
     [](FastPathEnds &t) {
       t.Policy().CheckLastBootOption = 1;
       t.PutFirstOption(load_option_test::HardDiskFilePath(1, u"\\EFI\\other\\loader.efi"));
     }, 4, EFI_UNSUPPORTED, false},
    {"AnotherFirstOptionIsIgnoredWithoutTheCheck",
     [](FastPathEnds &t) { t.PutFirstOption(load_option_test::HardDiskFilePath(1, u"\\EFI\\other\\loader.efi")); },
     20, EFI_ABORTED, true},
    {"RecordedDeviceHasNoPciFunction", [](FastPathEnds &t) { t.Policy().StorageConnectMode = 0; },
     10, EFI_NOT_FOUND, false},
    {"AllStorageControllersMode", [](FastPathEnds &t) { t.Policy().StorageConnectMode = 1; }, 20, EFI_ABORTED, true},
    {"RecordedFileDeleted", Nothing, 13, EFI_NOT_FOUND, false, false},
    {"KeyPressed", [](FastPathEnds &t) { t.Service().InterruptAtCall(1); }, 13, EFI_NOT_FOUND, false},
    {"BootEngineReturns",
     [](FastPathEnds &t) {
       t.Policy().BootWithoutEngine = 0;
       ASSERT_EQ(t.Service().InstallBootEngine(false), EFI_SUCCESS);
     }, 19, EFI_ABORTED, false},
    {"NoBootEngineGoesOn", [](FastPathEnds &t) { t.Policy().BootWithoutEngine = 0; }, 20, EFI_ABORTED, true},
    {"DirectBoot", Nothing, 20, EFI_ABORTED, true},
    {"LegacyRecordIsNotBootedHere", [](FastPathEnds &t) { t.Policy().BootIsUefi = 0; }, 20, EFI_ABORTED, false},
};
// clang-format on

TEST_P(FastPathEnds, AtTheEntryThatFailed) {
  const EndCase &c = GetParam();
  RecordPreviousBoot({}, c.fileThere);
  c.arrange(*this);
  const FastPathRun run = RunFastPath();
  EXPECT_EQ(gBootRecords.Outcome, FastBootOutcome::FastPathTaken);
  EXPECT_EQ(run.End, FastPathEnd::EntryFailed);
  EXPECT_EQ(run.LastEntry, c.lastEntry);
  EXPECT_EQ(run.Status, c.status);
  EXPECT_EQ(Started().size(), c.imageStarted ? 1u : 0u);
  EXPECT_EQ(gFastPath.DirectBootStarted, FALSE);  // dropped with the records
  EXPECT_EQ(policy.Policy().InFastBoot, 0);
  // The normal-path hooks ran: the accepted record is gone.
  if (policy.Policy().LastBootValid != 0) EXPECT_EQ(LastBoot(), std::nullopt);
}

// Printed by name: the bytes of a case hold host pointers.
void PrintTo(const EndCase &c, std::ostream *os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Cases, FastPathEnds, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<EndCase> &info) { return info.param.name; });

// Without the fast-boot service nothing of the fast path runs, the normal-path hooks neither: the
// record stays for a boot that has the service.
TEST_F(FastPathTest, WithoutTheServiceNothingRuns) {
  policy.Policy().FastBootEnabled = 1;
  policy.Policy().LastBootValid = 1;
  ASSERT_EQ(policy.Install(), EFI_SUCCESS);
  PutVariable(u"Setup", boot_records_test::kSetupGuid, 7, Bytes(kSetupVariableSize, 0));
  const Bytes lastBoot = boot_records_test::LastBootBytes(2, kLastBootFlagUefi, 0);
  PutVariable(u"LastBoot", FastBootVariableGuid, 7, lastBoot);
  const FastPathRun run = RunFastPath();
  EXPECT_EQ(run.End, FastPathEnd::NoService);
  EXPECT_EQ(run.LastEntry, 0);
  EXPECT_EQ(LastBoot(), lastBoot);
  EXPECT_EQ(policy.Policy().InFastBoot, 0);
}

// A short-form option of the recorded file, first in BootOrder under another number, is the
// recorded boot: the policy's option number follows it and the path goes on to boot.
TEST_F(FastPathTest, ATailMatchTakesTheFirstActiveOptionsNumber) {
  RecordPreviousBoot();
  policy.Policy().CheckLastBootOption = 1;
  // The partition's hard-drive node and the file node: the tail of the recorded path.
  const Bytes hd = boot_records_test::LastNode(espPath);
  const Bytes shortForm =
      load_option_test::Concat({hd, boot_records_test::LastNode(filePath), {0x7F, 0xFF, 0x04, 0x00}});
  Put(u"Boot0005", load_option_test::LoadOption(LOAD_OPTION_ACTIVE, u"short", shortForm));
  PutBootOrder({5, 2});
  const FastPathRun run = RunFastPath();
  EXPECT_EQ(run.LastEntry, 20);
  EXPECT_EQ(policy.Policy().LastBootOption, 5);
  EXPECT_EQ(Started().size(), 1u);
}

}  // namespace
