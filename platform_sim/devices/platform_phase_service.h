// The platform service the second platform phase may call: it counts its runs and refuses an
// interface pointer that is not its own, as the service dereferences it.
#pragma once

#include <cstddef>

#include "firmware_support/uefi/protocols/platform_phase_service.h"
#include "firmware_support/uefi/system_table.h"

namespace sim {

class Platform;

class PlatformPhaseServiceModel {
 public:
  explicit PlatformPhaseServiceModel(Platform &platform);
  EFI_STATUS Install();
  size_t Runs() const { return runs_; }

 private:
  struct Instance {
    PlatformPhaseService service;  // first: This is the instance
    PlatformPhaseServiceModel *owner;
  };
  static EFI_STATUS EFIAPI Run(PlatformPhaseService *This);

  Platform &platform_;
  Instance instance_{};
  size_t runs_ = 0;
};

}  // namespace sim
