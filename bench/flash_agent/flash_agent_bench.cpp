// Check then update of a 32 MiB capsule against a 32 MiB flash part through the hwport stand-in,
// as a ratio to one memcpy of the bytes the firmware is handed (the capsule, and the pieces of an
// update's region pass), both measured in this run (best of several rounds each). Target: at most
// 3x. Run from the release build:
//   build/host/bin/flash_agent_bench
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "flash_agent/agent_state.h"
#include "flash_agent/config_block.h"
#include "flash_agent/update_sequence.h"
#include "platform_sim/hwport/hwport_control.h"
#include "platform_sim/hwport/windows_fake.h"
#include "tests/flash_agent/images.h"

using namespace agent_images;

namespace {
constexpr int kRounds = 5;
constexpr double kTarget = 3.0;

struct Configuration {
  const char *name;
  UINT8 biosGuardSupport, meud, wholeImageSmi;
  UINT32 imageBytes;  // the capsule, and what the hand-off gives the firmware
  bool regionPass;    // the update then writes the ranges through the command port
};

// SMI secure flash: the capsule copied into physical memory for the whole-image SMI, then the
// update's region pass. OFBD: the capsule streamed in 4 KiB pieces through SMI 0x26.
const Configuration kConfigurations[] = {
    {"whole-image SMI secure flash", 0, 0, 0x40, kCapImageSize, true},
    {"OFBD hand-off (FWCapImageSize)", 0, 0, 0, kCapImageSize, false},
};

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The bytes of this build's region pass: the boot block and the RegionTable ranges, in pieces.
struct RegionPassBytes {
  UINT32 bytes = 0, pieces = 0;
};
RegionPassBytes ThisBuildsRegionPass() {
  ResetAgentState();
  const TevoFirmwareHeaderFields &c = Config();
  RegionPassBytes pass{c.BootBlockSize, (c.BootBlockSize + 0xFFF) / 0x1000};
  for (const RegionRange &r : c.RegionTable) {
    pass.bytes += r.Size;
    pass.pieces += (r.Size + 0xFFF) / 0x1000;
  }
  return pass;
}

double BestMemcpy(const std::vector<uint8_t> &source) {
  std::vector<uint8_t> destination(source.size(), 1);  // pages touched before the copy
  double best = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    memcpy(destination.data(), source.data(), source.size());
    asm volatile("" : : "r"(destination.data()) : "memory");
    best = std::min(best, Seconds(std::chrono::steady_clock::now() - start));
  }
  return best;
}

// One fresh library and machine per round; only the two calls are timed.
struct Timing {
  double total = 1e9, check = 0, update = 0;  // of the round with the best total
};

Timing BestCheckThenUpdate(const Configuration &c, std::vector<uint8_t> &image,
                           const std::vector<uint8_t> &flash, const RegionPassBytes &region, bool &ok) {
  Timing best;
  ok = true;
  for (int round = 0; round < kRounds; ++round) {
    HWSIM_Reset();
    ResetFakeWindows();
    ResetAgentState();
    HWSIM_SetFlash(flash.data(), static_cast<UINT32>(flash.size()));
    Config().BiosGuardSupport = c.biosGuardSupport;
    Config().BIOS_GUARD_MEUD_SUPPORT = c.meud;
    Config().BiosFlashTransferSmiNumber = c.wholeImageSmi;
    HWSIM_Set(HWSIM_WHOLE_IMAGE_SMI, c.wholeImageSmi);
    TVEX_caller_id = 0x0100;
    auto start = std::chrono::steady_clock::now();
    UINT32 check = TVEX_check_bios_image(image.data(), nullptr, 0);
    auto checked = std::chrono::steady_clock::now();
    UINT32 update = TVEX_update_bios_firmware(image.data(), nullptr, 0);
    auto end = std::chrono::steady_clock::now();
    if (Seconds(end - start) < best.total)
      best = {Seconds(end - start), Seconds(checked - start), Seconds(end - checked)};
    const UINT8 *received = nullptr;
    UINT32 handed = HWSIM_Received(c.wholeImageSmi != 0 ? HWSIM_WHOLE_IMAGE : HWSIM_OFBD_IMAGE, &received);
    ok = ok && check == 0 && update == 0 && handed == c.imageBytes &&
         memcmp(received, image.data(), handed) == 0 && HWSIM_Counter(HWSIM_REGION_REFUSALS) == 0 &&
         HWSIM_Counter(HWSIM_REGION_PIECES) == (c.regionPass ? region.pieces : 0);
  }
  return best;
}
}  // namespace

// An argument limits the run to the configurations whose name contains it (for profiling one).
int main(int argc, char **argv) {
  std::vector<uint8_t> flash = MakeFlash(BootEfi{});
  std::vector<uint8_t> image = MakeImage(BootEfi{}, kCapImageSize);
  PutCapsuleHeader(image, kCapImageSize);
  const RegionPassBytes region = ThisBuildsRegionPass();
  int failures = 0;
  for (const Configuration &c : kConfigurations) {
    if (argc > 1 && strstr(c.name, argv[1]) == nullptr) continue;
    std::vector<uint8_t> handed(c.imageBytes + (c.regionPass ? region.bytes : 0), 0x5A);
    double memcpySeconds = BestMemcpy(handed);
    printf("memcpy of %zu bytes: %.2f ms\n", handed.size(), memcpySeconds * 1e3);
    bool ok = false;
    Timing t = BestCheckThenUpdate(c, image, flash, region, ok);
    double ratio = t.total / memcpySeconds;
    printf("%-32s check+update %.2f ms (check %.2f, update %.2f) = %.2fx memcpy (target <= %.1fx)%s%s\n",
           c.name, t.total * 1e3, t.check * 1e3, t.update * 1e3, ratio, kTarget,
           ratio <= kTarget ? "" : "  OVER TARGET", ok ? "" : "  WRONG RESULT");
    failures += ok ? 0 : 1;
  }
  return failures == 0 ? 0 : 1;
}
