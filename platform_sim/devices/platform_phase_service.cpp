/*
 * Publishes a service whose one member counts its runs in the owning model, once it has checked
 * that the caller passed the installed interface.
 */
#include "platform_sim/devices/platform_phase_service.h"

#include "platform_sim/platform.h"

namespace sim {

PlatformPhaseServiceModel::PlatformPhaseServiceModel(Platform &platform) : platform_(platform) {
  instance_.service.Run = Run;
  instance_.owner = this;
}

EFI_STATUS PlatformPhaseServiceModel::Install() {
  EFI_HANDLE handle = nullptr;
  return platform_.BootServices()->InstallProtocolInterface(&handle, &PlatformPhaseServiceGuid,
                                                            EFI_NATIVE_INTERFACE, &instance_.service);
}

EFI_STATUS EFIAPI PlatformPhaseServiceModel::Run(PlatformPhaseService *This) {
  void *installed = nullptr;
  Platform &platform = Platform::Current();
  // The comparison with the located interface comes before the cast below, because a foreign
  // pointer has no owner behind it.
  if (This == nullptr ||
      platform.BootServices()->LocateProtocol(&PlatformPhaseServiceGuid, nullptr, &installed) !=
          EFI_SUCCESS ||
      installed != This) {
    platform.Misuse().Report("PlatformPhaseService.Run", "This is not the installed service");
    return EFI_INVALID_PARAMETER;
  }
  // service is the first member of Instance, so both share one address and the cast reaches owner.
  ++reinterpret_cast<Instance *>(This)->owner->runs_;
  return EFI_SUCCESS;
}

}  // namespace sim
