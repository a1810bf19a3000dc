// The platform's trusted-device setup protocol as its firmware provides it. Its members carry
// no interface pointer, so one model serves at a time: the last constructed, until destroyed.
// Configure refuses values other than the two the platform defines, as the platform would.
#pragma once

#include <vector>

#include "firmware_support/uefi/protocols/trusted_device.h"
#include "firmware_support/uefi/system_table.h"

namespace sim {

class Platform;

class TrustedDeviceModel {
 public:
  struct ConfigureCall {
    UINT32 a, b;
    UINT8 info, d;
    bool operator==(const ConfigureCall &) const = default;
  };

  TrustedDeviceModel(Platform &platform, bool wantsTrustedConsoles, EFI_STATUS configureResult);
  ~TrustedDeviceModel();
  TrustedDeviceModel(const TrustedDeviceModel &) = delete;
  TrustedDeviceModel &operator=(const TrustedDeviceModel &) = delete;

  EFI_STATUS Install();

  // The Info values WantsTrustedConsoles was asked with, in order.
  const std::vector<UINT8> &ConsoleQueries() const { return consoleQueries_; }
  const std::vector<ConfigureCall> &ConfigureCalls() const { return configureCalls_; }

 private:
  static TrustedDeviceModel &Serving();
  static BOOLEAN EFIAPI WantsTrustedConsoles(UINT8 Info);
  static EFI_STATUS EFIAPI Configure(UINT32 A, UINT32 B, UINT8 Info, UINT8 D);

  Platform &platform_;
  TrustedDeviceModel *previous_;
  TrustedDeviceProtocol protocol_{};
  bool wantsTrustedConsoles_;
  EFI_STATUS configureResult_;
  std::vector<UINT8> consoleQueries_;
  std::vector<ConfigureCall> configureCalls_;
};

}  // namespace sim
