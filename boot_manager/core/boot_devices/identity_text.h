// The identity texts read out of what disks report: bounded readers over the bytes a device
// returned, with no service calls, so that they can be checked on any input.
#pragma once

#include "firmware_support/uefi/base.h"

// Room for a 20-byte serial number field and a terminator.
inline constexpr UINTN kSerialTextSize = 21;

// The ATA/ATAPI IDENTIFY serial number field (bytes 20-39) as stored, terminated. FALSE when
// the data is too short to hold the field.
BOOLEAN AtaSerialText(const UINT8 *Identify, UINTN IdentifySize, CHAR8 (&Serial)[kSerialTextSize]);

// The NVMe Identify Controller serial number (bytes 4-23), terminated, without its trailing
// blanks. FALSE when the data is too short to hold the field.
BOOLEAN NvmeSerialText(const UINT8 *Identify, UINTN IdentifySize, CHAR8 (&Serial)[kSerialTextSize]);

// Removes the blanks at the end of Text; returns the characters left.
UINTN TrimTrailingBlanks(CHAR16 *Text);

// Copies the terminated Source into Buffer, at most BufferChars - 1 characters, terminated;
// returns the characters copied (0 for an empty buffer).
UINTN CopyWideText(const CHAR16 *Source, CHAR16 *Buffer, UINTN BufferChars);

// Widens at most SourceSize bytes of ASCII (stopping at a zero byte) into Buffer, at most
// BufferChars - 1 characters, terminated; returns the characters written.
UINTN WidenAsciiText(const CHAR8 *Source, UINTN SourceSize, CHAR16 *Buffer, UINTN BufferChars);
