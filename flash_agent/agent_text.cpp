#include "flash_agent/agent_text.h"

#include "flash_agent/config_block.h"

UINT32 FindSignature(const UINT8 *window, UINT32 length, const WCHAR16 *pattern) {
  UINT32 patternLength = 0;
  while (pattern[patternLength] != 0) ++patternLength;
  if (window == nullptr || patternLength == 0 || length < patternLength) return kNotFound;
  for (UINT32 i = 0; i <= length - patternLength; ++i) {
    UINT32 k = 0;
    while (k < patternLength && window[i + k] == static_cast<UINT8>(pattern[k])) ++k;
    if (k == patternLength) return i;
  }
  return kNotFound;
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
