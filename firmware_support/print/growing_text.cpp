#include "firmware_support/print/growing_text.h"

#include "firmware_support/pool.h"
#include "firmware_support/print/format.h"

namespace {

constexpr UINTN kWide = kFormatWideOutput | kFormatWideFormat;
constexpr UINTN kMaxDoublable = ~static_cast<UINTN>(0) / 4;

// Counts the characters of one append; va_copy keeps the caller's list for the real print.
UINTN CountCharacters(const CHAR16 *Format, va_list Arguments) {
  va_list counting;
  va_copy(counting, Arguments);
  const UINTN n = FormatEngine(NULL, 0, kWide | kFormatCountOnly, Format, counting);
  va_end(counting);
  return n;
}

}  // namespace

CHAR16 *AppendFormat(GrowingText *Text, const CHAR16 *Format, ...) {
  if (Text == NULL || Text->OutOfMemory) return NULL;
  va_list arguments;
  va_start(arguments, Format);
  const UINTN n = CountCharacters(Format, arguments);
  if ((Text->Count + n) * 2 + 2 > Text->Capacity) {
    // At least doubled, so that a text of many small pieces is copied a logarithmic number of
    // times rather than once per piece.
    const UINTN needed = (Text->Count + 2 + 2 * n) * 2;
    const UINTN doubled = Text->Capacity <= kMaxDoublable ? Text->Capacity * 2 : 0;
    const UINTN capacity = needed > doubled ? needed : doubled;
    CHAR16 *grown = static_cast<CHAR16 *>(PoolRealloc(Text->Capacity, capacity, Text->Str));
    if (grown == NULL) {
      va_end(arguments);
      ReleaseGrowingText(Text);
      Text->OutOfMemory = TRUE;
      return NULL;
    }
    Text->Str = grown;
    Text->Capacity = capacity;
  }
  // Room for exactly this piece: the engine refuses buffers above its limit, which a long
  // text's remaining capacity could otherwise exceed.
  FormatEngine(Text->Str + Text->Count, n + 1, kWide, Format, arguments);
  va_end(arguments);
  Text->Count += n;
  return Text->Str;
}

void ReleaseGrowingText(GrowingText *Text) {
  if (Text == NULL) return;
  PoolFree(Text->Str);
  Text->Str = NULL;
  Text->Count = 0;
  Text->Capacity = 0;
}
