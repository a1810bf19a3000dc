/*
 * Publishes two small platform services and logs the task priority level at which each is called.
 * The protocol functions are static and reach their object through a global, set by the
 * constructor and cleared by the destructor. The protocol structures are members, so the object
 * must outlive every use of the installed interfaces.
 */
#include "platform_sim/fast_boot/boot_state_services.h"

#include <cstdlib>

#include "platform_sim/platform.h"

namespace sim {

namespace {

// The services take no pointer to themselves: the one instance of the machine answers.
BootStateServices *gCurrent = nullptr;

}  // namespace

BootStateServices::BootStateServices(Platform &platform) : platform_(platform) {
  // A second live instance would take over the first one's calls, so it aborts; after destruction
  // a new one may be made.
  if (gCurrent != nullptr) abort();
  gCurrent = this;
  flagProtocol_.ReadFirstBootFlag = ReadFirstBootFlag;
  stateProtocol_.OnDevicesConnected = OnDevicesConnected;
}

BootStateServices::~BootStateServices() {
  gCurrent = nullptr;
}

EFI_STATUS BootStateServices::InstallFirstBootFlag(UINT8 flag, UINT32 revision) {
  // The flag is read at call time, so installing again also changes what the earlier handle
  // reports.
  flag_ = flag;
  flagProtocol_.Revision = revision;
  EFI_HANDLE handle = nullptr;
  return platform_.Handles().InstallProtocolInterface(&handle, &FirstBootFlagProtocolGuid,
                                                      EFI_NATIVE_INTERFACE, &flagProtocol_);
}

EFI_STATUS BootStateServices::InstallBootStateService() {
  EFI_HANDLE handle = nullptr;
  return platform_.Handles().InstallProtocolInterface(&handle, &BootStateServiceProtocolGuid,
                                                      EFI_NATIVE_INTERFACE, &stateProtocol_);
}

void EFIAPI BootStateServices::ReadFirstBootFlag(UINT8 *Flag) {
  gCurrent->flagCalls_.push_back(gCurrent->platform_.Events().CurrentTpl());
  *Flag = gCurrent->flag_;
}

void EFIAPI BootStateServices::OnDevicesConnected() {
  gCurrent->stateCalls_.push_back(gCurrent->platform_.Events().CurrentTpl());
}

}  // namespace sim
