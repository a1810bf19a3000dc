#include "firmware_support/strings.h"

namespace {

// Reads at most kStringLengthCap characters, so an unterminated string stops the walk there.
template <typename Char>
UINTN CappedLength(const Char *String) {
  if (String == NULL) return 0;
  UINTN length = 0;
  while (length < kStringLengthCap && String[length] != 0) ++length;
  return length == kStringLengthCap ? kStringLengthCap + 1 : length;
}

}  // namespace

UINTN WideStrLength(const CHAR16 *String) {
  return CappedLength(String);
}
UINTN NarrowStrLength(const CHAR8 *String) {
  return CappedLength(String);
}
