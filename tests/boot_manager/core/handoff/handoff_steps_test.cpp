// The hand-off steps: the DXE milestones in their order, the deferred images loaded after end of
// DXE, the GCD conversion of tagged reserved memory, the dispatcher re-run, the before-boot hook
// and the platform signals.
#include <string>
#include <vector>

#include "boot_manager/core/boot_manager_guids.h"
#include "boot_manager/core/handoff/handoff_state.h"
#include "boot_manager/core/handoff/signals.h"
#include "boot_manager/core/load_options/boot_option_list.h"
#include "boot_manager/core/load_options/load_option_state.h"
#include "firmware_support/uefi/protocols/acpi_s3_save.h"
#include "firmware_support/uefi/protocols/boot_flow.h"
#include "firmware_support/uefi/protocols/boot_manager_policy.h"
#include "firmware_support/uefi/protocols/dxe_signals.h"
#include "firmware_support/uefi/protocols/firmware_volume.h"
#include "firmware_support/uefi/protocols/security.h"
#include "platform_sim/boot/device_path_bytes.h"
#include "platform_sim/dxe/dxe_services.h"
#include "platform_sim/dxe/gcd_memory_map.h"
#include "platform_sim/dxe/status_code.h"
#include "tests/boot_manager/step_fixture.h"

namespace {

// What the rest of the firmware saw, in order.
std::vector<std::string> gSeen;

void EFIAPI NoteEndOfDxe(EFI_EVENT, void *) {
  gSeen.push_back("end of DXE");
}
// Context is the name handed to WatchProtocol, so one callback serves every watched protocol and
// the log tells them apart by text.
void EFIAPI NoteProtocol(EFI_EVENT, void *Context) {
  gSeen.push_back(static_cast<const char *>(Context));
}
// A non-null address is logged under a different text, so a comparison of gSeen also checks the
// argument and not just that the call came.
EFI_STATUS EFIAPI NoteS3Save(EFI_ACPI_S3_SAVE_PROTOCOL *, void *LegacyMemoryAddress) {
  gSeen.push_back(LegacyMemoryAddress == nullptr ? "S3 save" : "S3 save with an address");
  return EFI_SUCCESS;
}
void EFIAPI NoteBeforeBoot() {
  gSeen.push_back("before-boot hook");
}

class HandoffStepTest : public BootStepTest {
 protected:
  void SetUp() override {
    // gSeen lives at file scope because the callbacks are free functions with no fixture to reach;
    // without this reset, entries of an earlier test in the same process would leak into the next
    // one.
    gSeen.clear();
    BootStepTest::SetUp();
    ASSERT_EQ(platform.PublishStatusCodeProtocol(), EFI_SUCCESS);
    ASSERT_EQ(platform.PublishHobList(), EFI_SUCCESS);  // with it, the DXE services table
  }

  // The notification event is signalled each time the protocol is installed, so every install adds
  // one entry to gSeen. The name pointer itself becomes the event's context and must outlive the
  // event; the callers pass string literals. The watch must be set up before the step that
  // installs the protocol.
  void WatchProtocol(const EFI_GUID &guid, const char *name) {
    EFI_EVENT event = nullptr;
    ASSERT_EQ(
        bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NoteProtocol, const_cast<char *>(name), &event),
        EFI_SUCCESS);
    void *registration = nullptr;
    ASSERT_EQ(bs->RegisterProtocolNotify(&guid, event, &registration), EFI_SUCCESS);
  }
  // End of DXE is announced by signalling an event group, not by installing a protocol, so this
  // joins the group through CreateEventEx where WatchProtocol registers a notify.
  void WatchEndOfDxe() {
    EFI_EVENT event = nullptr;
    ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NoteEndOfDxe, nullptr,
                                &EFI_END_OF_DXE_EVENT_GROUP_GUID, &event),
              EFI_SUCCESS);
  }
  // Returns the reported values in order and checks on the way that each report is a progress code
  // with instance 0 and no caller. The checks are EXPECTs, so a mismatch still leaves the whole
  // list for the caller to compare.
  std::vector<UINT32> ProgressCodes() {
    std::vector<UINT32> codes;
    for (const auto &report : platform.StatusCodes().Reports()) {
      EXPECT_EQ(report.type, EFI_PROGRESS_CODE);
      EXPECT_EQ(report.instance, 0u);
      EXPECT_FALSE(report.caller.has_value());
      codes.push_back(report.value);
    }
    return codes;
  }
  // No handle is left with the protocol once its signal is over.
  bool Installed(const EFI_GUID &guid) {
    UINTN count = 0;
    EFI_HANDLE *handles = nullptr;
    // LocateHandleBuffer answers with an error when no handle carries the protocol, so an error
    // counts as "not installed". On success the buffer is pool memory that the caller has to free.
    if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &guid, nullptr, &count, &handles))) return false;
    bs->FreePool(handles);
    return count != 0;
  }
};

TEST_F(HandoffStepTest, VariablesReadyThenEndOfDxeThenTheSmmLockAfterTheS3Save) {
  WatchProtocol(VariablesReadySignalProtocolGuid, "variables ready");
  WatchProtocol(EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID, "SMM ready to lock");
  WatchEndOfDxe();
  EFI_ACPI_S3_SAVE_PROTOCOL s3 = {nullptr, NoteS3Save};
  InstallOnNewHandle(EFI_ACPI_S3_SAVE_PROTOCOL_GUID, &s3);

  RunStep(5);
  RunStep(13);

  // Comparing the whole vector pins three things at once: the order, that nothing is signalled
  // twice, and that the S3 save is called with a null address. The save has to come before the end
  // of DXE signal, and the SMM lock after both.
  EXPECT_EQ(gSeen,
            (std::vector<std::string>{"variables ready", "S3 save", "end of DXE", "SMM ready to lock"}));
  EXPECT_EQ(ProgressCodes(), (std::vector<UINT32>{0x03051005, 0x03051005}));
  EXPECT_FALSE(Installed(VariablesReadySignalProtocolGuid));
  EXPECT_FALSE(Installed(EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID));
}

TEST_F(HandoffStepTest, EndOfDxeKeepsTheFirmwareVolumeHandlesOfThatMoment) {
  // A null interface is enough here, since only the handles are counted and compared.
  EFI_HANDLE first = InstallOnNewHandle(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, nullptr);
  EFI_HANDLE second = InstallOnNewHandle(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, nullptr);
  // The expected count is read from the handle database instead of being fixed at 2, so volumes
  // that the fixture may publish itself do not upset the test.
  UINTN before = 0;
  EFI_HANDLE *all = nullptr;
  ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, nullptr, &before, &all),
            EFI_SUCCESS);
  bs->FreePool(all);

  RunStep(13);
  InstallOnNewHandle(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, nullptr);  // too late to count

  // If the step left a live lookup instead of a snapshot, the count would now be before + 1. This
  // is an ASSERT because the next statement reads Count entries from the array.
  ASSERT_EQ(gHandoff.FvHandles.Count, before);
  std::vector<EFI_HANDLE> kept(gHandoff.FvHandles.Handles,
                               gHandoff.FvHandles.Handles + gHandoff.FvHandles.Count);
  // Membership is tested rather than position, so the order of the kept handles is free to change.
  EXPECT_NE(std::find(kept.begin(), kept.end(), first), kept.end());
  EXPECT_NE(std::find(kept.begin(), kept.end(), second), kept.end());
}

struct SignalCase {
  UINTN step;
  const EFI_GUID *guid;
};

// GoogleTest finds this by argument lookup and prints "Step5" in place of the raw bytes of the
// struct, whose pointer would differ from run to run.
void PrintTo(const SignalCase &c, std::ostream *os) {
  *os << "Step" << c.step;
}

class PlatformSignalTest : public HandoffStepTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(PlatformSignalTest, IsSeenOnceAndLeavesNothingInstalled) {
  WatchProtocol(*GetParam().guid, "signal");
  // The signalling step is held back and run last, out of its normal place: for step 5 the order
  // is 1 to 4, 6 to 13, 15 to 74, then 5. Steps 14, 75 and 76 are left out, so the test makes no
  // statement about them.
  for (UINTN step = 1; step <= 76; ++step)
    if (step != GetParam().step && step != 14 && step != 75 && step != 76) {
      // Cleared before each step so that a stray signal is blamed on the step that gave it and not
      // on all that follow.
      gSeen.clear();
      RunStep(step);
      EXPECT_TRUE(gSeen.empty()) << "step " << step << " gave the signal";
    }
  gSeen.clear();
  RunStep(GetParam().step);
  EXPECT_EQ(gSeen, (std::vector<std::string>{"signal"}));
  EXPECT_FALSE(Installed(*GetParam().guid));
}

INSTANTIATE_TEST_SUITE_P(Steps, PlatformSignalTest,
                         ::testing::Values(SignalCase{5, &VariablesReadySignalProtocolGuid},
                                           SignalCase{42, &AfterConnectSignalProtocolGuid},
                                           SignalCase{70, &BeforeBootOrderSaveSignalProtocolGuid},
                                           SignalCase{74, &BeforeBootSignalProtocolGuid}));

TEST_F(HandoffStepTest, ProgressOfConsoleAndKeyboardSteps) {
  RunStep(21);
  RunStep(26);
  // The two steps together must report exactly these two values in this order; an extra report
  // from either would fail the comparison.
  EXPECT_EQ(ProgressCodes(), (std::vector<UINT32>{0x01030000, 0x01010000}));
}

// Uses the base fixture on purpose: HandoffStepTest::SetUp would publish the status code protocol.
// The direct call shows the error, and step 5 must still run to its end while nothing is recorded.
TEST_F(BootStepTest, ProgressWithoutAStatusCodeServiceReportsNothing) {
  EXPECT_EQ(ReportProgress(0x03051005), EFI_UNSUPPORTED);
  RunStep(5);
  EXPECT_TRUE(platform.StatusCodes().Reports().empty());
}

TEST_F(HandoffStepTest, BeforeBootHookIsTheFifthMember) {
  // Four pointers in front put the function at offset 32 with 8-byte pointers. They are null, so a
  // step that picked the wrong member could not produce the expected entry.
  struct {
    void *first[4];
    void(EFIAPI *fifth)();
  } hook = {{}, NoteBeforeBoot};
  RunStep(73);  // absent: nothing to call
  InstallOnNewHandle(BeforeBootHookProtocolGuid, &hook);
  RunStep(73);
  // A single entry covers both runs: the first, without the protocol, added nothing and the second
  // called the hook once.
  EXPECT_EQ(gSeen, (std::vector<std::string>{"before-boot hook"}));
}

TEST_F(HandoffStepTest, DispatcherRunsAgainOncePerStep) {
  RunStep(43);
  EXPECT_EQ(platform.Dxe().DispatchLog().size(), 1u);
}

// Capability bits 56-58 hold the tag; bit 63 and the tag do not survive the conversion.
struct ReservedRangeCase {
  const char *name;
  EFI_GCD_MEMORY_TYPE type;
  UINT64 capabilities;
  EFI_GCD_MEMORY_TYPE typeAfter;
  UINT64 capabilitiesAfter;
};

void PrintTo(const ReservedRangeCase &c, std::ostream *os) {
  *os << c.name;
}

class ReservedMemoryTest : public HandoffStepTest, public ::testing::WithParamInterface<ReservedRangeCase> {};

TEST_P(ReservedMemoryTest, TaggedReservedRangesBecomeSystemMemory) {
  const ReservedRangeCase &c = GetParam();
  // The base is 256 GiB and the length 2 MiB. The range must not overlap anything already in the
  // map, or AddMemorySpace would fail before the step is tried.
  const UINT64 base = 0x4000000000ULL, length = 0x200000;  // above the installed memory
  ASSERT_EQ(platform.Gcd().AddMemorySpace(c.type, base, length, c.capabilities), EFI_SUCCESS);
  RunStep(4);
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR d = {};
  ASSERT_EQ(platform.Gcd().GetMemorySpaceDescriptor(base, &d), EFI_SUCCESS);
  EXPECT_EQ(d.GcdMemoryType, c.typeAfter) << c.name;
  EXPECT_EQ(d.Capabilities, c.capabilitiesAfter) << c.name;
  // Base and length are checked as well, so a conversion that split the range or merged it with a
  // neighbour would be noticed.
  EXPECT_EQ(d.BaseAddress, base);
  EXPECT_EQ(d.Length, length);
}

// The top byte 0x83 is bit 63 plus tag 3, and both are cleared. 0x0B is bit 59 plus tag 3, and
// only the tag goes, leaving 0x08. Tag 7 contains the bits of 3 yet stays reserved, so the
// three-bit field has to be compared as a whole. Tag 3 on system memory changes nothing, because
// the type must be reserved too.
INSTANTIATE_TEST_SUITE_P(
    Ranges, ReservedMemoryTest,
    ::testing::Values(ReservedRangeCase{"tag 3 with bit 63", EfiGcdMemoryTypeReserved, 0x830000000000000FULL,
                                        EfiGcdMemoryTypeSystemMemory, 0x000000000000000FULL},
                      ReservedRangeCase{"tag 3 beside bit 59", EfiGcdMemoryTypeReserved,
                                        0x0B00000000000001ULL, EfiGcdMemoryTypeSystemMemory,
                                        0x0800000000000001ULL},
                      ReservedRangeCase{"tag 1", EfiGcdMemoryTypeReserved, 0x0100000000000000ULL,
                                        EfiGcdMemoryTypeReserved, 0x0100000000000000ULL},
                      ReservedRangeCase{"tag 7", EfiGcdMemoryTypeReserved, 0x0700000000000000ULL,
                                        EfiGcdMemoryTypeReserved, 0x0700000000000000ULL},
                      ReservedRangeCase{"tagged system memory", EfiGcdMemoryTypeSystemMemory,
                                        0x0300000000000000ULL, EfiGcdMemoryTypeSystemMemory,
                                        0x0300000000000000ULL}),
    [](const auto &info) {
      // Test names cannot hold spaces, so "tag 1" becomes "tag_1". Case names must still differ
      // after this replacement, because duplicate test names are rejected.
      std::string name = info.param.name;
      for (char &ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// The deferred image load protocol as the image security driver offers it: a list of paths
// GetImageInfo hands out by index until it fails.
struct FakeDeferred {
  // Must stay the first member: FakeGetImageInfo casts the protocol pointer back to the whole
  // FakeDeferred.
  EFI_DEFERRED_IMAGE_LOAD_PROTOCOL protocol;
  std::vector<sim::DevicePathBytes> paths;
  // Runs parallel to paths under the same index, so the two must always grow together.
  std::vector<BOOLEAN> bootOptions;
};

EFI_STATUS EFIAPI FakeGetImageInfo(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL *This, UINTN Index,
                                   EFI_DEVICE_PATH_PROTOCOL **Path, void **Image, UINTN *Size,
                                   BOOLEAN *BootOption) {
  // The path handed out points into the fake's own vector, so it stays valid only while paths is
  // unchanged. Image is null and Size 0, which leaves the caller nothing but the path to load
  // from.
  auto *fake = reinterpret_cast<FakeDeferred *>(This);
  if (Index >= fake->paths.size()) return EFI_NOT_FOUND;
  *Path = sim::AsDevicePath(fake->paths[Index]);
  *Image = nullptr;
  *Size = 0;
  *BootOption = fake->bootOptions[Index];
  return EFI_SUCCESS;
}

// Refuses the image whose path ends in "Refused.efi" again.
EFI_STATUS EFIAPI RefuseOne(const EFI_SECURITY2_ARCH_PROTOCOL *, const EFI_DEVICE_PATH_PROTOCOL *Path, void *,
                            UINTN, BOOLEAN) {
  // The whole path is read as UTF-16 text, which finds the name only if it starts at an even
  // offset. Here it does: 12 bytes of root node, 6 of PCI node and 4 of file node header put it at
  // 22.
  sim::DevicePathBytes bytes = sim::CopyDevicePath(Path);
  const std::u16string refused = u"Refused.efi";
  std::u16string text(reinterpret_cast<const char16_t *>(bytes.data()), bytes.size() / 2);
  return text.find(refused) != std::u16string::npos ? EFI_SECURITY_VIOLATION : EFI_SUCCESS;
}

EFI_STATUS EFIAPI ReturnAtOnce(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return EFI_SUCCESS;
}

TEST_F(HandoffStepTest, DeferredImagesAreLoadedAndStartedAndOneRefusedAgainIsUnloaded) {
  EFI_SECURITY2_ARCH_PROTOCOL security2 = {RefuseOne};
  InstallOnNewHandle(EFI_SECURITY2_ARCH_PROTOCOL_GUID, &security2);
  FakeDeferred deferred{{FakeGetImageInfo}, {}, {}};
  for (const char16_t *name : {u"\\First.efi", u"\\Refused.efi", u"\\Third.efi"}) {
    sim::NativeImage image = platform.RegisterNativeImage("deferred", ReturnAtOnce);
    sim::DevicePathBytes path = sim::DevicePathBuilder().PciRoot(0).Pci(0x14, 0).FilePath(name).Build();
    platform.AddFile(path, image.buffer);
    deferred.paths.push_back(path);
    // Evaluated after the push above, so the flags are FALSE, FALSE, TRUE. The first and third
    // images are expected to fare alike, whatever their flag.
    deferred.bootOptions.push_back(deferred.paths.size() == 3);
  }
  InstallOnNewHandle(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID, &deferred.protocol);

  RunStep(14);

  std::vector<std::string> outcome;
  for (const auto &record : platform.Images().Records()) {
    // Skips the records that are not under test: images without a path and the boot manager
    // itself. The three deferred images share one name, so only their order tells them apart.
    if (record.path.empty() || record.name == "BootManagerDxe") continue;
    outcome.push_back(std::string(EFI_ERROR(record.loadStatus) ? "refused" : "loaded") +
                      (record.started ? ", started" : "") + (record.unloaded ? ", unloaded" : ""));
  }
  // LoadImage can return a handle together with a security violation, so the refused image still
  // has to be unloaded. The other two stay loaded after their entry point returns success.
  EXPECT_EQ(outcome, (std::vector<std::string>{"loaded, started", "refused, unloaded", "loaded, started"}));
}

}  // namespace

namespace {

// What the boot engine finds when step 75 hands over: the capabilities published, the policy
// protocol installed and the option list gone.
struct EngineView {
  bool called = false;
  bool policyInstalled = false;
  bool capabilitiesWritten = false;
  // Starts at a value other than 0, so a hand-over that never happened cannot pass for an emptied
  // list.
  UINTN optionsLeft = 99;
};
EngineView gEngine;

// The state is captured inside the call because the test is about what holds at the moment of
// hand-over, not after the step. The function gets no arguments, hence the current platform and
// the global gEngine.
void EFIAPI RecordHandOver() {
  EFI_BOOT_SERVICES *bs = sim::Platform::Current().BootServices();
  void *iface = nullptr;
  gEngine.called = true;
  gEngine.policyInstalled =
      bs->LocateProtocol(&EFI_BOOT_MANAGER_POLICY_PROTOCOL_GUID, nullptr, &iface) == EFI_SUCCESS;
  UINTN size = 0;
  // With a size of 0 and no buffer, an existing variable answers EFI_BUFFER_TOO_SMALL and a
  // missing one EFI_NOT_FOUND, so this tests for presence without reading the value.
  gEngine.capabilitiesWritten = sim::Platform::Current().RuntimeServicesTable()->GetVariable(
                                    u"OsIndicationsSupported", &EFI_GLOBAL_VARIABLE_GUID, nullptr, &size,
                                    nullptr) == EFI_BUFFER_TOO_SMALL;
  gEngine.optionsLeft = gLoadOptions.BootOptions.Count;
}

TEST_F(HandoffStepTest, BootEngineRunsLastWithTheListFreed) {
  gEngine = {};
  // Two nodes make the list non-empty beforehand; otherwise a count of 0 at hand-over would prove
  // nothing.
  AppendOptionNode(&gLoadOptions.BootOptions);
  AppendOptionNode(&gLoadOptions.BootOptions);
  BootEngineProtocol engine = {RecordHandOver};
  InstallOnNewHandle(BootEngineProtocolGuid, &engine);
  RunStep(75);
  EXPECT_TRUE(gEngine.called);
  EXPECT_TRUE(gEngine.policyInstalled);
  EXPECT_TRUE(gEngine.capabilitiesWritten);
  EXPECT_EQ(gEngine.optionsLeft, 0u);
}

}  // namespace
