/*
 * Expands a wide format string into UTF-8 in one pass. Plain characters and converted arguments go
 * through Staging, which passes them to the log in blocks of up to 256 bytes. The caller opens the
 * line with Begin() before and closes it with End() after, since nothing here does either.
 */
#include "platform_sim/hwport/debug_format.h"

#include <string.h>

namespace {
// The line is put together in a small local buffer and handed to the log in runs: stores into the
// text then cannot be taken by the compiler as changing the log's own pointers.
struct Staging {
  DebugLog *log;
  size_t used = 0;
  char bytes[256];
  void Put(char c) {
    // Emptying before the store keeps the index below 256; what is left at the end needs a last
    // Flush().
    if (used == sizeof(bytes)) Flush();
    bytes[used++] = c;
  }
  void Put(const char *text) {
    while (*text != 0) Put(*text++);
  }
  void Flush() {
    log->Put(bytes, used);
    used = 0;
  }
};

__attribute__((always_inline)) inline void AppendUtf8(Staging *out, char32_t c) {
  if (c < 0x80) {
    out->Put(static_cast<char>(c));
  } else if (c < 0x800) {
    out->Put(static_cast<char>(0xC0 | (c >> 6)));
    out->Put(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+20AC takes this branch: 0x20AC >> 12 is 2, giving E2, then 82 and AC.
    out->Put(static_cast<char>(0xE0 | (c >> 12)));
    out->Put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->Put(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->Put(static_cast<char>(0xF0 | (c >> 18)));
    out->Put(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->Put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->Put(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Wide text may sit at any address (the library passes byte buffers too): read it byte-wise.
WCHAR16 WideAt(const void *text, size_t index) {
  WCHAR16 c;
  memcpy(&c, static_cast<const char *>(text) + index * sizeof(WCHAR16), sizeof(c));
  return c;
}

// Digits are produced lowest first and sent in reverse; the do-while loops make 0 print one digit.
// The width is a minimum, and the sign counts towards it.
__attribute__((always_inline)) inline void AppendNumber(Staging *out, UINT32 value, char conversion,
                                                        bool zeroPad, int width) {
  char digits[16];
  int n = 0;
  bool negative = false;
  if (conversion == 'd') {
    int32_t s = static_cast<int32_t>(value);
    negative = s < 0;
    // Unsigned subtraction gives 0x80000000 its magnitude 2147483648, which int32_t cannot hold.
    UINT32 magnitude = negative ? 0u - value : value;
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
  } else if (conversion == 'u') {
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
  } else {
    const char *hex = conversion == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
    do {
      digits[n++] = hex[value & 0xF];
      value >>= 4;
    } while (value != 0);
  }
  int length = n + (negative ? 1 : 0);
  if (!zeroPad) {
    for (int i = length; i < width; ++i) out->Put(' ');
  }
  if (negative) out->Put('-');
  // Zeros go after the sign, spaces before it: -42 with width 5 becomes -0042, or two spaces and
  // -42.
  if (zeroPad) {
    for (int i = length; i < width; ++i) out->Put('0');
  }
  while (n > 0) out->Put(digits[--n]);
}
}  // namespace

void FormatDebugLine(const WCHAR16 *format, va_list arguments, DebugLog *log) {
  Staging out;
  out.log = log;
  if (format == nullptr) return;
  for (size_t i = 0; WideAt(format, i) != 0; ++i) {
    WCHAR16 c = WideAt(format, i);
    if (c != u'%') {
      AppendUtf8(&out, c);
      continue;
    }
    ++i;
    bool zeroPad = false;
    int width = 0;
    // In %08X the 0 is the flag and the 8 is the width.
    if (WideAt(format, i) == u'0') {
      zeroPad = true;
      ++i;
    }
    while (WideAt(format, i) >= u'0' && WideAt(format, i) <= u'9')
      width = width * 10 + (WideAt(format, i++) - u'0');
    WCHAR16 conversion = WideAt(format, i);
    switch (conversion) {
      case u'%':
        out.Put('%');
        break;
      case u'S': {
        const char *text = va_arg(arguments, const char *);
        if (text == nullptr) text = "(null)";
        for (size_t k = 0; text[k] != 0; ++k) out.Put(text[k]);
        break;
      }
      case u's': {
        const void *text = va_arg(arguments, const void *);
        if (text == nullptr) {
          out.Put("(null)");
          break;
        }
        for (size_t k = 0; WideAt(text, k) != 0; ++k) AppendUtf8(&out, WideAt(text, k));
        break;
      }
      case u'c':
        AppendUtf8(&out, static_cast<char32_t>(va_arg(arguments, UINT32)));
        break;
      case u'X':
      case u'x':
      case u'd':
      case u'u':
        AppendNumber(&out, va_arg(arguments, UINT32), static_cast<char>(conversion), zeroPad, width);
        break;
      // The format ended inside a conversion. Returning here matters, as the loop's ++i would step
      // past the terminator and read on.
      case 0:
        out.Flush();
        return;
      // An unknown conversion is shown as text, without its flag and width, and takes no argument:
      // %5q prints %q.
      default:
        out.Put('%');
        AppendUtf8(&out, conversion);
        break;
    }
  }
  out.Flush();
}
