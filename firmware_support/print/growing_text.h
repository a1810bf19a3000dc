// A wide string that grows as text is appended to it, in pool memory.
#pragma once

#include "firmware_support/uefi/base.h"

// Starts all zero (empty). Count is in characters without the terminator, Capacity in bytes.
// OutOfMemory turns TRUE when a reallocation failed: Str is then freed and NULL, and every
// later append does nothing, so a caller that appends many pieces checks once at the end.
struct GrowingText {
  CHAR16 *Str;
  UINTN Count;
  UINTN Capacity;
  BOOLEAN OutOfMemory;
};

// Appends the formatted text (wide format) and returns Str. Counts the characters n first;
// when (Count + n) * 2 + 2 exceeds Capacity, Capacity becomes the larger of (Count + 2 + 2n) * 2
// bytes and twice the old Capacity, and Str is reallocated with its contents kept: appending
// costs time linear in the final length. Returns NULL once memory has run out.
CHAR16 *AppendFormat(GrowingText *Text, const CHAR16 *Format, ...);

// Frees Str and empties the text.
void ReleaseGrowingText(GrowingText *Text);
