// The small boot services: Stall on the virtual clock, the monotonic count, the watchdog,
// CRC32, CopyMem/SetMem and ExitBootServices.
#pragma once

#include <vector>

#include "firmware_support/uefi/system_table.h"

namespace sim {

class Platform;

struct WatchdogSetting {
  UINTN timeoutSeconds;
  UINT64 code;
  UINT64 timeUs;  // when it was set
};

class MiscServices {
 public:
  explicit MiscServices(Platform &platform) : platform_(platform) {}

  EFI_STATUS Stall(UINTN microseconds);
  EFI_STATUS GetNextMonotonicCount(UINT64 *count);
  EFI_STATUS SetWatchdogTimer(UINTN timeout, UINT64 code, UINTN dataSize, CHAR16 *data);
  EFI_STATUS CalculateCrc32(const void *data, UINTN size, UINT32 *crc);
  // caller: the address the call came from, which names the code that hands over (a kernel
  // that GRUB placed in pages of its own is not an image of the core).
  EFI_STATUS ExitBootServices(EFI_HANDLE image, UINTN mapKey, const void *caller = nullptr);

  const std::vector<WatchdogSetting> &Watchdog() const { return watchdog_; }
  bool BootServicesExited() const { return exited_; }
  UINT64 StalledMicroseconds() const { return stalled_; }

 private:
  Platform &platform_;
  UINT64 monotonic_ = 0;
  UINT64 stalled_ = 0;
  bool exited_ = false;
  std::vector<WatchdogSetting> watchdog_;
};

// CRC32 as UEFI uses it (IEEE 802.3, reflected, initial and final XOR 0xFFFFFFFF).
UINT32 UefiCrc32(const void *data, size_t size);

}  // namespace sim
