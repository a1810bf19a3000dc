// Step 20 on a prepared machine: which check stopped the fast path (or that none did), and what
// the records are afterwards. Every row starts from the same records: an accepted "LastBoot" and
// "LastBootFailed" holding 1.
#include "boot_manager/platform/boot_records/boot_record_steps.h"
#include "boot_manager/platform/boot_records/boot_record_variables.h"
#include "boot_manager/platform/boot_records/boot_records_state.h"
#include "tests/boot_manager/platform/boot_records/boot_records_fixture.h"

namespace {

using boot_records_test::Bytes;
using boot_records_test::EarlyPhase;
using boot_records_test::LastBootBytes;
using load_option_test::U16;
using load_option_test::U32;

// The defaults describe a policy that lets the fast path through, so a row names only the fields
// it varies. The zero resumeCount refuses only when the early phase reports an S4 resume, an
// accepted record exists and the rule is not ignored.
struct PolicyFields {
  UINT8 enabled = 1;
  UINT8 lastBootValid = 1;
  UINT8 ignoreResumeRule = 0;
  UINT32 resumeCount = 0;
};

// What the first-boot flag service answers and the revision it is installed with. The rows expect
// an answer of 1 to stop the fast path at revision 12 but to have no effect at revision 11.
struct FlagService {
  UINT8 flag;
  UINT32 revision;
};

// One row of the table. Left at its defaults, a row sets up a machine on which nothing refuses. An
// empty optional leaves the variable or service out altogether, which is not the same as a zero
// value: a BootNext of 0 stops the fast path, a missing one does not.
struct DecisionCase {
  const char *name;
  FastBootOutcome outcome;
  EarlyPhase early = {};
  PolicyFields policy = {};
  bool installPolicy = true;
  bool setup = true;
  std::optional<Bytes> firstBootOrder = std::nullopt;
  std::optional<FlagService> flagService = std::nullopt;
  std::optional<Bytes> bootNext = std::nullopt;
  std::optional<Bytes> osIndications = std::nullopt;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of a dump of the struct's bytes.
void PrintTo(const DecisionCase &c, std::ostream *os) {
  *os << c.name;
}

// Low byte first, as the firmware stores a UINT64: 0x4 becomes 04 00 00 00 00 00 00 00.
Bytes U64(UINT64 value) {
  Bytes bytes(8);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<UINT8>(value >> (8 * i));
  return bytes;
}

// The second field is the capsule HOB, absent here so that CheckOsIndications cannot refuse an S4
// row because of it.
constexpr EarlyPhase kS4{BOOT_ON_S4_RESUME, false};

using Outcome = FastBootOutcome;

// clang-format off
const DecisionCase kCases[] = {
    {.name = "NoPolicyProtocol", .outcome = Outcome::PolicyAbsent, .installPolicy = false},
    {.name = "FastBootDisabled", .outcome = Outcome::FastBootDisabled, .policy = {.enabled = 0}},
    {.name = "SetupMissing", .outcome = Outcome::SetupUnreadable, .setup = false},
    {.name = "NothingRefuses", .outcome = Outcome::FastPathTaken},
    {.name = "NothingRefusesWithoutARecord", .outcome = Outcome::FastPathTaken, .policy = {.lastBootValid = 0}},
    // CheckFirstBootOrder
    {.name = "FirstBootOrderOne", .outcome = Outcome::StoppedByFirstBootOrder, .firstBootOrder = U32(1)},
    {.name = "FirstBootOrderHighBitOnly", .outcome = Outcome::StoppedByFirstBootOrder,
     .firstBootOrder = U32(0x80000000)},
    {.name = "FirstBootOrderZero", .outcome = Outcome::FastPathTaken, .firstBootOrder = U32(0)},
    {.name = "FirstBootFlagSet", .outcome = Outcome::StoppedByFirstBootOrder, .flagService = FlagService{1, 12}},
    {.name = "FirstBootFlagClear", .outcome = Outcome::FastPathTaken, .flagService = FlagService{0, 12}},
    {.name = "FirstBootFlagOfAnotherRevisionIsNotAsked", .outcome = Outcome::FastPathTaken,
     .flagService = FlagService{1, 11}},
    // CheckBootModeAndBootNext
    {.name = "BootNextZero", .outcome = Outcome::StoppedByBootModeOrBootNext, .bootNext = U16(0)},
    {.name = "BootNextTooLongForTwoBytes", .outcome = Outcome::StoppedByBootModeOrBootNext, .bootNext = U32(1)},
    {.name = "S4ResumeCountDecidesOverBootNext", .outcome = Outcome::FastPathTaken, .early = kS4,
     .policy = {.resumeCount = 1}, .bootNext = U16(3)},
    {.name = "S4ResumeCountHighBitIsAboveZero", .outcome = Outcome::FastPathTaken, .early = kS4,
     .policy = {.resumeCount = 0x80000000}},
    {.name = "S4ResumeCountZero", .outcome = Outcome::StoppedByBootModeOrBootNext, .early = kS4,
     .policy = {.resumeCount = 0}},
    {.name = "S4WithoutRecordFallsBackToBootNext", .outcome = Outcome::StoppedByBootModeOrBootNext, .early = kS4,
     .policy = {.lastBootValid = 0, .resumeCount = 1}, .bootNext = U16(3)},
    {.name = "S4WithoutRecordOrBootNext", .outcome = Outcome::FastPathTaken, .early = kS4,
     .policy = {.lastBootValid = 0, .resumeCount = 0}},
    {.name = "S4RuleIgnored", .outcome = Outcome::FastPathTaken, .early = kS4,
     .policy = {.ignoreResumeRule = 1, .resumeCount = 0}},
    {.name = "S4RuleIgnoredBootNextCounts", .outcome = Outcome::StoppedByBootModeOrBootNext, .early = kS4,
     .policy = {.ignoreResumeRule = 1, .resumeCount = 1}, .bootNext = U16(3)},
    {.name = "FlashUpdateGoesOn", .outcome = Outcome::FastPathTaken, .early = {BOOT_ON_FLASH_UPDATE, false}},
    // CheckOsIndications
    {.name = "CapsuleHob", .outcome = Outcome::StoppedByOsIndications, .early = {BOOT_WITH_FULL_CONFIGURATION, true}},
    {.name = "FileCapsuleDelivery", .outcome = Outcome::StoppedByOsIndications, .osIndications = U64(0x4)},
    {.name = "BootToFirmwareUiOnly", .outcome = Outcome::FastPathTaken, .osIndications = U64(0x1)},
    {.name = "EveryOtherIndication", .outcome = Outcome::FastPathTaken, .osIndications = U64(~UINT64{0x4})},
};
// clang-format on

class DecisionTest : public BootRecordsTest, public testing::WithParamInterface<DecisionCase> {
 protected:
  // The early phase has to reach the base constructor. GoogleTest sets the parameter before it
  // constructs the fixture, so GetParam() already works here.
  DecisionTest() : BootRecordsTest(GetParam().early) {}
};

TEST_P(DecisionTest, NamesTheCheckThatStoppedTheFastPath) {
  const DecisionCase &c = GetParam();
  // Option 4, booted as UEFI, with a count of 2. The bytes are kept to compare with the variable
  // when the row expects it untouched.
  const Bytes lastBoot = LastBootBytes(4, kLastBootFlagUefi, 2);
  PutVariable(u"LastBoot", FastBootVariableGuid, 7, lastBoot);
  // Attributes 3 rather than the 7 used for "LastBoot", so that a reset which wrote its own
  // attributes instead of keeping the existing ones would show in the check below.
  PutVariable(u"LastBootFailed", FastBootVariableGuid, 3, U32(1));
  FastBootPolicy &p = policy.Policy();
  p.FastBootEnabled = c.policy.enabled;
  p.LastBootValid = c.policy.lastBootValid;
  p.IgnoreResumeRule = c.policy.ignoreResumeRule;
  p.ResumeCount = c.policy.resumeCount;
  if (c.installPolicy) ASSERT_EQ(policy.Install(), EFI_SUCCESS);
  ASSERT_EQ(fastBootService.Install(), EFI_SUCCESS);
  if (c.setup) PutVariable(u"Setup", boot_records_test::kSetupGuid, 7, Bytes(kSetupVariableSize, 0xA5));
  // Tests whether the row has a value, not what it is, so FirstBootOrderZero really stores four
  // zero bytes.
  if (c.firstBootOrder)
    PutVariable(u"TevoFirstBootOrder", boot_records_test::kFirstBootOrderGuid, 7, *c.firstBootOrder);
  if (c.flagService)
    ASSERT_EQ(services.InstallFirstBootFlag(c.flagService->flag, c.flagService->revision), EFI_SUCCESS);
  if (c.bootNext) Put(u"BootNext", *c.bootNext);
  if (c.osIndications) Put(u"OsIndications", *c.osIndications);

  // The step runs last because it reads the policy, variables and services prepared above.
  RunStep(20);

  // Compares names rather than enum values, so a failure says which check stopped the path.
  EXPECT_STREQ(FastBootOutcomeName(gBootRecords.Outcome), FastBootOutcomeName(c.outcome));
  // These three outcomes come before any of the checks, and the records must then be exactly as
  // they were prepared.
  const bool decided = c.outcome != FastBootOutcome::PolicyAbsent &&
                       c.outcome != FastBootOutcome::FastBootDisabled &&
                       c.outcome != FastBootOutcome::SetupUnreadable;
  // Once decided, the records are dropped on the way back to the normal path (a fast path that
  // does not boot ends there too): "LastBootFailed" reset with its attributes, "LastBoot" deleted
  // when the policy accepted it.
  EXPECT_EQ(LastBootFailed(), decided ? U32(0) : U32(1));
  EXPECT_EQ(VariableAttributes(u"LastBootFailed", FastBootVariableGuid), 3u);
  // Both conditions matter. SetupMissing has an accepted record but no decision, and
  // NothingRefusesWithoutARecord has a decision but no accepted record; "LastBoot" survives in
  // both.
  if (decided && c.policy.lastBootValid != 0)
    EXPECT_EQ(LastBoot(), std::nullopt);
  else
    EXPECT_EQ(LastBoot(), lastBoot);
  // Counts the calls whatever the flag holds: a clear flag at revision 12 is still asked once, and
  // revision 11 is not asked at all.
  if (c.flagService) EXPECT_EQ(services.FirstBootFlagCalls().size(), c.flagService->revision == 12 ? 1u : 0u);
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Checks, DecisionTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<DecisionCase> &info) { return info.param.name; });

// The checks stop at the first that refuses: a later one is not asked.
TEST_F(BootRecordsTest, ChecksStopAtTheFirstRefusal) {
  EnableFastBoot();
  PutVariable(u"TevoFirstBootOrder", boot_records_test::kFirstBootOrderGuid, 7, U32(1));
  ASSERT_EQ(services.InstallFirstBootFlag(1), EFI_SUCCESS);
  // Would refuse by itself as StoppedByBootModeOrBootNext, so the outcome below shows which check
  // came first.
  Put(u"BootNext", U16(1));
  RunStep(20);
  EXPECT_EQ(gBootRecords.Outcome, FastBootOutcome::StoppedByFirstBootOrder);
  EXPECT_EQ(services.FirstBootFlagCalls().size(), 1u);  // the first check asks both of its sources
}

// A missing "LastBootFailed" stays missing when the records are dropped.
TEST_F(BootRecordsTest, DroppingTheRecordsCreatesNoLastBootFailed) {
  EnableFastBoot();
  Put(u"BootNext", U16(1));
  // Discards the writes made while preparing the machine, so the list compared below holds only
  // those of step 20.
  TakeWrites();
  RunStep(20);
  EXPECT_EQ(gBootRecords.Outcome, FastBootOutcome::StoppedByBootModeOrBootNext);
  EXPECT_EQ(LastBootFailed(), std::nullopt);
  EXPECT_EQ(TakeWrites(), std::vector<std::string>{});
}

}  // namespace
