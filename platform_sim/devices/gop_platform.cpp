/*
 * Serves a brightness-style level with a maximum through a protocol instance that leads back to
 * its model. Each service first has Of look the instance pointer up in a shared list, which the
 * constructor and destructor keep current. Calls are recorded and results can be preset, so a
 * caller's handling of failures can be observed.
 */
#include "platform_sim/devices/gop_platform.h"

#include <algorithm>

#include "platform_sim/platform.h"

namespace sim {

namespace {

// Instances of this model, so that a foreign This is recognised instead of followed.
std::vector<const void *> gInstances;

}  // namespace

GopPlatformModel::GopPlatformModel(Platform &platform, UINT32 revision, UINT32 maximum, UINT32 current)
    : platform_(platform), maximum_(maximum), current_(current) {
  instance_.protocol = {revision, GetMaximum, GetCurrent, SetCurrent};
  instance_.owner = this;
  // The list holds the address of a member, so the model must stay in place until its destructor
  // takes the entry out.
  gInstances.push_back(&instance_);
}

GopPlatformModel::~GopPlatformModel() {
  std::erase(gInstances, static_cast<const void *>(&instance_));
}

EFI_STATUS GopPlatformModel::Install() {
  EFI_HANDLE handle = nullptr;
  return platform_.BootServices()->InstallProtocolInterface(&handle, &GopPlatformProtocolGuid,
                                                            EFI_NATIVE_INTERFACE, &instance_.protocol);
}

// The pointer is only compared until it matches a listed instance, and owner is read after that.
// An unknown pointer is reported through the current platform, as there is no model to take one
// from.
GopPlatformModel *GopPlatformModel::Of(GopPlatformProtocol *This, const char *service) {
  for (const void *known : gInstances)
    if (known == This) return reinterpret_cast<Instance *>(This)->owner;
  Platform::Current().Misuse().Report(service, "This is not a GOP platform protocol instance");
  return nullptr;
}

EFI_STATUS EFIAPI GopPlatformModel::GetMaximum(GopPlatformProtocol *This, UINT32 *Maximum) {
  GopPlatformModel *self = Of(This, "GopPlatform.GetMaximum");
  if (self == nullptr || Maximum == nullptr) return EFI_INVALID_PARAMETER;
  // Counts calls that go on to fail with the preset result, but not those with a null argument.
  ++self->getMaximumCalls_;
  if (EFI_ERROR(self->getMaximumResult_)) return self->getMaximumResult_;
  *Maximum = self->maximum_;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GopPlatformModel::GetCurrent(GopPlatformProtocol *This, UINT32 *Current) {
  GopPlatformModel *self = Of(This, "GopPlatform.GetCurrent");
  if (self == nullptr || Current == nullptr) return EFI_INVALID_PARAMETER;
  if (EFI_ERROR(self->getCurrentResult_)) return self->getCurrentResult_;
  *Current = self->current_;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GopPlatformModel::SetCurrent(GopPlatformProtocol *This, UINT32 Level) {
  GopPlatformModel *self = Of(This, "GopPlatform.SetCurrent");
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  // Recorded before the range check, so refused levels are listed too: with a maximum of 10, a
  // request for 12 is logged and refused and the current level stays; 10 itself is accepted.
  self->setCurrentCalls_.push_back(Level);
  if (Level > self->maximum_) return EFI_INVALID_PARAMETER;
  self->current_ = Level;
  return EFI_SUCCESS;
}

}  // namespace sim
