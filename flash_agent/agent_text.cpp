#include "flash_agent/agent_text.h"

#include "flash_agent/config_block.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
// The window is scanned a machine word at a time for the pattern's first byte; only the positions
// holding it are compared further. Words are read at aligned addresses and never past the last
// candidate position, so no byte beyond the window is touched.
typedef uintptr_t __attribute__((may_alias)) ScanWord;
constexpr ScanWord kEveryByte = ~static_cast<ScanWord>(0) / 0xFF;  // 0x0101...01
constexpr ScanWord kHighBits = kEveryByte * 0x80;
constexpr UINT32 kWordBytes = sizeof(ScanWord);
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the lowest zero byte is the first in memory");

// High bit of each zero byte of `w`; bits above the lowest zero byte may be set in error, so
// every position found is checked again.
inline ScanWord ZeroBytes(ScanWord w) {
  return (w - kEveryByte) & ~w & kHighBits;
}

inline UINT32 LowestByte(ScanWord mask) {
  if constexpr (sizeof(ScanWord) == 8)
    return static_cast<UINT32>(__builtin_ctzll(static_cast<UINT64>(mask))) / 8;
  else
    return static_cast<UINT32>(__builtin_ctz(static_cast<UINT32>(mask))) / 8;
}

UINT32 PatternLength(const WCHAR16 *pattern) {
  UINT32 length = 0;
  while (pattern[length] != 0) ++length;
  return length;
}

// True when the window's bytes at `at` equal the pattern's characters after the first.
inline bool RestMatches(const UINT8 *at, const WCHAR16 *pattern, UINT32 patternLength) {
  for (UINT32 k = 1; k < patternLength; ++k) {
    if (at[k] != static_cast<UINT8>(pattern[k])) return false;
  }
  return true;
}

#if defined(__SSE2__)
// 16 positions from `p`: bit k set when p[k] is `first` and, with `pairs`, p[k + 1] is `second`.
inline UINT32 Candidates16(const UINT8 *p, __m128i first, __m128i second, bool pairs) {
  __m128i hits = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), first);
  if (pairs)
    hits = _mm_and_si128(hits,
                         _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1)), second));
  return static_cast<UINT32>(_mm_movemask_epi8(hits));
}
#endif

// Calls visit(i) for each i < `end`, in increasing order, where window[i] is `first` (and, when
// `second` is 0 to 255, window[i + 1] is `second`: only when i + 1 < length for every i < end),
// until a call returns true; returns that i, or kNotFound. Positions are passed over only when
// they hold neither; visit checks the rest of its pattern.
template <typename Visit>
UINT32 ScanForByte(const UINT8 *window, UINT32 end, UINT8 first, int second, Visit visit) {
  UINT32 i = 0;
#if defined(__SSE2__)
  // 16 bytes at a time; with a second byte, a candidate in random data is one in 65536.
  const bool pairs = second >= 0;
  const __m128i firstBytes = _mm_set1_epi8(static_cast<char>(first));
  const __m128i secondBytes = _mm_set1_epi8(static_cast<char>(pairs ? second : 0));
  auto visitBits = [&](UINT32 at, UINT64 bits) -> UINT32 {
    for (; bits != 0; bits &= bits - 1) {
      UINT32 candidate = at + static_cast<UINT32>(__builtin_ctzll(bits));
      if (visit(candidate)) return candidate;
    }
    return kNotFound;
  };
  // The loads of p + 1 read up to byte i + 16, below `end` + 1 and so inside the window.
  for (; end - i >= 64; i += 64) {
    const UINT8 *p = window + i;
    UINT64 bits = Candidates16(p, firstBytes, secondBytes, pairs) |
                  static_cast<UINT64>(Candidates16(p + 16, firstBytes, secondBytes, pairs)) << 16 |
                  static_cast<UINT64>(Candidates16(p + 32, firstBytes, secondBytes, pairs)) << 32 |
                  static_cast<UINT64>(Candidates16(p + 48, firstBytes, secondBytes, pairs)) << 48;
    if (bits == 0) continue;
    UINT32 found = visitBits(i, bits);
    if (found != kNotFound) return found;
  }
  for (; end - i >= 16; i += 16) {
    UINT32 found = visitBits(i, Candidates16(window + i, firstBytes, secondBytes, pairs));
    if (found != kNotFound) return found;
  }
#else
  (void)second;
#endif
  while (i < end && (reinterpret_cast<uintptr_t>(window + i) % kWordBytes) != 0) {
    if (window[i] == first && visit(i)) return i;
    ++i;
  }
  const ScanWord spread = kEveryByte * first;
  auto visitWord = [&](UINT32 at, ScanWord mask) -> UINT32 {
    while (mask != 0) {
      UINT32 candidate = at + LowestByte(mask);
      if (window[candidate] == first && visit(candidate)) return candidate;
      mask &= mask - 1;
    }
    return kNotFound;
  };
  for (; end - i >= 4 * kWordBytes; i += 4 * kWordBytes) {
    const ScanWord *words = reinterpret_cast<const ScanWord *>(window + i);
    ScanWord m0 = ZeroBytes(words[0] ^ spread), m1 = ZeroBytes(words[1] ^ spread);
    ScanWord m2 = ZeroBytes(words[2] ^ spread), m3 = ZeroBytes(words[3] ^ spread);
    if ((m0 | m1 | m2 | m3) == 0) continue;
    const ScanWord masks[4] = {m0, m1, m2, m3};
    for (UINT32 w = 0; w < 4; ++w) {
      UINT32 found = visitWord(i + w * kWordBytes, masks[w]);
      if (found != kNotFound) return found;
    }
  }
  for (; end - i >= kWordBytes; i += kWordBytes) {
    ScanWord mask = ZeroBytes(*reinterpret_cast<const ScanWord *>(window + i) ^ spread);
    UINT32 found = visitWord(i, mask);
    if (found != kNotFound) return found;
  }
  for (; i < end; ++i) {
    if (window[i] == first && visit(i)) return i;
  }
  return kNotFound;
}
}  // namespace

UINT32 FindSignature(const UINT8 *window, UINT32 length, const WCHAR16 *pattern) {
  UINT32 patternLength = PatternLength(pattern);
  if (window == nullptr || patternLength == 0 || length < patternLength) return kNotFound;
  int second = patternLength >= 2 ? static_cast<UINT8>(pattern[1]) : -1;
  return ScanForByte(window, length - patternLength + 1, static_cast<UINT8>(pattern[0]), second,
                     [&](UINT32 i) { return RestMatches(window + i, pattern, patternLength); });
}

void FindSignaturePair(const UINT8 *window, UINT32 length, const WCHAR16 *first, const WCHAR16 *second,
                       UINT32 *firstOffset, UINT32 *secondOffset) {
  UINT32 firstLength = PatternLength(first), secondLength = PatternLength(second);
  bool sharedStart =
      firstLength != 0 && secondLength != 0 && static_cast<UINT8>(first[0]) == static_cast<UINT8>(second[0]);
  if (window == nullptr || !sharedStart || length < firstLength || length < secondLength) {
    *firstOffset = FindSignature(window, length, first);
    *secondOffset = FindSignature(window, length, second);
    return;
  }
  // One pass: each candidate position is tried against the patterns not yet found, within the
  // positions where that pattern still fits.
  UINT32 firstEnd = length - firstLength + 1, secondEnd = length - secondLength + 1;
  UINT32 a = kNotFound, b = kNotFound;
  int secondByte =
      firstLength >= 2 && secondLength >= 2 && static_cast<UINT8>(first[1]) == static_cast<UINT8>(second[1])
          ? static_cast<UINT8>(first[1])
          : -1;
  ScanForByte(window, firstEnd > secondEnd ? firstEnd : secondEnd, static_cast<UINT8>(first[0]), secondByte,
              [&](UINT32 i) {
                if (a == kNotFound && i < firstEnd && RestMatches(window + i, first, firstLength)) a = i;
                if (b == kNotFound && i < secondEnd && RestMatches(window + i, second, secondLength)) b = i;
                return a != kNotFound && b != kNotFound;
              });
  *firstOffset = a;
  *secondOffset = b;
}

bool TextEquals(const char *a, const char *b, UINT32 bLimit) {
  UINT32 i = 0;
  while (i < bLimit && b[i] != 0) {
    if (a[i] != b[i]) return false;
    ++i;
  }
  return a[i] == 0;
}

UINT32 TextLength(const char *text) {
  UINT32 length = 0;
  while (text[length] != 0) ++length;
  return length;
}

void TextCopy(char *destination, UINT32 capacity, const char *text) {
  if (capacity == 0) return;
  UINT32 i = 0;
  for (; i + 1 < capacity && text[i] != 0; ++i) destination[i] = text[i];
  destination[i] = 0;
}

void CopyBlock(void *destination, const void *source, UINT32 length) {
  uintptr_t d = reinterpret_cast<uintptr_t>(destination);
  uintptr_t s = reinterpret_cast<uintptr_t>(source);
  if (((d | s | length) & 3) == 0) {
    UINT32 *dw = static_cast<UINT32 *>(destination);
    const UINT32 *sw = static_cast<const UINT32 *>(source);
    for (UINT32 i = 0; i < length / 4; ++i) dw[i] = sw[i];
    return;
  }
  UINT8 *db = static_cast<UINT8 *>(destination);
  const UINT8 *sb = static_cast<const UINT8 *>(source);
  for (UINT32 i = 0; i < length; ++i) db[i] = sb[i];
}

void FillBlock(void *destination, UINT8 value, UINT32 length) {
  volatile UINT8 *d = static_cast<volatile UINT8 *>(destination);
  for (UINT32 i = 0; i < length; ++i) d[i] = value;
}

void SetUserMessage(const char *text) {
  TextCopy(TVEX_message, sizeof(TVEX_message), text);
}
