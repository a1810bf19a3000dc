/*
 * Releases and queries a filled region table, whose entries own their pool-allocated names.
 */
#include "boot_manager/bios_guard/image_format/pfat_region_table.h"

#include "firmware_support/memory.h"
#include "firmware_support/pool.h"

void EmptyPfatRegionTable(PfatRegionTable *Table) {
  // The names go first, because zeroing the table drops the pointers to them.
  for (UINTN i = 0; i < Table->Count; ++i) PoolFree(Table->Regions[i].Name);
  ZeroBytes(Table, sizeof(*Table));
}

BOOLEAN PfatRegionNamesEqual(const PfatRegion &A, const PfatRegion &B) {
  if (A.NameLength != B.NameLength) return FALSE;
  return A.NameLength == 0 || CompareBytes(A.Name, B.Name, A.NameLength) == 0;
}

UINTN PfatPackagesReferenced(const PfatRegionTable &Table) {
  UINTN end = 0;
  for (UINTN i = 0; i < Table.Count; ++i) {
    const PfatRegion &region = Table.Regions[i];
    // One past the region's last package: FirstPackage 3 with PackageCount 2 gives 5.
    const UINTN last = static_cast<UINTN>(region.FirstPackage) + region.PackageCount;
    if (region.PackageCount != 0 && last > end) end = last;
  }
  return end;
}
