// Text and memory routines of the flash agent (it carries its own rather than the run-time's).
#pragma once

#include "flash_agent/agent_types.h"

constexpr UINT32 kNotFound = 0xFFFFFFFF;

// First offset of `pattern` (wide text, matched by the low byte of each character) within the
// first `length` bytes of `window`; kNotFound when absent or when the window is shorter.
UINT32 FindSignature(const UINT8 *window, UINT32 length, const WCHAR16 *pattern);
// FindSignature of two patterns over the same window, in one pass when they begin alike.
void FindSignaturePair(const UINT8 *window, UINT32 length, const WCHAR16 *first, const WCHAR16 *second,
                       UINT32 *firstOffset, UINT32 *secondOffset);

// True when `a` holds exactly the characters of `b` (at most `bLimit` of them) followed by a NUL.
bool TextEquals(const char *a, const char *b, UINT32 bLimit = 0xFFFFFFFF);

UINT32 TextLength(const char *text);
// Copies `text` with its NUL into `destination` of `capacity` bytes (cut to fit, always ended).
void TextCopy(char *destination, UINT32 capacity, const char *text);
// Copies a block of any length; word-wise when both addresses and the length are multiples of 4.
void CopyBlock(void *destination, const void *source, UINT32 length);
void FillBlock(void *destination, UINT8 value, UINT32 length);

// Sets TVEX_message.
void SetUserMessage(const char *text);
