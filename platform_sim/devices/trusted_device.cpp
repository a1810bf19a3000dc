/*
 * Models a protocol whose members get no interface pointer, so calls reach the model through
 * gServing. Each model remembers the one it displaced and hands serving back when destroyed, which
 * suits nested lifetimes that end newest first. The members log their arguments in the serving
 * model and answer with results fixed at construction.
 */
#include "platform_sim/devices/trusted_device.h"

#include <cstdlib>

#include "platform_sim/platform.h"

namespace sim {

namespace {

TrustedDeviceModel *gServing = nullptr;

}  // namespace

TrustedDeviceModel::TrustedDeviceModel(Platform &platform, bool wantsTrustedConsoles,
                                       EFI_STATUS configureResult)
    : platform_(platform),
      previous_(gServing),
      wantsTrustedConsoles_(wantsTrustedConsoles),
      configureResult_(configureResult) {
  protocol_.WantsTrustedConsoles = WantsTrustedConsoles;
  protocol_.Configure = Configure;
  // previous_ was initialised from gServing before this body ran, so the displaced model is
  // already saved.
  gServing = this;
}

TrustedDeviceModel::~TrustedDeviceModel() {
  if (gServing == this) gServing = previous_;
}

EFI_STATUS TrustedDeviceModel::Install() {
  EFI_HANDLE handle = nullptr;
  return platform_.BootServices()->InstallProtocolInterface(&handle, &TrustedDeviceProtocolGuid,
                                                            EFI_NATIVE_INTERFACE, &protocol_);
}

TrustedDeviceModel &TrustedDeviceModel::Serving() {
  // Without a model there is nowhere to log the call and no configured answer, so the run stops.
  if (gServing == nullptr) std::abort();
  return *gServing;
}

BOOLEAN EFIAPI TrustedDeviceModel::WantsTrustedConsoles(UINT8 Info) {
  TrustedDeviceModel &self = Serving();
  self.consoleQueries_.push_back(Info);
  return self.wantsTrustedConsoles_ ? TRUE : FALSE;
}

EFI_STATUS EFIAPI TrustedDeviceModel::Configure(UINT32 A, UINT32 B, UINT8 Info, UINT8 D) {
  TrustedDeviceModel &self = Serving();
  // Logged before the check, so refused calls appear in ConfigureCalls() too. Info is recorded but
  // not checked.
  self.configureCalls_.push_back({A, B, Info, D});
  if (A != kTrustedDeviceConfigureA || B != kTrustedDeviceConfigureB || D != 0) return EFI_INVALID_PARAMETER;
  return self.configureResult_;
}

}  // namespace sim
