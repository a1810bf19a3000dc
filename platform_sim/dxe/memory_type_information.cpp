/*
 * Builds memory type records in one layout, the given records followed by a terminator, for two
 * uses: a byte copy placed in a GUID HOB, and a vector that backs a configuration table. The HOB
 * helpers pass their bytes to the HobBuilder and keep nothing. MemoryTypeUsageTable owns the
 * storage its installed table points at, so publishing and destruction must keep pointer and
 * vector in step. The signal functions are stateless.
 */
#include "platform_sim/dxe/memory_type_information.h"

#include <cstring>

#include "boot_manager/core/boot_manager_guids.h"
#include "firmware_support/uefi/protocols/dxe_signals.h"
#include "firmware_support/uefi/protocols/memory_type_update_signal.h"
#include "platform_sim/dxe/hob_builder.h"
#include "platform_sim/platform.h"

namespace sim {

std::vector<uint8_t> MemoryTypeTableBytes(const std::vector<MemoryTypePages> &records) {
  std::vector<EFI_MEMORY_TYPE_INFORMATION> table;
  for (const MemoryTypePages &r : records) table.push_back({r.type, r.pages});
  table.push_back({kMemoryTypeInformationEnd, 0});
  // The terminator counts as an entry: two records give three entries' worth of bytes, and an
  // empty list still gives one.
  std::vector<uint8_t> bytes(table.size() * sizeof(EFI_MEMORY_TYPE_INFORMATION));
  std::memcpy(bytes.data(), table.data(), bytes.size());
  return bytes;
}

void AddMemoryTypeInformationHob(HobBuilder &hobs, const std::vector<MemoryTypePages> &records) {
  hobs.AddGuidHob(EFI_MEMORY_TYPE_INFORMATION_GUID, MemoryTypeTableBytes(records));
}

void AddMemoryTypeVariableGuidHob(HobBuilder &hobs) {
  // The payload is itself a GUID: the HOB is tagged with the vendor GUID and carries the memory
  // type GUID as its data.
  const EFI_GUID &target = EFI_MEMORY_TYPE_INFORMATION_GUID;
  hobs.AddGuidHob(VendorGlobalGuid, {reinterpret_cast<const uint8_t *>(&target), sizeof target});
}

MemoryTypeUsageTable::MemoryTypeUsageTable(Platform &platform) : platform_(platform) {}

MemoryTypeUsageTable::~MemoryTypeUsageTable() {
  // Removal happens only while the platform still points at this object's records, so a table
  // installed later by another owner under the same GUID stays.
  if (installed_ && platform_.FindConfigurationTable(EFI_MEMORY_TYPE_INFORMATION_GUID) == records_.data())
    platform_.InstallConfigurationTable(EFI_MEMORY_TYPE_INFORMATION_GUID, nullptr);
}

EFI_STATUS MemoryTypeUsageTable::Publish(const std::vector<MemoryTypePages> &inUse) {
  // Refilling can move the vector's storage, so the table is installed again on each call, not
  // just the first.
  records_.clear();
  for (const MemoryTypePages &r : inUse) records_.push_back({r.type, r.pages});
  records_.push_back({kMemoryTypeInformationEnd, 0});
  EFI_STATUS status = platform_.InstallConfigurationTable(EFI_MEMORY_TYPE_INFORMATION_GUID, records_.data());
  installed_ = !EFI_ERROR(status);
  return status;
}

EFI_STATUS MemoryTypeUsageTable::PublishFromMemoryServices(const std::vector<UINT32> &types) {
  std::vector<MemoryTypePages> inUse;
  for (UINT32 type : types)
    inUse.push_back(
        {type, static_cast<UINT32>(platform_.Memory().PagesInUse(static_cast<EFI_MEMORY_TYPE>(type)))});
  return Publish(inUse);
}

EFI_STATUS SignalMemoryTypeUpdate(Platform &platform) {
  // A null handle asks for a new one, so repeated signals do not collide on one handle.
  EFI_HANDLE handle = nullptr;
  return platform.Handles().InstallProtocolInterface(&handle, &MemoryTypeUpdateSignalProtocolGuid,
                                                     EFI_NATIVE_INTERFACE, nullptr);
}

void SignalLegacyBoot(Platform &platform) {
  platform.Events().SignalGroup(EFI_EVENT_LEGACY_BOOT_GUID);
}

}  // namespace sim
