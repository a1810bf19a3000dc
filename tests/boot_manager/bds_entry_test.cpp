// The boot phase: what Entry sets up before the steps, and the step loop itself.
#include "boot_manager/bds_entry.h"

#include "boot_manager/core/entry/bds_phase.h"
#include "boot_manager/core/entry/boot_manager_state.h"
#include "boot_manager/step_table.h"
#include "firmware_support/services.h"
#include "platform_sim/dxe/hob_builder.h"
#include "tests/boot_manager/boot_manager_fixture.h"

namespace {

// The attributes a created Timeout must have. The tests compare for equality, so an extra or
// missing bit fails them.
constexpr UINT32 kNvBsRt =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Counts its calls and remembers how many steps had run at each one.
struct CountingStepProgress {
  StepProgressProtocol protocol;  // first: This points at the whole record
  int calls;
  // Gets one entry per call, so its size always matches calls.
  std::vector<int> stepsRunAtCall;
};
// Only the recording steps near the end of the file advance this. It is a global that outlives a
// test, so the fixture's constructor sets it back to 0.
int gStepsRun = 0;
CountingStepProgress *gProgress = nullptr;

// Gets its record back from This by a cast, which holds only while protocol stays at offset 0. The
// value it stores is the number of recording steps already finished, so 0 means the call came
// before the first one.
void EFIAPI CountStep(StepProgressProtocol *This) {
  auto *self = reinterpret_cast<CountingStepProgress *>(This);
  ++self->calls;
  self->stepsRunAtCall.push_back(gStepsRun);
}

// The fixture does not install its progress record. A test that wants the service installs it on a
// handle or puts it in gBootManager.StepProgress, so the other tests run without one.
class BdsEntryTest : public BootManagerTest {
 protected:
  BdsEntryTest() {
    gStepsRun = 0;
    gProgress = &progress;
  }
  ~BdsEntryTest() override { gProgress = nullptr; }
  CountingStepProgress progress{{CountStep}, 0, {}};
};

TEST_F(BdsEntryTest, FirstBootCreatesTimeoutOfOne) {
  StartDriverAndRunBdsPhase();
  UINT32 attributes = 0;
  std::vector<UINT8> data;
  ASSERT_EQ(GetVariable(u"Timeout", EFI_GLOBAL_VARIABLE_GUID, &attributes, &data), EFI_SUCCESS);
  EXPECT_EQ(attributes, kNvBsRt);
  // Timeout is a little-endian UINT16, so 1 is stored as the bytes 1, 0. Comparing whole vectors
  // checks the size as well.
  EXPECT_EQ(data, (std::vector<UINT8>{1, 0}));
}

TEST_F(BdsEntryTest, ExistingTimeoutOfAnyValueAndSizeIsLeftAlone) {
  const std::vector<UINT8> odd = {0x05, 0x00, 0x07};  // three bytes, not a UINT16
  ASSERT_EQ(SetVariable(u"Timeout", EFI_GLOBAL_VARIABLE_GUID, kNvBsRt, odd), EFI_SUCCESS);
  StartDriverAndRunBdsPhase();
  UINT32 attributes = 0;
  std::vector<UINT8> data;
  ASSERT_EQ(GetVariable(u"Timeout", EFI_GLOBAL_VARIABLE_GUID, &attributes, &data), EFI_SUCCESS);
  EXPECT_EQ(data, odd);
}

// A runtime services table whose GetVariable answers with a set status, to see which answers
// to the Timeout read lead to a write.
struct TimeoutProbe {
  EFI_STATUS readResult;
  UINTN readSize;  // the size the read was asked with
  EFI_STATUS writeResult;
  int writes;
  UINT32 writeAttributes;
  std::vector<UINT8> written;
};
// A global because the service functions have fixed signatures with no room for a context
// argument. The test fills in the two results, and the functions record the rest.
TimeoutProbe gTimeoutProbe;

EFI_STATUS EFIAPI ScriptedGetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes,
                                      UINTN *Size, void *Data) {
  EXPECT_EQ(std::u16string(Name), u"Timeout");
  EXPECT_EQ(*Guid, EFI_GLOBAL_VARIABLE_GUID);
  // Saved before the next line can overwrite the caller's size.
  gTimeoutProbe.readSize = *Size;
  // Like the real service, a too-small answer reports the size needed, here the two bytes of a
  // UINT16.
  if (gTimeoutProbe.readResult == EFI_BUFFER_TOO_SMALL) *Size = 2;
  return gTimeoutProbe.readResult;
}

EFI_STATUS EFIAPI RecordingSetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes,
                                       UINTN Size, const void *Data) {
  EXPECT_EQ(std::u16string(Name), u"Timeout");
  EXPECT_EQ(*Guid, EFI_GLOBAL_VARIABLE_GUID);
  // Counts attempts, including those answered with an error, so a retry after a refused write
  // would show up as 2.
  ++gTimeoutProbe.writes;
  gTimeoutProbe.writeAttributes = Attributes;
  const auto *bytes = static_cast<const UINT8 *>(Data);
  // Copies the bytes because Data belongs to the caller and may be gone once this returns.
  gTimeoutProbe.written.assign(bytes, bytes + Size);
  return gTimeoutProbe.writeResult;
}

struct TimeoutReadCase {
  const char *name;
  EFI_STATUS readResult;
  EFI_STATUS writeResult;
  // Whether a write attempt is expected, whatever its outcome: true also for the case where the
  // write is refused.
  bool written;
};

TEST_F(BdsEntryTest, OnlyAMissingTimeoutIsWrittenAndAFailedWriteIsIgnored) {
  const TimeoutReadCase cases[] = {
      {"missing", EFI_NOT_FOUND, EFI_SUCCESS, true},
      {"missing, write refused", EFI_NOT_FOUND, EFI_WRITE_PROTECTED, true},
      {"present", EFI_BUFFER_TOO_SMALL, EFI_SUCCESS, false},
      {"device error", EFI_DEVICE_ERROR, EFI_SUCCESS, false},
      {"security violation", EFI_SECURITY_VIOLATION, EFI_SUCCESS, false},
  };
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  // A copy of the real table with two entries replaced, so the other runtime services keep working
  // and the platform's own table is untouched.
  EFI_RUNTIME_SERVICES scripted = *rt;
  scripted.GetVariable = ScriptedGetVariable;
  scripted.SetVariable = RecordingSetVariable;
  EFI_RUNTIME_SERVICES *real = gServices.RuntimeServices;
  gServices.RuntimeServices = &scripted;
  for (const TimeoutReadCase &c : cases) {
    SCOPED_TRACE(c.name);
    // 99 is a marker for a read that never happened: the check below expects 0, so skipping the
    // read fails too.
    gTimeoutProbe = {c.readResult, 99, c.writeResult, 0, 0, {}};
    CreateTimeoutOnFirstBoot();
    EXPECT_EQ(gTimeoutProbe.readSize, 0u) << "read with a zero-size buffer";
    EXPECT_EQ(gTimeoutProbe.writes, c.written ? 1 : 0);
    if (c.written) {
      EXPECT_EQ(gTimeoutProbe.writeAttributes, kNvBsRt);
      EXPECT_EQ(gTimeoutProbe.written, (std::vector<UINT8>{1, 0}));
    }
  }
  // The loop uses only EXPECT checks, so this line is reached even after a failure. It has to be,
  // since scripted is a local and gServices must not point at it once the test returns.
  gServices.RuntimeServices = real;
}

struct BootModeCase {
  UINT32 bootMode;
  UINT32 driverOptionPolicy;
};

TEST_F(BdsEntryTest, BootModeFromTheHandoffHobDecidesTheDriverOptionPolicy) {
  const BootModeCase cases[] = {
      {BOOT_ON_FLASH_UPDATE, 3}, {BOOT_IN_RECOVERY_MODE, 3}, {BOOT_WITH_FULL_CONFIGURATION, 1},
      {BOOT_ON_S4_RESUME, 1},    {BOOT_ON_S3_RESUME, 1},     {BOOT_ASSUMING_NO_CONFIGURATION_CHANGES, 1},
  };
  for (const BootModeCase &c : cases) {
    SCOPED_TRACE(c.bootMode);
    platform.Hobs().SetBootMode(c.bootMode);
    ASSERT_EQ(platform.PublishHobList(), EFI_SUCCESS);
    InitializeFirmwareServices(driverImage, st);  // forget the HOB list of the previous case
    // Called directly, so each mode is checked without running the whole phase. The list must
    // already be published with the new mode at this point.
    TakeBootMode();
    EXPECT_EQ(gBootManager.BootMode, c.bootMode);
    EXPECT_EQ(gBootManager.DriverOptionPolicy, c.driverOptionPolicy);
  }
}

TEST_F(BdsEntryTest, EntryTakesBootModeOrZeroWithoutAHobList) {
  platform.Hobs().SetBootMode(BOOT_IN_RECOVERY_MODE);
  ASSERT_EQ(platform.PublishHobList(), EFI_SUCCESS);
  StartDriverAndRunBdsPhase();
  EXPECT_EQ(gBootManager.BootMode, BOOT_IN_RECOVERY_MODE);
  EXPECT_EQ(gBootManager.DriverOptionPolicy, 3u);
}

// Zero is also the value of BOOT_WITH_FULL_CONFIGURATION, so a missing list gives the same policy,
// 1, as an ordinary full boot.
TEST_F(BdsEntryTest, NoHobListMeansBootModeZeroAndDefaultPolicy) {
  StartDriverAndRunBdsPhase();
  EXPECT_EQ(gBootManager.BootMode, 0u);
  EXPECT_EQ(gBootManager.DriverOptionPolicy, 1u);
}

// A list that starts with anything but a complete handoff HOB (here at once its end HOB, 8
// bytes) is read as having no boot mode rather than past its end.
TEST_F(BdsEntryTest, HobListWithoutLeadingHandoffHobMeansBootModeZero) {
  // The length 8 is the size of the header itself, so nothing follows it. The configuration table
  // holds a pointer rather than a copy, so this local must live until the phase has run.
  alignas(8) const EFI_HOB_GENERIC_HEADER endOnly = {EFI_HOB_TYPE_END_OF_HOB_LIST, 8, 0};
  ASSERT_EQ(
      platform.InstallConfigurationTable(EFI_HOB_LIST_GUID, const_cast<EFI_HOB_GENERIC_HEADER *>(&endOnly)),
      EFI_SUCCESS);
  StartDriverAndRunBdsPhase();
  EXPECT_EQ(gBootManager.BootMode, 0u);
  EXPECT_EQ(gBootManager.DriverOptionPolicy, 1u);
}

TEST_F(BdsEntryTest, TakesEveryHandleOfTheDatabaseAtEntry) {
  UINT8 info[16] = {};
  InstallOnNewHandle(PlatformInfoProtocolGuid, info);
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  // Taken after the driver has started, so that handles added by its start are counted too.
  const std::vector<EFI_HANDLE> expected = platform.Handles().Handles();
  auto *bds = Locate<EFI_BDS_ARCH_PROTOCOL>(EFI_BDS_ARCH_PROTOCOL_GUID);
  ASSERT_NE(bds, nullptr);
  bds->Entry(bds);  // the steps add handles of their own after the snapshot
  const HandleSnapshot &snapshot = gBootManager.AllHandlesAtEntry;
  // An ASSERT, because the next line reads Count handles from the buffer.
  ASSERT_EQ(snapshot.Count, expected.size());
  EXPECT_EQ(std::vector<EFI_HANDLE>(snapshot.Handles, snapshot.Handles + snapshot.Count), expected);
  EXPECT_TRUE(platform.Memory().IsPoolBlock(snapshot.Handles));
}

EFI_STATUS EFIAPI RefuseLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE, const EFI_GUID *, void *, UINTN *Count,
                                           EFI_HANDLE **Buffer) {
  // What a failing service leaves behind must not be taken for handles.
  *Count = 3;
  *Buffer = reinterpret_cast<EFI_HANDLE *>(0x2000);
  return EFI_OUT_OF_RESOURCES;
}

TEST_F(BdsEntryTest, FailedHandleBufferLeavesAnEmptySnapshot) {
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EFI_BOOT_SERVICES refusing = *bs;
  refusing.LocateHandleBuffer = RefuseLocateHandleBuffer;
  EFI_BOOT_SERVICES *real = gServices.BootServices;
  gServices.BootServices = &refusing;
  // Stale values that differ from the 3 and 0x2000 of the failing service. A failed check then
  // shows whether the old snapshot was kept or the service's leftovers were taken.
  gBootManager.AllHandlesAtEntry = {7, reinterpret_cast<EFI_HANDLE *>(0x1000)};
  TakeAllHandlesAtEntry();
  gServices.BootServices = real;
  EXPECT_EQ(gBootManager.AllHandlesAtEntry.Count, 0u);
  EXPECT_EQ(gBootManager.AllHandlesAtEntry.Handles, nullptr);
}

TEST_F(BdsEntryTest, StepProgressRunsBeforeEachOfTheSeventySixSteps) {
  InstallOnNewHandle(StepProgressProtocolGuid, &progress.protocol);
  StartDriverAndRunBdsPhase();
  // One call per step of the real table, so adding or removing a step means changing this number.
  EXPECT_EQ(progress.calls, 76);
  EXPECT_EQ(gBootManager.StepProgress, &progress.protocol);
}

TEST_F(BdsEntryTest, StepsRunWithoutAStepProgressService) {
  StartDriverAndRunBdsPhase();
  EXPECT_EQ(gBootManager.StepProgress, nullptr);
}

// The loop on a table of recording steps: the service runs before each step and is read anew
// every time, so a step can replace or clear it.
StepProgressProtocol *gReplacement = nullptr;
void RecordStep() {
  ++gStepsRun;
}
// The swap shows from the next step on, because the service for this step has already been called.
void ReplaceProgressStep() {
  ++gStepsRun;
  gBootManager.StepProgress = gReplacement;
}
void ClearProgressStep() {
  ++gStepsRun;
  gBootManager.StepProgress = nullptr;
}

// The first record is called before steps one and two, with 0 and 1 steps done. Step two swaps in
// the second record, which sees 2 and 3. Step four clears the pointer, so the last two steps run
// with no call.
TEST_F(BdsEntryTest, LoopCallsProgressBeforeEveryStepAndRereadsIt) {
  CountingStepProgress second{{CountStep}, 0, {}};
  gReplacement = &second.protocol;
  // The NULL entry ends the loop and is not counted as a step, which leaves six.
  const BdsStep table[] = {RecordStep, ReplaceProgressStep, RecordStep, ClearProgressStep,
                           RecordStep, RecordStep,          NULL};
  gBootManager.StepProgress = &progress.protocol;
  RunBdsSteps(table);

  EXPECT_EQ(gStepsRun, 6);
  EXPECT_EQ(progress.stepsRunAtCall, (std::vector<int>{0, 1}));
  EXPECT_EQ(second.stepsRunAtCall, (std::vector<int>{2, 3}));
}

}  // namespace
