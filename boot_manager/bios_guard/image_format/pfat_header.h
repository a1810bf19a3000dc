// Reading the region lines of an _ORVPFAT header.
#pragma once

#include "boot_manager/bios_guard/image_format/pfat_region_table.h"

// Fills an empty Table from the header. The header is the first min(PfatHeaderSize, 0x2550000)
// bytes; a header that claims more than the image holds is refused, as are more than 50 region
// lines, a count above 255 and more than 100 packages in all. On failure the table is left
// empty and Diagnostic (if not NULL) names the fault and where it was found.
// EFI_INVALID_PARAMETER for a malformed header, EFI_OUT_OF_RESOURCES when a name cannot be copied.
EFI_STATUS ParsePfatHeader(const PfatImage &Image, PfatRegionTable *Table, PfatDiagnostic *Diagnostic);
