/*
 * Walks a controller's extended capability list through a reader the caller supplies and collects
 * the offsets and protocol dwords of interest. ScanXhciCapabilities follows the links and keeps
 * the walk in bounds, while NoteProtocol sorts protocol entries by USB revision. What was
 * collected before an early end stays in the scan.
 */
#include "boot_manager/platform/usb/xhci_capabilities.h"

#include "firmware_support/memory.h"
#include "firmware_support/uefi/protocols/usb_xhci_record.h"

static_assert(sizeof(XhciCapabilityScan::Usb3x) / sizeof(XhciProtocolCapability) ==
              kXhciProtocolAreaCapacity);

namespace {

inline constexpr UINT32 kAllOnes = 0xFFFFFFFF;
inline constexpr UINT8 kUsbMajor2 = 2, kUsbMajor3 = 3;

BOOLEAN IsUsb3xMinor(UINT8 Minor) {
  return Minor == 0x01 || Minor == 0x10 || Minor == 0x20;
}

// First is the header dword the walk has already read, so only the other two are fetched.
void ReadProtocol(const XhciRegisterReader &Reader, UINT64 Offset, UINT32 First,
                  XhciProtocolCapability *Out) {
  Out->Dwords[0] = First;
  Out->Dwords[1] = Reader.Read32(Reader.Context, Offset + 4);
  Out->Dwords[2] = Reader.Read32(Reader.Context, Offset + 8);
}

// The top byte is the major revision and the one below it the minor: 0x03100802 is major 3, minor
// 0x10, and goes to Usb3x. Other revisions are ignored.
void NoteProtocol(const XhciRegisterReader &Reader, UINT64 Offset, UINT32 First, XhciCapabilityScan *Scan) {
  const UINT8 minor = static_cast<UINT8>(First >> 16);
  const UINT8 major = static_cast<UINT8>(First >> 24);
  if (major == kUsbMajor2) {
    ReadProtocol(Reader, Offset, First, &Scan->Usb2);
    Scan->HasUsb2 = TRUE;
  } else if (major == kUsbMajor3 && minor == 0) {
    ReadProtocol(Reader, Offset, First, &Scan->Usb30);
    Scan->HasUsb30 = TRUE;
  } else if (major == kUsbMajor3 && IsUsb3xMinor(minor) && Scan->Usb3xCount < kXhciProtocolAreaCapacity) {
    ReadProtocol(Reader, Offset, First, &Scan->Usb3x[Scan->Usb3xCount++]);
  }
}

}  // namespace

void ScanXhciCapabilities(const XhciRegisterReader &Reader, UINT32 HccParams1, XhciCapabilityScan *Scan) {
  ZeroBytes(Scan, sizeof *Scan);
  // An upper half of 0x0800 gives byte offset 0x2000; zero means there is no list.
  UINT64 offset = UINT64{HccParams1 >> 16} * 4;
  while (offset != 0 && Scan->Visited < kMaxXhciExtendedCapabilities) {
    // A protocol capability is three dwords; all of it must lie in the window.
    if (offset > kXhciRegisterWindow - 12) return;
    const UINT32 header = Reader.Read32(Reader.Context, offset);
    if (header == kAllOnes) return;
    ++Scan->Visited;
    switch (static_cast<UINT8>(header)) {
      case kXhciCapabilityLegacySupport:
        Scan->LegacySupportOffset = static_cast<UINT32>(offset);
        break;
      case kXhciCapabilitySupportedProtocol:
        NoteProtocol(Reader, offset, header, Scan);
        break;
      case kXhciCapabilityDebug:
        Scan->DebugOffset = static_cast<UINT32>(offset);
        break;
      default:
        break;
    }
    // The link is relative to the current capability and counted in dwords: 0x08 at 0x2000 leads
    // to 0x2020. Offsets only grow, so the walk cannot circle back.
    const UINT64 next = (header >> 8) & 0xFF;
    if (next == 0) return;
    offset += next * 4;
  }
}
