// The flash order of _ORVPFAT types 'a' to 'e': hexadecimal digits after the configuration
// text on the first line. Byte 2i + 1 is the position at which region i is written.
#pragma once

#include "boot_manager/bios_guard/image_format/pfat_image.h"

struct PfatFlashOrder {
  UINTN Count;                          // pairs, one per region line
  UINT8 Positions[kPfatMaxOrderPairs];  // Positions[i]: when region i is written
};

// EFI_INVALID_PARAMETER without the signature or the configuration text, EFI_ABORTED when the
// digits run longer than the header, past 512 bytes or to the end of the image without a CR LF,
// EFI_UNSUPPORTED for a character that is not a hexadecimal digit. An odd last digit is ignored.
EFI_STATUS ReadFlashOrder(const PfatImage &Image, PfatFlashOrder *Order, PfatDiagnostic *Diagnostic);
