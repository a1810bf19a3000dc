// The flash agent's parser of outside input: the compatibility steps STEP1 to STEP8 (the
// "$BOOTEFI$" record search in the running firmware's window and in the new image) and the
// "$QFWLIST$" cross-flash whitelist walk, over arbitrary buffers. Each buffer is a heap block of
// exactly its length, so a read past a window's end is caught.
#include <stdint.h>
#include <string.h>

#include <memory>

#include "flash_agent/agent_state.h"
#include "flash_agent/compat_checks.h"
#include "flash_agent/config_block.h"
#include "fuzz/flash_agent/compat_input.h"
#include "platform_sim/hwport/hwport_control.h"
#include "platform_sim/hwport/windows_fake.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  uint8_t control = data[0];
  size_t runningLength = data[1] | data[2] << 8;
  size_t rest = size - 3;
  if (runningLength > rest) runningLength = rest;
  size_t imageLength = rest - runningLength;

  std::unique_ptr<uint8_t[]> running(new uint8_t[runningLength]);
  std::unique_ptr<uint8_t[]> image(new uint8_t[imageLength]);
  memcpy(running.get(), data + 3, runningLength);
  memcpy(image.get(), data + 3 + runningLength, imageLength);

  ResetAgentState();
  ResetFakeWindows();
  HWSIM_ClearLog();
  if (control & kFuzzCrossFlashUnlocked) {
    Fake().hasCrossFlashVariable = true;
    Fake().crossFlashVariable = Utf16Bytes(FLASH_AGENT_CROSS_FLASH_UNLOCK, true);
  }
  TevoFirmwareHeaderFields &c = Config();
  UINT32 length = static_cast<UINT32>(imageLength);
  c.FLASH_SIZE = length;
  c.BootBlockSize = length;
  c.FlashPartSize = length;
  c.BiosGuardRecoveryImageSize = length;
  c.BiosGuardMeUdRecoveryImageSize = length;
  CallState &call = gAgent.Call;
  call.Mode = static_cast<FlashUpdateMode>(control & 3);
  call.BootBlockWindow = running.get();
  call.BootBlockWindowLength = static_cast<UINT32>(runningLength);

  RunCompatibilitySteps(image.get());
  // The whitelist walk as the OFBD hand-off runs it, with the names the steps found.
  CheckCrossFlashList(image.get(), call.CurrentRecord.ProjectName(), call.IncomingRecord.ProjectName());
  return 0;
}
