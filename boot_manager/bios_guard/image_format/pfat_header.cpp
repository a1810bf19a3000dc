/*
 * Parses the text header of an _ORVPFAT image into a table of regions. ParsePfatHeader checks the
 * signature and sizes and skips the first line, ReadRegionLines then loops over the remaining
 * lines, and ReadRegionLine splits one line into its fields. A cursor whose limit lies inside the
 * image bounds every read. The table owns a pool copy of each region name, and any failure empties
 * it.
 */
#include "boot_manager/bios_guard/image_format/pfat_header.h"

#include "firmware_support/memory.h"
#include "firmware_support/pool.h"

namespace {

constexpr UINTN kCountLimit = 255;  // the table keeps counts in 8 bits

struct HeaderCursor {
  const UINT8 *Bytes;
  UINTN Limit;  // end of the header text
  UINTN Position;
};

BOOLEAN IsLineEndAt(const HeaderCursor &Cursor, UINTN At) {
  // Both bytes must lie below the limit, so a CR as the last header byte does not end a line.
  return At + 1 < Cursor.Limit && Cursor.Bytes[At] == '\r' && Cursor.Bytes[At + 1] == '\n';
}

BOOLEAN IsDigit(UINT8 C) {
  return C >= '0' && C <= '9';
}

// Position of the first CR LF at or after From within the header, or Limit.
UINTN FindLineEnd(const HeaderCursor &Cursor, UINTN From) {
  for (UINTN at = From; at + 1 < Cursor.Limit; ++at)
    if (IsLineEndAt(Cursor, at)) return at;
  return Cursor.Limit;
}

// Fields of one line, with positions counted from the image start. The name is not copied until
// the whole line has been accepted.
struct RegionLine {
  UINT8 Flag;
  UINTN NameStart, NameLength;
  UINTN Count;
  UINTN Next;  // first byte after the line's CR LF
};

// F NAME COUNT REST CR LF.
EFI_STATUS ReadRegionLine(const HeaderCursor &Cursor, RegionLine *Line, PfatDiagnostic *Diagnostic) {
  // The line "1 MAIN 12 x" at position 0 gives flag 1, a name of 4 bytes at 2 and count 12; its CR
  // is at 11, so the next line starts at 13.
  const UINT8 *b = Cursor.Bytes;
  UINTN at = Cursor.Position;
  if (at + 1 >= Cursor.Limit || !IsDigit(b[at]) || b[at + 1] == '\r' || b[at + 1] == '\n')
    return PfatFail(Diagnostic, EFI_INVALID_PARAMETER, PfatFault::BadFlag, at);
  Line->Flag = static_cast<UINT8>(b[at] - '0');
  // Steps over the flag and the one byte after it, which may be anything but CR or LF.
  at += 2;

  if (at >= Cursor.Limit) return PfatFail(Diagnostic, EFI_INVALID_PARAMETER, PfatFault::NameAtHeaderEnd, at);
  Line->NameStart = at;
  while (at < Cursor.Limit && b[at] != ' ') {
    if (b[at] == '\r' || b[at] == '\n') break;
    ++at;
  }
  if (at >= Cursor.Limit || b[at] != ' ')
    return PfatFail(Diagnostic, EFI_INVALID_PARAMETER, PfatFault::NameNotEnded, Line->NameStart);
  // May be 0, when a space stands where the name should begin.
  Line->NameLength = at - Line->NameStart;

  while (at < Cursor.Limit && (b[at] == ' ' || b[at] == '\t')) ++at;
  const UINTN countStart = at;
  while (at < Cursor.Limit && b[at] == '0') ++at;
  UINTN count = 0;
  while (at < Cursor.Limit && IsDigit(b[at])) {
    // Stops adding digits once the value is above 255, so a long number cannot wrap back into
    // range: 99999999 stays at 999 and is rejected below.
    if (count <= kCountLimit) count = count * 10 + (b[at] - '0');
    ++at;
  }
  // Skipped zeros have moved the position, so a count of "0" is accepted while a missing number is
  // not.
  if (at == countStart) return PfatFail(Diagnostic, EFI_INVALID_PARAMETER, PfatFault::BadCount, countStart);
  if (count > kCountLimit)
    return PfatFail(Diagnostic, EFI_INVALID_PARAMETER, PfatFault::CountAbove255, countStart);
  if (at >= Cursor.Limit || b[at] != ' ')
    return PfatFail(Diagnostic, EFI_INVALID_PARAMETER, PfatFault::CountNotEnded, at);
  Line->Count = count;

  // Whatever follows the count is ignored up to the line end.
  const UINTN end = FindLineEnd(Cursor, at);
  if (end >= Cursor.Limit)
    return PfatFail(Diagnostic, EFI_INVALID_PARAMETER, PfatFault::LineNotEnded, Cursor.Position);
  Line->Next = end + 2;
  return EFI_SUCCESS;
}

EFI_STATUS ReadRegionLines(const HeaderCursor &Start, PfatRegionTable *Table, PfatDiagnostic *Diagnostic) {
  HeaderCursor cursor = Start;
  UINTN nextPackage = 0;
  while (cursor.Position < cursor.Limit) {
    if (Table->Count == kPfatMaxRegions)
      return PfatFail(Diagnostic, EFI_INVALID_PARAMETER, PfatFault::TooManyRegions, cursor.Position);
    RegionLine line = {};
    EFI_STATUS status = ReadRegionLine(cursor, &line, Diagnostic);
    if (EFI_ERROR(status)) return status;
    // Checked before the name is allocated, so this return has nothing to free.
    if (Table->TotalPackages + line.Count > kPfatMaxPackages)
      return PfatFail(Diagnostic, EFI_INVALID_PARAMETER, PfatFault::TooManyPackages, cursor.Position);

    CHAR8 *name = static_cast<CHAR8 *>(PoolAlloc(line.NameLength + 1));
    if (name == NULL)
      return PfatFail(Diagnostic, EFI_OUT_OF_RESOURCES, PfatFault::OutOfResources, line.NameStart);
    if (line.NameLength != 0) CopyMem(name, cursor.Bytes + line.NameStart, line.NameLength);
    name[line.NameLength] = '\0';

    // The region is counted only once its name exists, so emptying the table after a failure meets
    // no entry without a name.
    PfatRegion &region = Table->Regions[Table->Count++];
    region.Name = name;
    region.NameLength = line.NameLength;
    region.LineOffset = cursor.Position;
    region.Flag = line.Flag;
    region.PackageCount = static_cast<UINT8>(line.Count);
    region.FirstPackage = static_cast<UINT8>(nextPackage);  // at most 100 + 50 slots
    Table->TotalPackages += line.Count;
    // A region without packages still takes one slot in the package area. Counts 3, 0, 2 give
    // first packages 0, 3, 4.
    nextPackage += line.Count != 0 ? line.Count : 1;
    cursor.Position = line.Next;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ParsePfatHeader(const PfatImage &Image, PfatRegionTable *Table, PfatDiagnostic *Diagnostic) {
  ZeroBytes(Table, sizeof(*Table));
  if (Image.Bytes == NULL || Image.Size < kPfatSignatureOffset + kPfatSignatureLength)
    return PfatFail(Diagnostic, EFI_INVALID_PARAMETER, PfatFault::ImageTooShort, Image.Size);
  if (!PfatHasSignature(Image))
    return PfatFail(Diagnostic, EFI_INVALID_PARAMETER, PfatFault::NoSignature, kPfatSignatureOffset);
  const UINT32 headerSize = PfatHeaderSize(Image);
  if (headerSize > Image.Size)
    return PfatFail(Diagnostic, EFI_INVALID_PARAMETER, PfatFault::HeaderBeyondImage, 0);

  // The header size was checked against the image, so staying below this limit also keeps reads
  // inside the image.
  HeaderCursor cursor = {Image.Bytes, headerSize < kPfatHeaderLimit ? headerSize : kPfatHeaderLimit, 0};
  const UINTN firstEnd = FindLineEnd(cursor, kPfatFirstLineSearchStart);
  if (firstEnd >= cursor.Limit)
    return PfatFail(Diagnostic, EFI_INVALID_PARAMETER, PfatFault::NoFirstLineEnd, kPfatFirstLineSearchStart);
  // If the header ends here, the table stays empty and parsing succeeds; UpdateFromTable then
  // answers EFI_NOT_READY.
  cursor.Position = firstEnd + 2;

  EFI_STATUS status = ReadRegionLines(cursor, Table, Diagnostic);
  // Drops the regions read before the faulty line, so the caller gets a complete table or an empty
  // one.
  if (EFI_ERROR(status)) EmptyPfatRegionTable(Table);
  return status;
}
