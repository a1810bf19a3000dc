// The memory type information a machine's early phase and DXE core provide: the HOB with the
// table the buckets were sized from this boot, the HOB that moves the memory type variables under
// the platform's vendor GUID, the core's configuration table of the pages in use per type, and the
// two moments the update may run (the platform's update signal, legacy boot).
#pragma once

#include <cstdint>
#include <vector>

#include "firmware_support/uefi/memory_type_information.h"

namespace sim {

class HobBuilder;
class Platform;

struct MemoryTypePages {
  UINT32 type;
  UINT32 pages;
  bool operator==(const MemoryTypePages &) const = default;
};

// The records, then the terminator record (kMemoryTypeInformationEnd, 0 pages).
std::vector<uint8_t> MemoryTypeTableBytes(const std::vector<MemoryTypePages> &records);

// The HOB with the table the early phase sized its buckets from.
void AddMemoryTypeInformationHob(HobBuilder &hobs, const std::vector<MemoryTypePages> &records);
// The platform's HOB that asks for the memory type variables under its vendor GUID.
void AddMemoryTypeVariableGuidHob(HobBuilder &hobs);

// The DXE core's table of the pages in use per type, installed as a configuration table for as
// long as this object lives.
class MemoryTypeUsageTable {
 public:
  explicit MemoryTypeUsageTable(Platform &platform);
  ~MemoryTypeUsageTable();
  MemoryTypeUsageTable(const MemoryTypeUsageTable &) = delete;
  MemoryTypeUsageTable &operator=(const MemoryTypeUsageTable &) = delete;

  // The given counts, in this order, then the terminator; installs or refreshes the table.
  EFI_STATUS Publish(const std::vector<MemoryTypePages> &inUse);
  // The pages the simulated memory services hold of each type named (the platform's own use,
  // pool and pages), as the core would count them now.
  EFI_STATUS PublishFromMemoryServices(const std::vector<UINT32> &types);
  const std::vector<EFI_MEMORY_TYPE_INFORMATION> &Records() const { return records_; }

 private:
  Platform &platform_;
  std::vector<EFI_MEMORY_TYPE_INFORMATION> records_;
  bool installed_ = false;
};

// The platform's memory-type update signal: the protocol installed on a new handle with no
// interface.
EFI_STATUS SignalMemoryTypeUpdate(Platform &platform);
// The legacy-boot event group, as legacy BIOS support signals it before booting a legacy option.
void SignalLegacyBoot(Platform &platform);

}  // namespace sim
