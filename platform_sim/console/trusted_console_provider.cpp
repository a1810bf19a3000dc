/*
 * Answers two protocol calls that carry no interface pointer by looking up the current model in a
 * file-wide pointer. Each constructor saves the previous model and takes over; the destructor
 * hands the role back, so nested models should end in reverse order. Install publishes the table
 * inside the object, which must therefore outlive its use.
 */
#include "platform_sim/console/trusted_console_provider.h"

#include <cstdlib>

#include "platform_sim/platform.h"

namespace sim {

namespace {

TrustedConsoleProviderModel *gServing = nullptr;

}  // namespace

TrustedConsoleProviderModel::TrustedConsoleProviderModel(Platform &platform, bool enabled,
                                                         std::optional<DevicePathBytes> path)
    : platform_(platform), previous_(gServing), enabled_(enabled), path_(std::move(path)) {
  protocol_.GetTrustedPath = GetTrustedPath;
  protocol_.IsEnabled = IsEnabled;
  gServing = this;
}

TrustedConsoleProviderModel::~TrustedConsoleProviderModel() {
  if (gServing == this) gServing = previous_;
}

EFI_STATUS TrustedConsoleProviderModel::Install() {
  // A null handle asks the boot services to create a new one for this protocol.
  EFI_HANDLE handle = nullptr;
  return platform_.BootServices()->InstallProtocolInterface(&handle, &TrustedConsoleProviderProtocolGuid,
                                                            EFI_NATIVE_INTERFACE, &protocol_);
}

TrustedConsoleProviderModel &TrustedConsoleProviderModel::Serving() {
  if (gServing == nullptr) std::abort();
  return *gServing;
}

BOOLEAN EFIAPI TrustedConsoleProviderModel::GetTrustedPath(EFI_DEVICE_PATH_PROTOCOL **Path) {
  TrustedConsoleProviderModel &self = Serving();
  // Counted before the argument check, so calls with a null Path are included.
  ++self.pathQueries_;
  if (Path == nullptr) {
    self.platform_.Misuse().Report("TrustedConsoleProvider.GetTrustedPath", "NULL Path");
    return FALSE;
  }
  // *Path is left untouched when there is no path.
  if (!self.path_) return FALSE;
  *Path = AsDevicePath(*self.path_);
  return TRUE;
}

BOOLEAN EFIAPI TrustedConsoleProviderModel::IsEnabled() {
  return Serving().enabled_ ? TRUE : FALSE;
}

}  // namespace sim
