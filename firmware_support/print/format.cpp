/*
 * Measures the format once, then walks it character by character: plain characters go straight to
 * a Sink, while a '%' gathers flags, width and precision into a Conversion until a type character
 * selects the argument to fetch. Text conversions end in EmitText and integers in EmitNumber, and
 * both pad and write through the same Sink. The Sink holds the write position and the limit, so
 * the walk stops once it is full and the terminator still has its slot. GUIDs, times and statuses
 * without a text are first formatted into a small narrow buffer by a nested call, then emitted as
 * text.
 */
#include "firmware_support/print/format.h"

#include "firmware_support/print/status_text.h"

namespace {

// Conversion flags.
enum : UINT32 {
  kLeftJustify = 1u << 0,
  kSignPrefix = 1u << 1,
  kBlankPrefix = 1u << 2,
  kCommaGrouping = 1u << 3,
  kZeroPad = 1u << 4,
  kLong = 1u << 5,
  // The two "given" flags are needed because the default width 0 and precision 1 are also values a
  // format can ask for.
  kWidthGiven = 1u << 6,
  kPrecisionGiven = 1u << 7,
};

// Upper case only, so %x and %X print the same digits.
constexpr CHAR8 kDigits[] = "0123456789ABCDEF";

UINTN SaturatingAdd(UINTN a, UINTN b) {
  return a + b < a ? ~static_cast<UINTN>(0) : a + b;
}

// Where characters go: a narrow or wide buffer with room for Limit characters before the
// terminator, or nowhere when only counting.
struct Sink {
  void *Buffer;
  bool Wide;
  bool CountOnly;
  UINTN Limit;
  // Also the index of the next character to store, so it must not pass Limit, where the terminator
  // may go.
  UINTN Written;

  // Never true when counting, so a count-only run goes through the whole format and all its
  // arguments.
  bool Full() const { return !CountOnly && Written >= Limit; }

  void Put(UINT16 c) {
    if (CountOnly) {
      Written = SaturatingAdd(Written, 1);
      return;
    }
    if (Written >= Limit) return;
    if (Wide) {
      static_cast<CHAR16 *>(Buffer)[Written] = static_cast<CHAR16>(c);
    } else {
      static_cast<CHAR8 *>(Buffer)[Written] = static_cast<CHAR8>(c);
    }
    ++Written;
  }

  void PutRepeated(UINT16 c, UINTN n) {
    if (CountOnly) {
      Written = SaturatingAdd(Written, n);
      return;
    }
    while (n-- > 0 && Written < Limit) Put(c);
  }

  void Terminate() {
    if (CountOnly) return;
    if (Wide) {
      static_cast<CHAR16 *>(Buffer)[Written] = 0;
    } else {
      static_cast<CHAR8 *>(Buffer)[Written] = 0;
    }
  }
};

// The format string, read character by character in its own width.
struct FormatText {
  const void *Text;
  bool Wide;
  UINTN Length;

  // Returns 0 past the end, which lets callers look one character ahead without a bounds check.
  // Narrow characters go through UINT8 so that byte 0xE9 becomes 0x00E9 and is not sign-extended.
  UINT16 At(UINTN i) const {
    if (i >= Length) return 0;
    return Wide ? static_cast<const CHAR16 *>(Text)[i]
                : static_cast<UINT8>(static_cast<const CHAR8 *>(Text)[i]);
  }
};

struct Conversion {
  UINT32 Flags;
  UINTN Width;
  UINTN Precision;
};

UINTN Clamp(UINTN value) {
  return value > kFormatMaxCharacters ? kFormatMaxCharacters : value;
}

// Pads, then writes the Count characters of a text from Text (narrow or wide), then pads
// after it when left-justified. Without a precision the whole text is used; with one, the
// text was already cut to it and the room up to the precision is filled with spaces before it.
void EmitText(Sink &out, const Conversion &conv, const void *Text, bool WideText, UINTN Count) {
  // Precision is the field holding spaces plus text, and width is the field around that. "%-8.5s"
  // with "abc" gives two spaces, "abc", then three spaces.
  UINTN precision = (conv.Flags & kPrecisionGiven) ? conv.Precision : Count;
  // Happens for text that a precision does not cut, such as %g or "%.0c"; without it the
  // subtraction below would wrap.
  if (precision < Count) precision = Count;
  const bool padWidth = (conv.Flags & kWidthGiven) && conv.Width > precision;
  if (padWidth && !(conv.Flags & kLeftJustify)) out.PutRepeated(' ', conv.Width - precision);
  out.PutRepeated(' ', precision - Count);
  for (UINTN i = 0; i < Count && !out.Full(); ++i) {
    out.Put(WideText ? static_cast<const CHAR16 *>(Text)[i]
                     : static_cast<UINT8>(static_cast<const CHAR8 *>(Text)[i]));
  }
  if (padWidth && (conv.Flags & kLeftJustify)) out.PutRepeated(' ', conv.Width - precision);
}

// Characters of a string argument to use: all of it, or at most the precision.
template <typename Char>
UINTN UsedLength(const Char *Text, const Conversion &conv) {
  // The limit is tested before the character is read, so "%.4a" works on an array of four
  // characters with no terminator.
  const UINTN limit = (conv.Flags & kPrecisionGiven) ? conv.Precision : kFormatMaxCharacters;
  UINTN n = 0;
  while (n < limit && Text[n] != 0) ++n;
  return n;
}

void EmitNarrowString(Sink &out, const Conversion &conv, const CHAR8 *Text) {
  EmitText(out, conv, Text, false, UsedLength(Text, conv));
}

void EmitWideString(Sink &out, const Conversion &conv, const CHAR16 *Text) {
  EmitText(out, conv, Text, true, UsedLength(Text, conv));
}

// The text of %g, %t and %r: a precision never cuts it, it only pads in front of it.
void EmitWholeText(Sink &out, const Conversion &conv, const CHAR8 *Text) {
  UINTN n = 0;
  while (Text[n] != 0) ++n;
  EmitText(out, conv, Text, false, n);
}

// Characters of a format, or kFormatMaxCharacters + 1 for one longer than the limit; reads at
// most that many, so one of exactly the limit is measured and accepted.
template <typename Char>
UINTN FormatLength(const Char *Format) {
  UINTN n = 0;
  while (n <= kFormatMaxCharacters && Format[n] != 0) ++n;
  return n;
}

// A number: digits of Magnitude in base 10 or 16, with an optional one-character prefix.
void EmitNumber(Sink &out, Conversion conv, UINT64 Magnitude, bool Negative, bool Hexadecimal) {
  CHAR8 prefix = 0;
  if (Negative) {
    prefix = '-';
  } else if (conv.Flags & kSignPrefix) {
    prefix = '+';
  } else if (conv.Flags & kBlankPrefix) {
    prefix = ' ';
  }
  const bool grouping = !Hexadecimal && (conv.Flags & kCommaGrouping);
  UINTN precision = conv.Precision;
  if (grouping) {
    // Fill zeros are written without commas, so grouping drops both zero padding and any
    // precision: "%,010d" of 1234 gives five spaces and "1,234".
    conv.Flags &= ~kZeroPad;
    precision = 1;
  }

  // Digits are built from the right: 20 digits and 6 commas at most.
  CHAR8 digits[32];
  UINTN count = 0;
  // Zero with an explicit precision of 0 produces no digits; the default precision of 1 is what
  // makes a plain zero print as "0".
  if (Magnitude != 0 || precision != 0) {
    if (Hexadecimal) {
      do {
        digits[sizeof(digits) - 1 - count++] = kDigits[Magnitude & 0xF];
        Magnitude >>= 4;
      } while (Magnitude != 0);
    } else {
      // Carried from the first loop into the second, so the commas stay in step when a value such
      // as 5000000000 drops into 32 bits after one digit. A comma is stored only when another
      // digit follows, so 123456 has no leading one.
      UINTN inGroup = 0;
      // 64-bit division is slow; values that fit in 32 bits take the 32-bit one.
      while (Magnitude > 0xFFFFFFFFull) {
        if (grouping && inGroup == 3) {
          digits[sizeof(digits) - 1 - count++] = ',';
          inGroup = 0;
        }
        digits[sizeof(digits) - 1 - count++] = kDigits[Magnitude % 10];
        Magnitude /= 10;
        ++inGroup;
      }
      UINT32 small = static_cast<UINT32>(Magnitude);
      do {
        if (grouping && inGroup == 3) {
          digits[sizeof(digits) - 1 - count++] = ',';
          inGroup = 0;
        }
        digits[sizeof(digits) - 1 - count++] = kDigits[small % 10];
        small /= 10;
        ++inGroup;
      } while (small != 0);
    }
  }
  if (prefix != 0) {
    // The prefix counts toward the width but not toward the requested digits, so both totals grow
    // by one. "%8.4d" of -42 has count 3 and precision 5: three spaces, '-', two zeros, "42".
    ++count;
    ++precision;
  }
  // Zero padding is done by raising the precision to the width, which puts the zeros after the
  // sign: "%+05d" of 42 gives "+0042". Left-justification or an explicit precision turns it off.
  if ((conv.Flags & (kZeroPad | kWidthGiven)) == (kZeroPad | kWidthGiven) && !(conv.Flags & kLeftJustify) &&
      !(conv.Flags & kPrecisionGiven)) {
    precision = conv.Width;
  }
  if (precision < count) precision = count;

  const bool padWidth = (conv.Flags & kWidthGiven) && conv.Width > precision;
  if (padWidth && !(conv.Flags & kLeftJustify)) out.PutRepeated(' ', conv.Width - precision);
  if (prefix != 0) out.Put(static_cast<UINT8>(prefix));
  out.PutRepeated('0', precision - count);
  // The prefix was counted but is not stored in digits, so it is taken off again to find the first
  // digit.
  const UINTN digitCount = prefix != 0 ? count - 1 : count;
  for (UINTN i = sizeof(digits) - digitCount; i < sizeof(digits) && !out.Full(); ++i) {
    out.Put(static_cast<UINT8>(digits[i]));
  }
  if (padWidth && (conv.Flags & kLeftJustify)) out.PutRepeated(' ', conv.Width - precision);
}

bool IsDigit(UINT16 c) {
  return c >= '0' && c <= '9';
}

}  // namespace

UINTN FormatEngine(void *Buffer, UINTN BufferSizeInCharacters, UINTN Options, const void *Format,
                   va_list Arguments) {
  if (Format == NULL) return 0;
  const bool countOnly = (Options & kFormatCountOnly) != 0;
  // Applies in count-only mode too. These early returns leave Buffer untouched, without even a
  // terminator.
  if (BufferSizeInCharacters > kFormatMaxCharacters) return 0;
  if (!countOnly && (Buffer == NULL || BufferSizeInCharacters == 0)) return 0;
  FormatText format = {Format, (Options & kFormatWideFormat) != 0, 0};
  format.Length = format.Wide ? FormatLength(static_cast<const CHAR16 *>(Format))
                              : FormatLength(static_cast<const CHAR8 *>(Format));
  if (format.Length > kFormatMaxCharacters) return 0;

  // One slot is kept for the terminator. A size of 1 gives Limit 0, so only the terminator is
  // written; count-only mode avoids the subtraction because its size may be 0.
  Sink out = {Buffer, (Options & kFormatWideOutput) != 0, countOnly,
              countOnly ? 0 : BufferSizeInCharacters - 1, 0};

  UINTN i = 0;
  while (i < format.Length && !out.Full()) {
    const UINT16 c = format.At(i++);
    if (c == '\n') {
      out.Put('\r');
      out.Put('\n');
      // "\n\r" in the format collapses to one CR LF pair. Line ends are translated only in the
      // format; string arguments pass through unchanged.
      if (format.At(i) == '\r') ++i;
      continue;
    }
    if (c == '\r') {
      out.Put('\r');
      if (format.At(i) == '\n') {
        out.Put('\n');
        ++i;
      }
      continue;
    }
    if (c != '%') {
      out.Put(c);
      continue;
    }

    Conversion conv = {0, 0, 1};
    bool inPrecision = false;
    bool widthDigits = false;
    UINT16 type = 0;
    while (i < format.Length) {
      const UINT16 m = format.At(i++);
      if (m == ' ') {
        conv.Flags |= kBlankPrefix;
      } else if (m == '+') {
        conv.Flags |= kSignPrefix;
      } else if (m == ',') {
        conv.Flags |= kCommaGrouping;
      } else if (m == '-') {
        conv.Flags |= kLeftJustify;
      } else if (m == '.') {
        inPrecision = true;
        conv.Flags |= kPrecisionGiven;
        // A '.' with no digits after it means precision 0, so "%.s" prints nothing.
        conv.Precision = 0;
      } else if (m == '*') {
        // Read as unsigned, so a negative value does not left-justify; it becomes huge and is
        // clamped.
        const UINTN value = Clamp(va_arg(Arguments, UINTN));
        if (inPrecision) {
          conv.Precision = value;
        } else {
          conv.Width = value;
          conv.Flags |= kWidthGiven;
        }
      } else if (m == '0' && !inPrecision && !widthDigits) {
        conv.Flags |= kZeroPad;
      } else if (IsDigit(m)) {
        // Clamping after each digit keeps the value at or below the limit, so multiplying by 10
        // cannot overflow however many digits follow.
        UINTN value = m - '0';
        while (IsDigit(format.At(i))) value = Clamp(value * 10 + (format.At(i++) - '0'));
        if (inPrecision) {
          conv.Precision = value;
        } else {
          conv.Width = value;
          conv.Flags |= kWidthGiven;
          widthDigits = true;
        }
      } else if (m == 'l' || m == 'L') {
        conv.Flags |= kLong;
      } else {
        type = m;
        break;
      }
    }
    if (type == 0) break;  // the format ended inside a conversion

    // Large enough for a 36-character GUID with its terminator. The nested calls that fill it use
    // only %d, %x and %X, so they recurse no further.
    CHAR8 scratch[48];
    switch (type) {
      case 'a': {
        const CHAR8 *text = va_arg(Arguments, const CHAR8 *);
        EmitNarrowString(out, conv, text != NULL ? text : "<null string>");
        break;
      }
      case 's':
      case 'S': {
        const CHAR16 *text = va_arg(Arguments, const CHAR16 *);
        if (text == NULL) {
          // The replacement is a narrow literal, so it takes the narrow path even for a wide
          // argument; a precision cuts it like any other string.
          EmitNarrowString(out, conv, "<null string>");
        } else {
          EmitWideString(out, conv, text);
        }
        break;
      }
      case 'c': {
        const CHAR16 ch = static_cast<CHAR16>(va_arg(Arguments, int) & 0xFFFF);
        EmitText(out, conv, &ch, true, 1);
        break;
      }
      case 'd': {
        INT64 value = (conv.Flags & kLong) ? va_arg(Arguments, INT64) : va_arg(Arguments, int);
        const bool negative = value < 0;
        // Negated as unsigned because the lowest INT64 has no positive counterpart; this yields
        // 2^63 for it.
        const UINT64 magnitude = negative ? 0 - static_cast<UINT64>(value) : static_cast<UINT64>(value);
        EmitNumber(out, conv, magnitude, negative, false);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        const UINT64 value =
            (conv.Flags & kLong) ? va_arg(Arguments, UINT64) : va_arg(Arguments, unsigned int);
        // Takes effect only with a width: "%6X" of 0xAB gives "0000AB", while "%6x" gives four
        // spaces and "AB".
        if (type == 'X') conv.Flags |= kZeroPad;
        EmitNumber(out, conv, value, false, type != 'u');
        break;
      }
      case 'p': {
        const UINT64 value = reinterpret_cast<UINT64>(va_arg(Arguments, const void *));
        // Plain "%p" prints just the significant digits; "%16p" fills with zeros to 16.
        conv.Flags = (conv.Flags | kLong | kZeroPad) & ~(kBlankPrefix | kSignPrefix);
        EmitNumber(out, conv, value, false, true);
        break;
      }
      case 'g': {
        const EFI_GUID *guid = va_arg(Arguments, const EFI_GUID *);
        if (guid == NULL) {
          EmitWholeText(out, conv, "<null guid>");
          break;
        }
        FormatToNarrow(scratch, sizeof(scratch), 0, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                       guid->Data1, guid->Data2, guid->Data3, guid->Data4[0], guid->Data4[1], guid->Data4[2],
                       guid->Data4[3], guid->Data4[4], guid->Data4[5], guid->Data4[6], guid->Data4[7]);
        EmitWholeText(out, conv, scratch);
        break;
      }
      case 't': {
        const EFI_TIME *time = va_arg(Arguments, const EFI_TIME *);
        if (time == NULL) {
          EmitWholeText(out, conv, "<null time>");
          break;
        }
        FormatToNarrow(scratch, sizeof(scratch), 0, "%02d/%02d/%04d  %02d:%02d", time->Month, time->Day,
                       time->Year, time->Hour, time->Minute);
        EmitWholeText(out, conv, scratch);
        break;
      }
      case 'r': {
        const EFI_STATUS status = va_arg(Arguments, EFI_STATUS);
        const CHAR8 *text = StatusText(status);
        if (text == NULL) {
          // Shows the low 32 bits of a status that has no text.
          FormatToNarrow(scratch, sizeof(scratch), 0, "%08X", static_cast<UINT32>(status));
          text = scratch;
        }
        EmitWholeText(out, conv, text);
        break;
      }
      default: {
        // "%%" and any unknown type character print themselves.
        const CHAR16 ch = type;
        EmitText(out, conv, &ch, true, 1);
        break;
      }
    }
  }
  out.Terminate();
  return out.Written;
}

// An odd byte is dropped: 7 bytes hold two characters and the terminator.
UINTN FormatToWide(CHAR16 *Buffer, UINTN BufferSizeInBytes, const CHAR16 *Format, ...) {
  va_list arguments;
  va_start(arguments, Format);
  const UINTN written = FormatEngine(Buffer, BufferSizeInBytes / sizeof(CHAR16),
                                     kFormatWideOutput | kFormatWideFormat, Format, arguments);
  va_end(arguments);
  return written;
}

// The width options are masked off because Buffer and Format are both CHAR8 here; letting them
// through would make the engine access two bytes per character.
UINTN FormatToNarrow(CHAR8 *Buffer, UINTN BufferSizeInCharacters, UINTN Options, const CHAR8 *Format, ...) {
  va_list arguments;
  va_start(arguments, Format);
  const UINTN written =
      FormatEngine(Buffer, BufferSizeInCharacters, Options & kFormatCountOnly, Format, arguments);
  va_end(arguments);
  return written;
}
