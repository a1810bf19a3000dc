/*
 * Turns raw identify data and strings of different widths into zero-terminated texts for names.
 * The serial readers share CopyField, which refuses data too short for the field; the wide-text
 * helpers cut to the buffer and return the length without the terminator.
 */
#include "boot_manager/core/boot_devices/identity_text.h"

#include "firmware_support/memory.h"
#include "firmware_support/uefi/protocols/disk_info.h"
#include "firmware_support/uefi/protocols/nvme_pass_thru.h"

namespace {

BOOLEAN CopyField(const UINT8 *Data, UINTN DataSize, UINTN Offset, CHAR8 (&Text)[kSerialTextSize]) {
  static_assert(kAtaIdentifySerialSize + 1 == kSerialTextSize &&
                kNvmeIdentifySerialSize + 1 == kSerialTextSize);
  // Cleared before the size check, so a refused field still leaves a valid empty text.
  Text[0] = '\0';
  if (Data == NULL || DataSize < Offset + kSerialTextSize - 1) return FALSE;
  CopyMem(Text, Data + Offset, kSerialTextSize - 1);
  Text[kSerialTextSize - 1] = '\0';
  return TRUE;
}

}  // namespace

BOOLEAN AtaSerialText(const UINT8 *Identify, UINTN IdentifySize, CHAR8 (&Serial)[kSerialTextSize]) {
  return CopyField(Identify, IdentifySize, kAtaIdentifySerialOffset, Serial);
}

BOOLEAN NvmeSerialText(const UINT8 *Identify, UINTN IdentifySize, CHAR8 (&Serial)[kSerialTextSize]) {
  if (!CopyField(Identify, IdentifySize, kNvmeIdentifySerialOffset, Serial)) return FALSE;
  // NVMe pads the serial with blanks at the end; those go, while leading and inner ones stay.
  UINTN length = 0;
  while (length < kSerialTextSize - 1 && Serial[length] != '\0') ++length;
  while (length > 0 && Serial[length - 1] == ' ') Serial[--length] = '\0';
  return TRUE;
}

// Text must be zero-terminated and writable: "HDD  " becomes "HDD" and gives 3.
UINTN TrimTrailingBlanks(CHAR16 *Text) {
  UINTN length = 0;
  while (Text[length] != 0) ++length;
  while (length > 0 && Text[length - 1] == u' ') Text[--length] = 0;
  return length;
}

UINTN CopyWideText(const CHAR16 *Source, CHAR16 *Buffer, UINTN BufferChars) {
  if (BufferChars == 0) return 0;
  UINTN length = 0;
  // A NULL Source gives an empty text; "ABCDE" into 4 characters gives "ABC" and 3.
  while (Source != NULL && length + 1 < BufferChars && Source[length] != 0) {
    Buffer[length] = Source[length];
    ++length;
  }
  Buffer[length] = 0;
  return length;
}

UINTN WidenAsciiText(const CHAR8 *Source, UINTN SourceSize, CHAR16 *Buffer, UINTN BufferChars) {
  if (BufferChars == 0) return 0;
  UINTN length = 0;
  while (length < SourceSize && length + 1 < BufferChars && Source[length] != '\0') {
    // Going through UINT8 keeps a byte such as 0xE9 at 0x00E9 where CHAR8 is signed, instead of
    // extending its sign to 0xFFE9.
    Buffer[length] = static_cast<UINT8>(Source[length]);
    ++length;
  }
  Buffer[length] = 0;
  return length;
}
