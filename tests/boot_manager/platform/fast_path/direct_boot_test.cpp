// The direct boot: the recorded image loaded with its optional data and started right after the
// POST code; the POST-code text on the trace hub only when CMOS and the hub allow it; the boot
// engine's hand-off around it.
#include "boot_manager/platform/boot_records/boot_record_variables.h"
#include "platform_sim/cpu/cpu_sim.h"
#include "platform_sim/fast_boot/trace_hub_messages.h"
#include "tests/boot_manager/platform/fast_path/fast_path_fixture.h"

namespace {

using boot_records_test::Bytes;

TEST_F(FastPathTest, TheStartedImageGetsTheRecordedOptionalDataRightAfterThePostCode) {
  const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  RecordPreviousBoot(data);
  RunFastPath();
  ASSERT_EQ(Started().size(), 1u);
  EXPECT_EQ(Started()[0].loadOptions, data);
  const std::vector<sim::PostCode> codes = platform.Cpu().PostCodes();
  ASSERT_EQ(Started()[0].postCodesBefore, codes.size());
  ASSERT_TRUE(Started()[0].lastPostCode.has_value());
  EXPECT_EQ(*Started()[0].lastPostCode, 0x00FBu);
  EXPECT_EQ(codes.back().width, 2);
  // Booting without the engine signals ready-to-boot itself: BootCurrent names the option and
  // the recorder counted the record up (before the image returned and the record was dropped).
  EXPECT_EQ(Get(u"BootCurrent"), load_option_test::U16(2));
  EXPECT_EQ(fastBootService.Calls().back().kind, sim::FastBootServiceCall::kOnImageStart);
}

struct TraceHubCase {
  const char *name;
  UINT8 cmos;
  UINT8 status;
  bool message;
};

// clang-format off
const TraceHubCase kTraceHub[] = {
    {"EnabledRoutedTwo", 1, 0x05, true},
    {"EnabledRoutedThree", 1, 0x07, true},
    {"CmosOff", 0, 0x05, false},
    {"CmosTwo", 2, 0x05, false},
    {"HubAbsent", 1, 0xFF, false},
    {"HubDisabled", 1, 0x04, false},
    {"RoutedNowhere", 1, 0x01, false},
    {"RoutedOne", 1, 0x03, false},
};
// clang-format on

class PostCodeText : public FastPathTest, public testing::WithParamInterface<TraceHubCase> {};

TEST_P(PostCodeText, GoesToTheTraceHubWhenEnabled) {
  const TraceHubCase &c = GetParam();
  RecordPreviousBoot();
  platform.Cpu().SetCmos(1, 3, c.cmos);  // extended CMOS, index 3
  platform.Cpu().SetTraceHubByte(0xE8, c.status);
  RunFastPath();
  ASSERT_EQ(Started().size(), 1u);
  const std::vector<sim::TraceHubMessage> messages =
      sim::DecodeTraceHubMessages(platform.Cpu().TraceHubWrites());
  if (!c.message) {
    EXPECT_TRUE(messages.empty());
    return;
  }
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].well_formed);
  // The formatting engine ends a line as the console does.
  EXPECT_EQ(messages[0].text, "POSTCODE = <000000FB>\r\n");
  EXPECT_EQ(messages[0].header & 0xF, 2u);           // STRING
  EXPECT_EQ((messages[0].header >> 4) & 7, 4u);      // INFO
  EXPECT_EQ((messages[0].header >> 24) & 0x3F, 1u);  // GENERIC
  // The CMOS byte was read with interrupts off, and they are on again.
  EXPECT_TRUE(platform.Cpu().InterruptsEnabled());
  EXPECT_GE(platform.Cpu().InterruptDisableCount(), 1u);
}

// Printed by name: the bytes of a case hold host pointers.
void PrintTo(const TraceHubCase &c, std::ostream *os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Settings, PostCodeText, testing::ValuesIn(kTraceHub),
                         [](const testing::TestParamInfo<TraceHubCase> &info) { return info.param.name; });

// With the engine, the fast path hands the boot over: "BootFlow" is 7 while the engine runs and 0
// afterwards, and the engine boots the recorded option through the hand-off protocol.
TEST_F(FastPathTest, TheBootEngineBootsTheRecordedOptionThroughTheHandOff) {
  RecordPreviousBoot();
  policy.Policy().BootWithoutEngine = 0;
  ASSERT_EQ(fastBootService.InstallBootEngine(true), EFI_SUCCESS);
  const FastPathRun run = RunFastPath();
  ASSERT_EQ(fastBootService.EngineRuns().size(), 1u);
  const sim::BootEngineRun &engine = fastBootService.EngineRuns()[0];
  EXPECT_EQ(engine.boot_flow, 7u);
  EXPECT_TRUE(engine.handoff_installed);
  EXPECT_EQ(engine.recorded_boot, EFI_SUCCESS);
  EXPECT_EQ(Started().size(), 1u);
  EXPECT_EQ(GetVariableBytes(u"BootFlow", BootFlowGuid), load_option_test::U32(0));
  EXPECT_EQ(VariableAttributes(u"BootFlow", BootFlowGuid), EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ(run.LastEntry, 19);
  EXPECT_EQ(run.Status, EFI_ABORTED);
  // With the engine, ready-to-boot is the engine's to signal and the image start is not told.
  for (const sim::FastBootServiceCall &call : fastBootService.Calls())
    EXPECT_NE(call.kind, sim::FastBootServiceCall::kOnImageStart);
}

}  // namespace
