/*
 * Builds capsules in memory, announces them through HOBs, and offers a capsule service that
 * records its calls and returns a preset status. The set owns the capsule memory and the service
 * structure, so it must outlive their users. PublishedTable reads back the capsule pointers from a
 * configuration table.
 */
#include "platform_sim/dxe/capsules.h"

#include <cstring>

#include "platform_sim/dxe/hob_builder.h"
#include "platform_sim/platform.h"

namespace sim {

CapsuleSet::CapsuleSet(Platform &platform) : platform_(platform) {
  service_.protocol.ProcessCapsules = ProcessCapsules;
  service_.owner = this;
}

CapsuleSet::~CapsuleSet() = default;

const EFI_CAPSULE_HEADER *CapsuleSet::Add(HobBuilder &hobs, const EFI_GUID &guid, UINT32 flags,
                                          std::span<const uint8_t> payload) {
  const size_t size = sizeof(EFI_CAPSULE_HEADER) + payload.size();
  // Whole 64-bit words keep the header aligned. A 28-byte header with 5 payload bytes takes 5
  // words, while the HOB and the header still report 33 bytes.
  auto memory = std::make_unique<uint64_t[]>((size + 7) / 8);
  auto *bytes = reinterpret_cast<uint8_t *>(memory.get());
  EFI_CAPSULE_HEADER header{guid, sizeof(EFI_CAPSULE_HEADER), flags, static_cast<UINT32>(size)};
  std::memcpy(bytes, &header, sizeof header);
  if (!payload.empty()) std::memcpy(bytes + sizeof header, payload.data(), payload.size());
  hobs.AddCapsule(reinterpret_cast<uintptr_t>(bytes), size);
  // Moving the owner leaves the buffer in place, so the address in the HOB and the returned
  // pointer stay valid.
  memory_.push_back(std::move(memory));
  return reinterpret_cast<const EFI_CAPSULE_HEADER *>(bytes);
}

EFI_STATUS CapsuleSet::InstallService(EFI_STATUS result) {
  // Every later service call returns this status, including calls through an earlier install.
  serviceResult_ = result;
  EFI_HANDLE handle = nullptr;
  return platform_.Handles().InstallProtocolInterface(&handle, &CapsuleServiceProtocolGuid,
                                                      EFI_NATIVE_INTERFACE, &service_.protocol);
}

EFI_STATUS EFIAPI CapsuleSet::ProcessCapsules(CapsuleServiceProtocol *This, UINTN Argument) {
  // The cast relies on the protocol being at the start of Service.
  CapsuleSet &self = *reinterpret_cast<Service *>(This)->owner;
  self.serviceCalls_.push_back(Argument);
  return self.serviceResult_;
}

// No table gives nullopt, while a table with a count of 0 gives an empty list. The capsules
// themselves aren't copied.
std::optional<std::vector<const EFI_CAPSULE_HEADER *>> CapsuleSet::PublishedTable(
    const EFI_GUID &guid) const {
  const auto *table = static_cast<const EFI_CAPSULE_TABLE *>(platform_.FindConfigurationTable(guid));
  if (table == nullptr) return std::nullopt;
  std::vector<const EFI_CAPSULE_HEADER *> capsules(table->CapsuleArrayNumber);
  // The pointer array begins at the CapsulePtr member, after any padding that follows the count.
  const auto *pointers = reinterpret_cast<void *const *>(reinterpret_cast<const uint8_t *>(table) +
                                                         offsetof(EFI_CAPSULE_TABLE, CapsulePtr));
  for (size_t i = 0; i < capsules.size(); ++i)
    capsules[i] = static_cast<const EFI_CAPSULE_HEADER *>(pointers[i]);
  return capsules;
}

}  // namespace sim
