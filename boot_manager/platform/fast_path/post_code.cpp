/*
 * Sends a POST code to its I/O port first, whatever the debug settings, and then offers its low
 * byte as a line of text to the trace hub. The text goes out only when an extended CMOS byte reads
 * 1 and the hub's status passes the usability test. The message is encoded in a stack buffer and
 * written as a header, data and a closing flag, in that order.
 */
#include "boot_manager/platform/fast_path/post_code.h"

#include "firmware_support/cpu_access.h"
#include "firmware_support/memory.h"
#include "firmware_support/print/format.h"
#include "firmware_support/uefi/protocols/trace_hub.h"

namespace {

UINT8 ReadExtendedCmos(UINT8 Index) {
  // The index port selects what the data port returns, so an interrupt handler that chose another
  // index between the two accesses would change the byte read here.
  const BOOLEAN wereEnabled = SaveAndDisableInterrupts();
  IoWrite8(kCmosExtendedIndexPort, Index);
  const UINT8 value = IoRead8(kCmosExtendedDataPort);
  RestoreInterrupts(wereEnabled);
  return value;
}

void WriteTraceHubString(const CHAR8 *Text, UINTN Length) {
  UINT8 bytes[2 + kPostCodeTextSize];
  const UINTN size = EncodeSysTStringPayload(Text, Length, bytes, sizeof bytes);
  if (size == 0) return;
  const UINTN channel = kTraceHubBase + kTraceHubChannelOffset;
  MmioWrite32(channel + kTraceHubD32MarkedTimestampPort, kSysTStringHeader);
  UINTN offset = 0;
  // A payload of 10 bytes goes out as two 32-bit words and then two single bytes.
  for (; offset + 4 <= size; offset += 4)
    MmioWrite32(channel + kTraceHubD32Port, ReadUnaligned32(bytes + offset));
  for (; offset < size; ++offset) MmioWrite8(channel + kTraceHubD8Port, bytes[offset]);
  MmioWrite8(channel + kTraceHubFlagPort, 0);
}

}  // namespace

UINTN EncodeSysTStringPayload(const CHAR8 *Text, UINTN Length, UINT8 *Out, UINTN Capacity) {
  const UINTN payload = Length + 1;
  // Testing Capacity < 2 first keeps Capacity - 2 from wrapping. A Length of 5 gives a payload of
  // 6 and needs a Capacity of 8.
  if (payload > 0xFFFF || Capacity < 2 || payload > Capacity - 2) return 0;
  Out[0] = static_cast<UINT8>(payload);
  Out[1] = static_cast<UINT8>(payload >> 8);
  CopyMem(Out + 2, Text, Length);
  Out[2 + Length] = 0;
  return 2 + payload;
}

void WritePostCode(UINT16 Code) {
  IoWrite16(kPostCodePort, Code);
  CHAR8 text[kPostCodeTextSize];
  const UINTN length = FormatToNarrow(text, sizeof text, 0, "POSTCODE = <%08x>\n", Code & 0xFF);
  if (ReadExtendedCmos(kCmosDebugOutputIndex) != 1) return;
  if (!TraceHubIsUsable(MmioRead8(kTraceHubBase + kTraceHubStatusOffset))) return;
  WriteTraceHubString(text, length);
}
