// The system table's configuration table array, kept in step with EFI_SYSTEM_TABLE.
#pragma once

#include <vector>

#include "firmware_support/uefi/system_table.h"

namespace sim {

class Platform;

class ConfigurationTables {
 public:
  ConfigurationTables(Platform &platform, EFI_SYSTEM_TABLE &systemTable);

  // Adds, replaces (same GUID) or, with a NULL table, deletes an entry; the event group named
  // by the GUID is signalled after a change, as UEFI asks.
  EFI_STATUS Install(const EFI_GUID *guid, void *table);
  void *Find(const EFI_GUID &guid) const;
  const std::vector<EFI_CONFIGURATION_TABLE> &Entries() const { return entries_; }

 private:
  void Publish();

  Platform &platform_;
  EFI_SYSTEM_TABLE &systemTable_;
  std::vector<EFI_CONFIGURATION_TABLE> entries_;
};

}  // namespace sim
