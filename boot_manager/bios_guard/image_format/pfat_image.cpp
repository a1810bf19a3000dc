/*
 * Gives the readers of an _ORVPFAT image their shared basics: bounds-checked access to the size,
 * signature and type letter near the start of the image, and one way of reporting a fault. An
 * image too short for a field yields 0 or FALSE instead of a read past its end, so a caller needs
 * no length check of its own. PfatFail writes the fault and offset into the caller's record, and
 * PfatFaultText later turns that fault into a sentence.
 */
#include "boot_manager/bios_guard/image_format/pfat_image.h"

#include "firmware_support/memory.h"

namespace {

struct FaultText {
  PfatFault Fault;
  const char *Text;
};

constexpr FaultText kFaultTexts[] = {
    {PfatFault::None, "no fault"},
    {PfatFault::ImageTooShort, "the image ends before the field read there"},
    {PfatFault::NoSignature, "no \"_ORVPFAT\" signature at offset 8"},
    {PfatFault::UnknownType, "the type letter at offset 16 is not 'a' to 'f'"},
    {PfatFault::HeaderBeyondImage, "the header size reaches past the end of the image"},
    {PfatFault::NoFirstLineEnd, "no CR LF ends the first line within the header"},
    {PfatFault::TooManyRegions, "more than 50 region lines"},
    {PfatFault::BadFlag, "the region flag is not a decimal digit followed by a separator"},
    {PfatFault::NameAtHeaderEnd, "the region name starts at or after the end of the header"},
    {PfatFault::NameNotEnded, "no space ends the region name within its line"},
    {PfatFault::BadCount, "the package count is not a decimal number"},
    {PfatFault::CountAbove255, "the package count is above 255"},
    {PfatFault::CountNotEnded, "no space follows the package count"},
    {PfatFault::LineNotEnded, "no CR LF ends the region line within the header"},
    {PfatFault::TooManyPackages, "more than 100 packages over all region lines"},
    {PfatFault::NoConfigurationLine, "no \"ORV_BIOS_GUARD_FLASH_CONFIGURATIONSII\" at offset 17"},
    {PfatFault::OrderTooLong, "the flash order line is longer than the header or than 512 bytes"},
    {PfatFault::OrderNotHex, "the flash order holds a character that is not a hexadecimal digit"},
    {PfatFault::PackageMissing, "a package the regions count on is not wholly inside the image"},
    {PfatFault::OutOfResources, "out of pool memory"},
};

// Row i describes fault i, so the lookup is an index.
constexpr bool FaultTableInOrder() {
  for (UINTN i = 0; i < sizeof(kFaultTexts) / sizeof(kFaultTexts[0]); ++i)
    if (static_cast<UINTN>(kFaultTexts[i].Fault) != i) return false;
  return true;
}
// Catches a row that was inserted or swapped out of enum order, at build time.
static_assert(FaultTableInOrder());
// Catches rows left off the end, which the order check alone accepts: OutOfResources is 19, so 20
// rows are required.
static_assert(sizeof(kFaultTexts) / sizeof(kFaultTexts[0]) ==
              static_cast<UINTN>(PfatFault::OutOfResources) + 1);

}  // namespace

const char *PfatFaultText(PfatFault Fault) {
  const UINTN index = static_cast<UINTN>(Fault);
  // A value cast from outside the enum must not index past the table.
  if (index >= sizeof(kFaultTexts) / sizeof(kFaultTexts[0])) return "unknown fault";
  return kFaultTexts[index].Text;
}

// Hands Status back so that a parser can record the fault and return in one statement.
EFI_STATUS PfatFail(PfatDiagnostic *Diagnostic, EFI_STATUS Status, PfatFault Fault, UINTN Offset) {
  if (Diagnostic != NULL) {
    Diagnostic->Fault = Fault;
    Diagnostic->Offset = Offset;
  }
  return Status;
}

CHAR8 PfatTypeLetter(const PfatImage &Image) {
  // The letter at offset 16 needs at least 17 bytes. The 0 returned otherwise lies outside 'a' to
  // 'f', so PfatTypeIsKnown refuses it.
  if (Image.Bytes == NULL || Image.Size <= kPfatTypeOffset) return 0;
  return static_cast<CHAR8>(Image.Bytes[kPfatTypeOffset]);
}

BOOLEAN PfatTypeIsKnown(CHAR8 Type) {
  return Type >= 'a' && Type <= 'f';
}

BOOLEAN PfatTypeHasFlashOrder(CHAR8 Type) {
  return Type >= 'a' && Type <= 'e';
}

BOOLEAN PfatHasSignature(const PfatImage &Image) {
  if (Image.Bytes == NULL || Image.Size < kPfatSignatureOffset + kPfatSignatureLength) return FALSE;
  return CompareBytes(Image.Bytes + kPfatSignatureOffset, kPfatSignature, kPfatSignatureLength) == 0;
}

UINT32 PfatHeaderSize(const PfatImage &Image) {
  if (Image.Bytes == NULL || Image.Size < sizeof(UINT32)) return 0;
  // This is the size the header claims, not yet compared with Image.Size.
  return ReadUnaligned32(Image.Bytes);
}
