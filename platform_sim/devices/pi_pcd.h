// The PI PCD protocol of the simulated platform: values by token space and token number, set by
// tests and scenarios; tokens not set read 0 / FALSE.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "firmware_support/uefi/protocols/pi_pcd.h"

namespace sim {

class Platform;

class PiPcdDatabase {
 public:
  explicit PiPcdDatabase(Platform &platform);
  ~PiPcdDatabase();
  PiPcdDatabase(const PiPcdDatabase &) = delete;
  PiPcdDatabase &operator=(const PiPcdDatabase &) = delete;

  void SetBool(const EFI_GUID &space, UINTN token, bool value) { values_[Key(space, token)] = value ? 1 : 0; }
  void Set32(const EFI_GUID &space, UINTN token, uint32_t value) { values_[Key(space, token)] = value; }
  EFI_STATUS Install();

 private:
  using TokenKey = std::pair<std::pair<uint64_t, uint64_t>, UINTN>;
  static TokenKey Key(const EFI_GUID &space, UINTN token);
  static uint64_t Value(const EFI_GUID *space, UINTN token);
  static UINT8 EFIAPI Get8(const EFI_GUID *Guid, UINTN Token);
  static UINT16 EFIAPI Get16(const EFI_GUID *Guid, UINTN Token);
  static UINT32 EFIAPI Get32(const EFI_GUID *Guid, UINTN Token);
  static UINT64 EFIAPI Get64(const EFI_GUID *Guid, UINTN Token);
  static BOOLEAN EFIAPI GetBool(const EFI_GUID *Guid, UINTN Token);

  Platform &platform_;
  EFI_PCD_PROTOCOL protocol_{};
  std::map<TokenKey, uint64_t> values_;
};

}  // namespace sim
