// The host side of the CPU-access seam: every operation reaches the installed backend with the
// width in bytes and its value intact, and without a backend an access stops the process with
// a message naming it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "firmware_support/cpu_access.h"

namespace {

// One backend call as recorded. Fields an operation has no use for stay 0, so the defaulted
// comparison can check the whole record at once; a read, for example, always records value 0 and
// hands its result back separately.
struct Call {
  std::string what;
  UINT64 where;
  UINT8 width;
  UINT64 value;
  bool operator==(const Call &) const = default;
};

// The backend's lambdas capture nothing, so what they record and what they return lives in these
// globals, which SetUp resets before each test of the fixture.
std::vector<Call> gCalls;
UINT64 gReadValue;  // what every read returns, wider than any access so truncation shows
bool gInterruptsEnabled;

// The members are filled by position, so the lambdas must keep the order in which CpuAccessBackend
// declares its members. Each one records its arguments before it answers.
const CpuAccessBackend kRecordingBackend = {
    [](UINT16 Port, UINT8 Width) -> UINT64 {
      gCalls.push_back({"in", Port, Width, 0});
      return gReadValue;
    },
    [](UINT16 Port, UINT8 Width, UINT64 Value) {
      gCalls.push_back({"out", Port, Width, Value});
    },
    [](UINTN Address, UINT8 Width) -> UINT64 {
      gCalls.push_back({"mmio-read", Address, Width, 0});
      return gReadValue;
    },
    [](UINTN Address, UINT8 Width, UINT64 Value) {
      gCalls.push_back({"mmio-write", Address, Width, Value});
    },
    [](UINT32 Index) -> UINT64 {
      gCalls.push_back({"rdmsr", Index, 8, 0});
      return gReadValue;
    },
    [](UINT32 Index, UINT64 Value) {
      gCalls.push_back({"wrmsr", Index, 8, Value});
    },
    [](UINT32 Leaf, UINT32 SubLeaf) -> CpuidResult {
      // A cpuid call has no value to write, so the value slot carries the sub-leaf. The four
      // registers get different numbers, so a result taken from the wrong one shows: the table
      // below reads Edx and expects 4.
      gCalls.push_back({"cpuid", Leaf, 4, SubLeaf});
      return {1, 2, 3, 4};
    },
    [](BOOLEAN Enabled) -> BOOLEAN {
      gCalls.push_back({"if", 0, 0, Enabled});
      // The old state has to be read before it is overwritten, because the caller gets it back as
      // the state to restore later.
      const BOOLEAN before = gInterruptsEnabled;
      gInterruptsEnabled = Enabled;
      return before;
    },
    []() -> UINT64 {
      gCalls.push_back({"rdtsc", 0, 8, 0});
      return gReadValue;
    },
    []() {
      gCalls.push_back({"hlt", 0, 0, 0});
      throw 1;  // leaves CpuHaltForever the way the simulator does
    },
};

class CpuAccessHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gCalls.clear();
    gReadValue = 0x1122334455667788ULL;
    gInterruptsEnabled = TRUE;
    SetCpuAccessBackend(&kRecordingBackend);
  }
  // Removes the recorder again, so code that runs after this fixture cannot reach it by accident.
  void TearDown() override { SetCpuAccessBackend(NULL); }
};

struct AccessCase {
  const char *name;
  // Wraps operations of different return types in one signature. The writes use the comma operator
  // to run first and then yield a 0 of the right type.
  std::function<UINT64()> access;  // returns what the operation returned (0 for writes)
  Call expected;
  UINT64 result;
};

// The expected reads are the low bytes of gReadValue, 0x1122334455667788: one byte gives 0x88, two
// give 0x7788, four give 0x55667788 and eight give it whole. MSR and time-stamp accesses are
// recorded as 8 bytes wide.
const AccessCase kAccesses[] = {
    {"IoRead8", [] { return IoRead8(0x80); }, {"in", 0x80, 1, 0}, 0x88},
    {"IoRead16", [] { return IoRead16(0x1808); }, {"in", 0x1808, 2, 0}, 0x7788},
    {"IoRead32", [] { return IoRead32(0xCFC); }, {"in", 0xCFC, 4, 0}, 0x55667788},
    {"IoWrite8", [] { return IoWrite8(0x72, 0xA5), UINT64{0}; }, {"out", 0x72, 1, 0xA5}, 0},
    {"IoWrite16", [] { return IoWrite16(0xB2, 0xBEEF), UINT64{0}; }, {"out", 0xB2, 2, 0xBEEF}, 0},
    {"IoWrite32", [] { return IoWrite32(0xCF8, 0x80000000), UINT64{0}; }, {"out", 0xCF8, 4, 0x80000000}, 0},
    {"MmioRead8", [] { return MmioRead8(0xC0000000); }, {"mmio-read", 0xC0000000, 1, 0}, 0x88},
    {"MmioRead16", [] { return MmioRead16(0xC0000002); }, {"mmio-read", 0xC0000002, 2, 0}, 0x7788},
    {"MmioRead32", [] { return MmioRead32(0xFE100000); }, {"mmio-read", 0xFE100000, 4, 0}, 0x55667788},
    {"MmioRead64",
     [] { return MmioRead64(0xFE100008); },
     {"mmio-read", 0xFE100008, 8, 0},
     0x1122334455667788},
    {"MmioWrite8",
     [] { return MmioWrite8(0xC0000004, 0x5A), UINT64{0}; },
     {"mmio-write", 0xC0000004, 1, 0x5A},
     0},
    {"MmioWrite16",
     [] { return MmioWrite16(0xC0000004, 0x1234), UINT64{0}; },
     {"mmio-write", 0xC0000004, 2, 0x1234},
     0},
    {"MmioWrite32",
     [] { return MmioWrite32(0xFE100010, 0xDEADBEEF), UINT64{0}; },
     {"mmio-write", 0xFE100010, 4, 0xDEADBEEF},
     0},
    {"MmioWrite64",
     [] { return MmioWrite64(0xFE100018, 0x0102030405060708), UINT64{0}; },
     {"mmio-write", 0xFE100018, 8, 0x0102030405060708},
     0},
    {"ReadMsr", [] { return ReadMsr(0x1B); }, {"rdmsr", 0x1B, 8, 0}, 0x1122334455667788},
    {"WriteMsr", [] { return WriteMsr(0x1B, 0xFEE00900), UINT64{0}; }, {"wrmsr", 0x1B, 8, 0xFEE00900}, 0},
    {"Cpuid", [] { return UINT64{Cpuid(7, 1).Edx}; }, {"cpuid", 7, 4, 1}, 4},
    {"ReadTimeStampCounter", [] { return ReadTimeStampCounter(); }, {"rdtsc", 0, 8, 0}, 0x1122334455667788},
};

TEST_F(CpuAccessHostTest, EachOperationReachesTheBackendWithItsWidthAndValue) {
  for (const AccessCase &c : kAccesses) {
    SCOPED_TRACE(c.name);
    // All cases share one test, so the calls of the previous case must go before the count below
    // can mean exactly one call for this case.
    gCalls.clear();
    EXPECT_EQ(c.access(), c.result);
    // An assertion rather than an expectation: it leaves the test before gCalls[0] is read from an
    // empty vector.
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0], c.expected);
  }
}

// Traces two nested critical sections. The flag starts on; the outer save returns TRUE and turns
// it off, the inner save returns FALSE. Restoring FALSE keeps it off, and only restoring the outer
// TRUE turns it on. The restores therefore have to run in the reverse order of the saves.
TEST_F(CpuAccessHostTest, InterruptStateIsSavedAndRestoredNotForcedOn) {
  const BOOLEAN wereEnabled = SaveAndDisableInterrupts();
  EXPECT_TRUE(wereEnabled);
  EXPECT_FALSE(gInterruptsEnabled);
  // Nested: disabled already, so restoring must leave them off.
  const BOOLEAN nested = SaveAndDisableInterrupts();
  EXPECT_FALSE(nested);
  RestoreInterrupts(nested);
  EXPECT_FALSE(gInterruptsEnabled);
  RestoreInterrupts(wereEnabled);
  EXPECT_TRUE(gInterruptsEnabled);
}

TEST_F(CpuAccessHostTest, HaltGoesToTheBackend) {
  // The recorder's hlt throws, which is the only way out of the call here; a hlt that returned
  // could leave the test looping.
  EXPECT_ANY_THROW(CpuHaltForever());
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].what, "hlt");
}

// Uses no fixture, so no backend is installed on its behalf and it sets the state it needs itself.
TEST(CpuAccessHostDeathTest, WithoutBackendAnAccessAbortsNamingIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SetCpuAccessBackend(NULL);
  // The statement runs in a child process, so the abort does not end the test program. The pattern
  // is matched against the child's error output, and its ".*" leaves the wording between the
  // operation's name and the address open.
  EXPECT_DEATH(IoWrite8(0x80, 0x12), "without a backend: IoWrite8 .*0x80, value 0x12");
  EXPECT_DEATH(MmioRead32(0xC0000000), "without a backend: MmioRead32 .*0xC0000000");
  EXPECT_DEATH(ReadMsr(0x1B), "without a backend: ReadMsr .*0x1B");
  // A backend that is removed again no longer serves.
  SetCpuAccessBackend(&kRecordingBackend);
  // Installing and then removing a backend must lead back to the aborting state, not leave the old
  // pointer in use.
  SetCpuAccessBackend(NULL);
  EXPECT_DEATH(ReadTimeStampCounter(), "without a backend: ReadTimeStampCounter");
}

}  // namespace
