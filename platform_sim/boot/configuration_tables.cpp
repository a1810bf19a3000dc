/*
 * Holds the GUID and pointer pairs that the system table exposes as its configuration tables. Each
 * successful Install edits the vector, republishes its address and count, and only then signals
 * the event group, so a notification function already sees the new state.
 */
#include "platform_sim/boot/configuration_tables.h"

#include "platform_sim/platform.h"

namespace sim {

ConfigurationTables::ConfigurationTables(Platform &platform, EFI_SYSTEM_TABLE &systemTable)
    : platform_(platform), systemTable_(systemTable) {
  entries_.reserve(32);
  Publish();
}

// Runs after each change because a push_back beyond the capacity moves the array and would leave
// the old address in the system table.
void ConfigurationTables::Publish() {
  systemTable_.NumberOfTableEntries = entries_.size();
  systemTable_.ConfigurationTable = entries_.empty() ? nullptr : entries_.data();
  platform_.UpdateSystemTableCrc();
}

EFI_STATUS ConfigurationTables::Install(const EFI_GUID *guid, void *table) {
  if (guid == nullptr) return EFI_INVALID_PARAMETER;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->VendorGuid == *guid) {
      if (table == nullptr) {
        entries_.erase(it);
      } else {
        it->VendorTable = table;
      }
      Publish();
      platform_.Events().SignalGroup(*guid);
      return EFI_SUCCESS;
    }
  }
  if (table == nullptr) return EFI_NOT_FOUND;
  entries_.push_back(EFI_CONFIGURATION_TABLE{*guid, table});
  Publish();
  platform_.Events().SignalGroup(*guid);
  return EFI_SUCCESS;
}

void *ConfigurationTables::Find(const EFI_GUID &guid) const {
  for (const EFI_CONFIGURATION_TABLE &entry : entries_)
    if (entry.VendorGuid == guid) return entry.VendorTable;
  return nullptr;
}

}  // namespace sim
