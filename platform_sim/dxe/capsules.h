// Capsules of the simulated machine: capsules the early phase coalesced into memory (each with its
// UEFI capsule HOB), the platform's capsule service that the boot manager asks to process them,
// and what was published for them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "firmware_support/uefi/capsule.h"
#include "firmware_support/uefi/protocols/capsule_service.h"

namespace sim {

class HobBuilder;
class Platform;

class CapsuleSet {
 public:
  explicit CapsuleSet(Platform &platform);
  ~CapsuleSet();
  CapsuleSet(const CapsuleSet &) = delete;
  CapsuleSet &operator=(const CapsuleSet &) = delete;

  // A capsule (header, then payload) in memory that lives as long as this set, and its capsule
  // HOB appended to `hobs`.
  const EFI_CAPSULE_HEADER *Add(HobBuilder &hobs, const EFI_GUID &guid, UINT32 flags,
                                std::span<const uint8_t> payload = {});

  // The capsule service on a handle of its own; each call returns `result`.
  EFI_STATUS InstallService(EFI_STATUS result = EFI_SUCCESS);
  // The Argument of every call of the service, in order.
  const std::vector<UINTN> &ServiceCalls() const { return serviceCalls_; }

  // The capsule pointers of the capsule table under `guid`, in table order; nullopt when none is
  // installed.
  std::optional<std::vector<const EFI_CAPSULE_HEADER *>> PublishedTable(const EFI_GUID &guid) const;

 private:
  struct Service {
    CapsuleServiceProtocol protocol;
    CapsuleSet *owner;
  };
  static EFI_STATUS EFIAPI ProcessCapsules(CapsuleServiceProtocol *This, UINTN Argument);

  Platform &platform_;
  std::vector<std::unique_ptr<uint64_t[]>> memory_;  // the capsules, 8-byte aligned
  Service service_{};
  EFI_STATUS serviceResult_ = EFI_SUCCESS;
  std::vector<UINTN> serviceCalls_;
};

}  // namespace sim
