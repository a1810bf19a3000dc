// The two platform services the boot records consult: the first-boot flag service (a revision
// and the flag it reports) and the boot-state service (told once devices are connected). Each
// records its calls and the TPL they came at, as tests compare them.
#pragma once

#include <vector>

#include "firmware_support/uefi/protocols/boot_state_services.h"

namespace sim {

class Platform;

class BootStateServices {
 public:
  explicit BootStateServices(Platform &platform);
  ~BootStateServices();
  BootStateServices(const BootStateServices &) = delete;
  BootStateServices &operator=(const BootStateServices &) = delete;

  // The first-boot flag service reporting `flag`, with `revision` in its first field.
  EFI_STATUS InstallFirstBootFlag(UINT8 flag, UINT32 revision = kFirstBootFlagRevision);
  EFI_STATUS InstallBootStateService();

  // The TPL of each call, in order.
  const std::vector<EFI_TPL> &FirstBootFlagCalls() const { return flagCalls_; }
  const std::vector<EFI_TPL> &BootStateCalls() const { return stateCalls_; }

 private:
  static void EFIAPI ReadFirstBootFlag(UINT8 *Flag);
  static void EFIAPI OnDevicesConnected();

  Platform &platform_;
  FirstBootFlagProtocol flagProtocol_{};
  BootStateServiceProtocol stateProtocol_{};
  UINT8 flag_ = 0;
  std::vector<EFI_TPL> flagCalls_;
  std::vector<EFI_TPL> stateCalls_;
};

}  // namespace sim
