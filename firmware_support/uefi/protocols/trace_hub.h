// The platform trace hub's debug window and the MIPI SyS-T string messages written through it.
// The boot manager writes them; the simulator's trace hub reads the same layout back, so both
// take it from here.
//
// A message is a 32-bit SyS-T header (type STRING, subtype GENERIC, severity INFO, the length
// field present), a UINT16 payload length and the payload: the text and its terminating zero.
// It goes to one channel of the window: the header as a time-stamped marked 32-bit write (which
// opens the message), the rest in 32-bit data writes with a tail of 8-bit ones, and a flag write
// that closes it.
#pragma once

#include "firmware_support/uefi/base.h"

inline constexpr UINTN kTraceHubBase = 0xFE100000;
// The register whose byte tells whether the hub is usable: not 0xFF, bit 0 set, bits 1-2 read
// 2 or 3 (the hub is enabled and routed to a debug destination).
inline constexpr UINTN kTraceHubStatusOffset = 0xE8;
// The channel the boot manager writes on, and its write ports.
inline constexpr UINTN kTraceHubChannelOffset = 0x80000;
inline constexpr UINTN kTraceHubD8Port = 0x00;
inline constexpr UINTN kTraceHubD32Port = 0x10;
inline constexpr UINTN kTraceHubD32MarkedTimestampPort = 0x18;
inline constexpr UINTN kTraceHubFlagPort = 0x30;

inline constexpr UINT32 kSysTTypeString = 2;
inline constexpr UINT32 kSysTSeverityInfo = 4;
inline constexpr UINT32 kSysTSubtypeStringGeneric = 1;
inline constexpr UINT32 kSysTLengthPresent = 1u << 9;
inline constexpr UINT32 kSysTStringHeader =
    kSysTTypeString | (kSysTSeverityInfo << 4) | kSysTLengthPresent | (kSysTSubtypeStringGeneric << 24);

// TRUE when the status byte says the hub takes messages.
constexpr BOOLEAN TraceHubIsUsable(UINT8 StatusByte) {
  if (StatusByte == 0xFF || (StatusByte & 1) == 0) return FALSE;
  const UINT8 routing = static_cast<UINT8>((StatusByte >> 1) & 3);
  return routing == 2 || routing == 3;
}
