// The platform's fast-boot policy provider: the FastBootPolicy record a scenario or a test sets,
// published as the fast-boot policy protocol. Like the platform driver it stands in for, it can
// fill the record's boot-record fields from what the boot manager left at the previous boot
// ("LastBoot" and "FastBootOption").
#pragma once

#include <cstdint>
#include <vector>

#include "firmware_support/uefi/protocols/fast_boot_policy.h"

namespace sim {

class Platform;
class VariableStore;

class FastBootPolicyProvider {
 public:
  explicit FastBootPolicyProvider(Platform &platform);
  FastBootPolicyProvider(const FastBootPolicyProvider &) = delete;
  FastBootPolicyProvider &operator=(const FastBootPolicyProvider &) = delete;

  // The record the protocol publishes; set its fields before or after Install().
  FastBootPolicy &Policy() { return policy_; }

  // Takes the previous boot's records into the record, as the platform's provider does at each
  // boot: with a "LastBoot" of 38 bytes, LastBootOption its option number, BootIsUefi its UEFI
  // flag and LastBootValid 1 unless "LastBootFailed" holds a non-zero value (the recorded boot
  // failed); with a "FastBootOption" too, LastBootRecord and LastBootRecordSize point at a copy of
  // it. Without "LastBoot" these fields are cleared. Returns whether the record was accepted.
  bool TakeBootRecords(const VariableStore &variables);

  // The protocol on a handle of its own (once: a second call changes nothing).
  EFI_STATUS Install();

 private:
  Platform &platform_;
  FastBootPolicy policy_{};
  std::vector<uint8_t> lastBootRecord_;
  EFI_HANDLE handle_ = nullptr;
};

}  // namespace sim
