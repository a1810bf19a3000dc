// The regions an _ORVPFAT header names, filled by ParsePfatHeader for one update.
#pragma once

#include "boot_manager/bios_guard/image_format/pfat_image.h"

struct PfatRegion {
  CHAR8 *Name;       // pool copy, NUL-terminated
  UINTN NameLength;  // without the NUL
  UINTN LineOffset;  // where the region line starts in the image
  UINT8 Flag;
  UINT8 PackageCount;
  UINT8 FirstPackage;  // index of its first package in the package area
};

struct PfatRegionTable {
  UINTN Count;
  UINTN TotalPackages;  // PackageCount over all entries
  PfatRegion Regions[kPfatMaxRegions];
};

// Frees every name and leaves the table empty; an empty table is left as it is.
void EmptyPfatRegionTable(PfatRegionTable *Table);

// Same length and same bytes.
BOOLEAN PfatRegionNamesEqual(const PfatRegion &A, const PfatRegion &B);

// One past the highest package index the table refers to (a region of count 0 still takes a
// slot, but holds no package that is written).
UINTN PfatPackagesReferenced(const PfatRegionTable &Table);
