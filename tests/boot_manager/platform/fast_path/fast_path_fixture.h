// A machine whose previous boot left its records: an EFI system partition on the SATA disk whose
// \EFI\BOOT\BOOTX64.EFI is a recording application, Boot0002 naming it first in BootOrder, the
// "LastBoot" and "FastBootOption" records of that option taken by the platform's policy, fast
// boot enabled and the fast-boot service installed. A test changes what it is about and runs
// step 20, which takes the fast path.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "boot_manager/platform/fast_path/fast_path_state.h"
#include "tests/boot_manager/platform/boot_records/boot_records_fixture.h"

namespace fast_path_test {

// What the recording application saw when it was started.
struct StartedImage {
  load_option_test::Bytes loadOptions;
  size_t postCodesBefore = 0;  // POST codes written before the start
  std::optional<uint64_t> lastPostCode;
  uint64_t startTimeUs = 0;
};

}  // namespace fast_path_test

class FastPathTest : public BootRecordsTest {
 protected:
  using Bytes = boot_records_test::Bytes;

  void SetUp() override;

  // The records of Boot0002 as a previous boot left them (`optionalData` after its path) and
  // the policy's fields taken from them. Without `fileThere` the ESP lacks the file.
  void RecordPreviousBoot(const Bytes &optionalData = {}, bool fileThere = true);
  // Step 20, which runs the fast path; how its table ended.
  FastPathRun RunFastPath();

  std::vector<fast_path_test::StartedImage> &Started();
  // Runs inside the recorded image when it is started (what an OS loader might change).
  void WhileTheImageRuns(std::function<void()> action);

  sim::DevicePathBytes espPath;   // the partition's full path
  sim::DevicePathBytes filePath;  // the recorded path: the partition and the file
};
