/*
 * Compares and searches wide strings character by character, case-sensitive, giving up with FALSE
 * once the length cap is passed.
 */
#include "boot_manager/platform/option_order/option_text.h"

#include "firmware_support/strings.h"

BOOLEAN SameText(const CHAR16 *A, const CHAR16 *B) {
  if (A == NULL || B == NULL) return FALSE;
  for (UINTN i = 0; i <= kStringLengthCap; ++i) {
    if (A[i] != B[i]) return FALSE;
    if (A[i] == 0) return TRUE;
  }
  return FALSE;
}

BOOLEAN ContainsText(const CHAR16 *Text, const CHAR16 *Part) {
  if (Text == NULL) return FALSE;
  for (UINTN start = 0; start <= kStringLengthCap && Text[start] != 0; ++start) {
    UINTN i = 0;
    while (Part[i] != 0 && Text[start + i] == Part[i]) ++i;
    // An empty Part is found in any Text that has at least one character, but not in an empty one.
    if (Part[i] == 0) return TRUE;
  }
  return FALSE;
}
