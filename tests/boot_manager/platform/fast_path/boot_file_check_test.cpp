// The boot-file check's wait for the user: the fast-boot service asked at once and then after
// every 50 ms stall of the virtual clock until the policy's timeout is used up.
#include "boot_manager/platform/fast_path/boot_file_check.h"

#include "platform_sim/cpu/cpu_sim.h"
#include "tests/boot_manager/platform/fast_path/fast_path_fixture.h"

namespace {

constexpr uint64_t kStallUs = 50000;

struct PollCase {
  const char *name;
  UINT16 timeoutMs;
  std::optional<uint32_t> interruptAtCall;
  size_t calls;
  bool interrupted;  // entry 13 ends the fast path
};

// clang-format off
const PollCase kPolls[] = {
    {"NoTimeAskedOnce", 0, std::nullopt, 1, false},
    {"LessThanOneStall", 49, std::nullopt, 1, false},
    {"OneStall", 50, std::nullopt, 1, false},
    {"TwoStalls", 100, std::nullopt, 2, false},
    {"AboutThreePolls", 120, std::nullopt, 3, false},
    {"KeyAtTheFirstPoll", 120, 1, 1, true},
    {"KeyAtTheLastPoll", 120, 3, 3, true},
    {"KeyTooLate", 120, 4, 3, false},
    {"LongestTimeout", 0xFFFF, std::nullopt, 0xFFFF / 50 + 1, false},
};
// clang-format on

class InterruptPoll : public FastPathTest, public testing::WithParamInterface<PollCase> {};

TEST_P(InterruptPoll, AsksEvery50Milliseconds) {
  const PollCase &c = GetParam();
  RecordPreviousBoot();
  policy.Policy().InterruptPollTimeout = c.timeoutMs;
  fastBootService.InterruptAtCall(c.interruptAtCall);
  const FastPathRun run = RunFastPath();

  std::vector<uint64_t> times;
  for (const sim::FastBootServiceCall &call : fastBootService.Calls())
    if (call.kind == sim::FastBootServiceCall::kCheckInterrupt) times.push_back(call.time_us);
  ASSERT_EQ(times.size(), c.calls);
  for (size_t i = 1; i < times.size(); ++i) {
    // A stall of 50 ms, and the little the simulated calls between two polls cost.
    EXPECT_GE(times[i] - times[i - 1], kStallUs);
    EXPECT_LT(times[i] - times[i - 1], kStallUs + 1000);
  }
  if (c.interrupted) {
    EXPECT_EQ(run.LastEntry, 13);
    EXPECT_EQ(run.Status, EFI_NOT_FOUND);
    EXPECT_TRUE(Started().empty());
  } else {
    EXPECT_EQ(run.LastEntry, 20);
    ASSERT_EQ(Started().size(), 1u);
    // The last stall is waited out before the boot goes on.
    EXPECT_GE(Started()[0].startTimeUs - times.back(), kStallUs);
  }
}

// Printed by name: the bytes of a case hold host pointers.
void PrintTo(const PollCase &c, std::ostream *os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Timeouts, InterruptPoll, testing::ValuesIn(kPolls),
                         [](const testing::TestParamInfo<PollCase> &info) { return info.param.name; });

// A boot that is not UEFI has no file to check and no wait.
TEST_F(FastPathTest, ALegacyBootIsNotChecked) {
  RecordPreviousBoot({}, false);
  policy.Policy().BootIsUefi = 0;
  policy.Policy().InterruptPollTimeout = 1000;
  RunFastPath();
  EXPECT_EQ(fastBootService.CheckInterruptCalls(), 0u);
}

}  // namespace
