// Finding one update package in the package area of an _ORVPFAT image.
#pragma once

#include "boot_manager/bios_guard/image_format/pfat_image.h"

struct PfatPackage {
  UINTN Offset;  // from the image start
  UINT32 ScriptSize;
  UINT32 DataSize;
  UINT64 BodySize;           // header, script and data: what goes to BIOS Guard memory
  const UINT8 *Body;         // the package header
  const UINT8 *Certificate;  // kPfatCertificateSize bytes after the body
};

// The package at Index (counting from 0) of the area that starts at PfatHeaderSize.
// EFI_NOT_FOUND when the walk reaches 0x2550000 bytes into the area, or when this package or
// one before it is not wholly inside the image.
EFI_STATUS FindPackage(const PfatImage &Image, UINTN Index, PfatPackage *Package, PfatDiagnostic *Diagnostic);
