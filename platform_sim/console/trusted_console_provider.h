// The platform's trusted-console provider as its firmware provides it: enabled or not, and the
// path it trusts (kept by the model; callers read it in place). Its members carry no interface
// pointer, so one model serves at a time: the last constructed, until destroyed.
#pragma once

#include <optional>

#include "firmware_support/uefi/protocols/trusted_console_provider.h"
#include "firmware_support/uefi/system_table.h"
#include "platform_sim/boot/device_path_bytes.h"

namespace sim {

class Platform;

class TrustedConsoleProviderModel {
 public:
  // Without a path, GetTrustedPath answers FALSE.
  TrustedConsoleProviderModel(Platform &platform, bool enabled, std::optional<DevicePathBytes> path);
  ~TrustedConsoleProviderModel();
  TrustedConsoleProviderModel(const TrustedConsoleProviderModel &) = delete;
  TrustedConsoleProviderModel &operator=(const TrustedConsoleProviderModel &) = delete;

  EFI_STATUS Install();
  size_t PathQueries() const { return pathQueries_; }

 private:
  static TrustedConsoleProviderModel &Serving();
  static BOOLEAN EFIAPI GetTrustedPath(EFI_DEVICE_PATH_PROTOCOL **Path);
  static BOOLEAN EFIAPI IsEnabled();

  Platform &platform_;
  TrustedConsoleProviderModel *previous_;
  TrustedConsoleProviderProtocol protocol_{};
  bool enabled_;
  std::optional<DevicePathBytes> path_;
  size_t pathQueries_ = 0;
};

}  // namespace sim
