// The POST code the fast path leaves just before it starts the recorded image, on port 0x80 and,
// when the platform enables it, as a line of debug text on the trace hub.
#pragma once

#include "firmware_support/uefi/base.h"

inline constexpr UINT16 kPostCodePort = 0x80;
inline constexpr UINT16 kDirectBootPostCode = 0x00FB;
// The debug text is formatted into at most this many bytes (terminator included).
inline constexpr UINTN kPostCodeTextSize = 256;
// Extended CMOS (index 0x72, data 0x73): the byte that enables the debug text when it reads 1.
inline constexpr UINT16 kCmosExtendedIndexPort = 0x72, kCmosExtendedDataPort = 0x73;
inline constexpr UINT8 kCmosDebugOutputIndex = 3;

// The message bytes after the SyS-T header (UINT16 length, then the text and its zero) for Text
// of Length characters into Out (Capacity bytes); the bytes written, 0 when they do not fit.
UINTN EncodeSysTStringPayload(const CHAR8 *Text, UINTN Length, UINT8 *Out, UINTN Capacity);

// Code as a 16-bit write to port 0x80, then "POSTCODE = <%08x>\n" with its low byte to the trace
// hub when CMOS enables debug output and the hub is usable.
void WritePostCode(UINT16 Code);
