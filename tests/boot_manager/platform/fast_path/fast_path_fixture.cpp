/*
 * Leaves the records of an earlier boot on a simulated machine and stands in for the OS loader
 * they name. RecordPreviousBoot writes the variables and has the policy read them; RunFastPath
 * then runs step 20, and if the loader starts, it adds one StartedImage to the list Started
 * returns. That list and the hook are globals because a UEFI entry point receives only its handle
 * and the system table, so SetUp resets both before each test.
 */
#include "tests/boot_manager/platform/fast_path/fast_path_fixture.h"

#include <filesystem>
#include <fstream>

#include "boot_manager/platform/boot_records/boot_record_variables.h"
#include "boot_manager/platform/boot_records/last_boot_record.h"
#include "firmware_support/uefi/protocols/loaded_image.h"
#include "platform_sim/cpu/cpu_sim.h"
#include "platform_sim/platform.h"

namespace {

using fast_path_test::StartedImage;
using load_option_test::Concat;
using load_option_test::U32;

std::vector<StartedImage> gStarted;
std::function<void()> gWhileRunning;

EFI_STATUS EFIAPI RecordingApp(EFI_HANDLE Image, EFI_SYSTEM_TABLE *SystemTable) {
  void *protocol = nullptr;
  SystemTable->BootServices->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &protocol);
  auto *loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(protocol);
  StartedImage s;
  // Null load options leave the vector empty, so a test can't tell them from options of zero
  // length.
  if (loaded != nullptr && loaded->LoadOptions != nullptr) {
    const auto *p = static_cast<const UINT8 *>(loaded->LoadOptions);
    s.loadOptions.assign(p, p + loaded->LoadOptionsSize);
  }
  sim::Platform &platform = sim::Platform::Current();
  const std::vector<sim::PostCode> codes = platform.Cpu().PostCodes();
  s.postCodesBefore = codes.size();
  if (!codes.empty()) s.lastPostCode = codes.back().value;
  s.startTimeUs = platform.Clock().Microseconds();
  gStarted.push_back(s);
  // Runs after the record is stored, so nothing the hook changes can alter the values noted above.
  if (gWhileRunning) gWhileRunning();
  return EFI_SUCCESS;
}

}  // namespace

void FastPathTest::SetUp() {
  BootRecordsTest::SetUp();
  gStarted.clear();
  gWhileRunning = nullptr;
}

void FastPathTest::WhileTheImageRuns(std::function<void()> action) {
  gWhileRunning = std::move(action);
}

std::vector<StartedImage> &FastPathTest::Started() {
  return gStarted;
}

void FastPathTest::RecordPreviousBoot(const Bytes &optionalData, bool fileThere) {
  espPath =
      AttachEsp(fileThere ? std::vector<std::string>{"EFI/BOOT/BOOTX64.EFI"} : std::vector<std::string>{});
  ASSERT_FALSE(espPath.empty());
  filePath = sim::DevicePathBuilder().Append(espPath).FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI").Build();
  // The file system serves what the ESP folder holds; LoadImage finds the application by path.
  sim::NativeImage image =
      platform.RegisterNativeImage("RecordedLoader", RecordingApp, sim::kSubsystemApplication);
  if (fileThere) platform.AddFile(filePath, image.buffer);
  Put(u"Boot0002", load_option_test::LoadOption(LOAD_OPTION_ACTIVE, u"disk", filePath, optionalData));
  PutBootOrder({2});
  PutVariable(u"LastBoot", FastBootVariableGuid, 7,
              boot_records_test::LastBootBytes(2, kLastBootFlagUefi, 0));
  // The path is followed by a four-byte size and then the data; the size is written as zero when
  // there is no data.
  PutVariable(u"FastBootOption", FastBootVariableGuid, 7,
              Concat({filePath, U32(static_cast<UINT32>(optionalData.size())), optionalData}));
  EnableFastBoot();
  // Reads the variables put above, so it must come after them; tests adjust single policy fields
  // once this function has returned.
  ASSERT_TRUE(policy.TakeBootRecords(platform.Variables()));
  // The boot file check's storage was connected by the selective connect (nothing to do here).
  policy.Policy().StorageConnectMode = 2;
  policy.Policy().BootWithoutEngine = 1;
}

FastPathRun FastPathTest::RunFastPath() {
  RunStep(20);
  return gFastPath.Run;
}
