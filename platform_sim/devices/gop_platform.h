// The platform's GOP settings protocol as the display firmware provides it: a revision, a
// maximum GOP level and the current one. It refuses what the display firmware would refuse (a
// level above its maximum, NULL outputs, an interface pointer that is not its own) and records
// every call.
#pragma once

#include <vector>

#include "firmware_support/uefi/protocols/gop_platform.h"
#include "firmware_support/uefi/system_table.h"

namespace sim {

class Platform;

class GopPlatformModel {
 public:
  GopPlatformModel(Platform &platform, UINT32 revision, UINT32 maximum, UINT32 current);
  ~GopPlatformModel();
  GopPlatformModel(const GopPlatformModel &) = delete;
  GopPlatformModel &operator=(const GopPlatformModel &) = delete;
  // On a handle of its own: the installation notifies the watchers.
  EFI_STATUS Install();
  GopPlatformProtocol *Protocol() { return &instance_.protocol; }

  void FailGetMaximum(EFI_STATUS status) { getMaximumResult_ = status; }
  void FailGetCurrent(EFI_STATUS status) { getCurrentResult_ = status; }

  UINT32 Current() const { return current_; }
  size_t GetMaximumCalls() const { return getMaximumCalls_; }
  // Levels handed to SetCurrent, in order (refused ones included).
  const std::vector<UINT32> &SetCurrentCalls() const { return setCurrentCalls_; }

 private:
  struct Instance {
    GopPlatformProtocol protocol;  // first: This is the instance
    GopPlatformModel *owner;
  };
  static GopPlatformModel *Of(GopPlatformProtocol *This, const char *service);
  static EFI_STATUS EFIAPI GetMaximum(GopPlatformProtocol *This, UINT32 *Maximum);
  static EFI_STATUS EFIAPI GetCurrent(GopPlatformProtocol *This, UINT32 *Current);
  static EFI_STATUS EFIAPI SetCurrent(GopPlatformProtocol *This, UINT32 Level);

  Platform &platform_;
  Instance instance_{};
  UINT32 maximum_, current_;
  EFI_STATUS getMaximumResult_ = EFI_SUCCESS, getCurrentResult_ = EFI_SUCCESS;
  size_t getMaximumCalls_ = 0;
  std::vector<UINT32> setCurrentCalls_;
};

}  // namespace sim
