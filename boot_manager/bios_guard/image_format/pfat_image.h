// The _ORVPFAT BIOS Guard image: a text header naming flash regions and their package counts,
// an optional flash-order line, then the BIOS Guard update packages. Every reader here is bounded
// by the size of the image it was handed.
#pragma once

#include "firmware_support/uefi/base.h"

inline constexpr UINTN kPfatSignatureOffset = 8;
inline constexpr UINTN kPfatSignatureLength = 8;
inline constexpr UINTN kPfatTypeOffset = 16;
inline constexpr UINTN kPfatConfigurationOffset = 17;
inline constexpr UINTN kPfatConfigurationLength = 37;
inline constexpr UINTN kPfatOrderDigitsOffset = kPfatConfigurationOffset + kPfatConfigurationLength;  // 54
inline constexpr UINTN kPfatFirstLineSearchStart = 4;
// Header text and package walk both stop here, whatever the image claims.
inline constexpr UINTN kPfatHeaderLimit = 0x2550000;

inline constexpr char kPfatSignature[] = "_ORVPFAT";
inline constexpr char kPfatConfigurationText[] = "ORV_BIOS_GUARD_FLASH_CONFIGURATIONSII";
static_assert(sizeof(kPfatSignature) - 1 == kPfatSignatureLength);
static_assert(sizeof(kPfatConfigurationText) - 1 == kPfatConfigurationLength);

inline constexpr UINTN kPfatMaxRegions = 50;
inline constexpr UINTN kPfatMaxPackages = 100;  // over all region lines together
inline constexpr UINTN kPfatMaxOrderBytes = 512;
inline constexpr UINTN kPfatMaxOrderPairs = kPfatMaxOrderBytes / 2;

// An update package: header, script, data, certificate.
inline constexpr UINTN kPfatPackageHeaderSize = 48;
inline constexpr UINTN kPfatScriptSizeOffset = 0x1C;
inline constexpr UINTN kPfatDataSizeOffset = 0x20;
inline constexpr UINTN kPfatCertificateSize = 524;
inline constexpr UINTN kPfatPackageFixedSize = kPfatPackageHeaderSize + kPfatCertificateSize;  // 572

// Region flags.
inline constexpr UINT8 kPfatFlagNormal = 1;
inline constexpr UINT8 kPfatFlagOrderedUnlessTopSwap = 9;

struct PfatImage {
  const UINT8 *Bytes;
  UINTN Size;
};

// What made an image unreadable, for diagnostics; the status is what the firmware returns.
enum class PfatFault : UINT8 {
  None,
  ImageTooShort,
  NoSignature,
  UnknownType,
  HeaderBeyondImage,
  NoFirstLineEnd,
  TooManyRegions,
  BadFlag,
  NameAtHeaderEnd,
  NameNotEnded,
  BadCount,
  CountAbove255,
  CountNotEnded,
  LineNotEnded,
  TooManyPackages,
  NoConfigurationLine,
  OrderTooLong,
  OrderNotHex,
  PackageMissing,
  OutOfResources,
};

struct PfatDiagnostic {
  PfatFault Fault;
  UINTN Offset;  // byte offset in the image where the fault was found
};

// A short English sentence for the fault.
const char *PfatFaultText(PfatFault Fault);

// Records a fault when Diagnostic is not NULL; returns Status.
EFI_STATUS PfatFail(PfatDiagnostic *Diagnostic, EFI_STATUS Status, PfatFault Fault, UINTN Offset);

// The type letter at offset 16, or 0 when the image is too short to hold one.
CHAR8 PfatTypeLetter(const PfatImage &Image);
BOOLEAN PfatTypeIsKnown(CHAR8 Type);               // 'a' to 'f'
BOOLEAN PfatTypeHasFlashOrder(CHAR8 Type);         // 'a' to 'e'
BOOLEAN PfatHasSignature(const PfatImage &Image);  // "_ORVPFAT" at offset 8
UINT32 PfatHeaderSize(const PfatImage &Image);     // 0 when the image is too short
