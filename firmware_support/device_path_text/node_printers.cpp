/*
 * Turns single device path nodes into text through a static table keyed by node type and subtype.
 * FindNodePrinter yields a row, and its caller must compare the node's length with the row's
 * MinLength before running the printer, because printers read their fixed fields by byte offset
 * without checking the length again. Each printer takes its fields from the padded NodeCopy and
 * appends to the GrowingText it is handed, which is the only state carried from one node to the
 * next. Nodes that have no row, or are too short for it, go to PrintGenericNode.
 */
#include "firmware_support/device_path_text/node_printers.h"

#include "firmware_support/memory.h"
#include "firmware_support/print/format.h"

// Returns the GUID by value, copied bytewise so that the offset need not suit EFI_GUID's
// alignment. Printers keep the result in a local because the %g format takes a pointer to a GUID.
// The 16 bytes must lie inside the copy, which the MinLength of the printer's row ensures.
EFI_GUID NodeCopy::Guid(UINTN Offset) const {
  EFI_GUID guid;
  CopyMem(&guid, Bytes + Offset, sizeof(guid));
  return guid;
}

namespace {

using Text = GrowingText;

// Each byte as "%02x". Long runs (vendor data, generic nodes) are formatted in chunks, as
// the growing text reallocates on nearly every small append.
void Bytes02x(Text *text, const NodeCopy &node, UINTN offset, UINTN count) {
  // The buffer holds two digits for each of 256 bytes plus a terminator. A run of 600 bytes is
  // therefore appended as 256, 256 and 88 bytes, and a count of 0 appends nothing.
  constexpr UINTN kChunk = 256;
  CHAR16 chunk[kChunk * 2 + 1];
  while (count > 0) {
    const UINTN now = count < kChunk ? count : kChunk;
    for (UINTN i = 0; i < now; ++i) {
      const UINT8 byte = node.U8(offset + i);
      // The high nibble comes first, so byte 0x3F gives "3F". Bytes are written in stored order,
      // which makes a little-endian number look reversed here compared with the same bytes read
      // through U32 or U64.
      chunk[2 * i] = static_cast<CHAR16>(u"0123456789ABCDEF"[byte >> 4]);
      chunk[2 * i + 1] = static_cast<CHAR16>(u"0123456789ABCDEF"[byte & 0xF]);
    }
    chunk[2 * now] = 0;
    AppendFormat(text, u"%s", chunk);
    offset += now;
    count -= now;
  }
}

// ---- Hardware ----------------------------------------------------------------------------------

void PrintPci(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  AppendFormat(t, u"Pci(0x%x,0x%x)", n.U8(5), n.U8(4));
}

void PrintPcCard(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  AppendFormat(t, u"PcCard(0x%x)", n.U8(4));
}

void PrintMemoryMapped(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  AppendFormat(t, u"MemoryMapped(0x%x,0x%lx,0x%lx)", n.U32(4), n.U64(8), n.U64(16));
}

void PrintController(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  AppendFormat(t, u"Ctrl(0x%x)", n.U32(4));
}

// The 64-bit address starts at the odd offset 5. That works because U64 assembles its value from
// single bytes and never loads a whole word.
void PrintBmc(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  AppendFormat(t, u"BMC(0x%x,0x%lx)", n.U8(4), n.U64(5));
}

// ---- Vendor nodes ------------------------------------------------------------------------------

constexpr EFI_GUID kPcAnsiGuid =
    FW_GUID(0xE0C14753, 0xF9BE, 0x11D2, 0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D);
constexpr EFI_GUID kVt100Guid =
    FW_GUID(0xDFA66065, 0xB419, 0x11D3, 0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D);
constexpr EFI_GUID kVt100PlusGuid =
    FW_GUID(0x7BAEC70B, 0x57E0, 0x4C76, 0x8E, 0x87, 0x2F, 0x9E, 0x28, 0x08, 0x83, 0x43);
constexpr EFI_GUID kVtUtf8Guid =
    FW_GUID(0xAD15A0D6, 0x8BEC, 0x4ACF, 0xA0, 0x73, 0xD0, 0x1D, 0xE7, 0x7E, 0x2D, 0x88);
constexpr EFI_GUID kUartFlowControlGuid =
    FW_GUID(0x37499A9D, 0x542F, 0x4C89, 0xA0, 0x26, 0x35, 0xDA, 0x14, 0x20, 0x94, 0xE4);
constexpr EFI_GUID kSasGuid =
    FW_GUID(0xD487DDB4, 0x008B, 0x11D9, 0xAF, 0xDC, 0x00, 0x10, 0x83, 0xFF, 0xCA, 0x4D);
constexpr EFI_GUID kDebugPortGuid =
    FW_GUID(0xEBA4E8D2, 0x3858, 0x41EC, 0xA2, 0x81, 0x26, 0x47, 0xBA, 0x96, 0x60, 0xD0);

// The SAS topology byte pair. The long form (inside SAS()) ends with ",", the short form
// (inside SasEx()) does not.
void SasTopology(Text *t, UINT16 info, bool longForm) {
  const CHAR16 *end = longForm ? u"," : u"";
  if ((info & 0x8F) == 0) {
    AppendFormat(t, u"NoTopology,0,0,0%s", end);
    return;
  }
  if ((info & 0x0F) > 2 || (info & 0x80) != 0) {
    AppendFormat(t, u"0x%x,0,0,0%s", info, end);
    return;
  }
  AppendFormat(t, u"%s,%s,%s,", (info & 0x10) ? u"SATA" : u"SAS", (info & 0x20) ? u"External" : u"Internal",
               (info & 0x40) ? u"Expanded" : u"Direct");
  if ((info & 0x0F) == 1) {
    AppendFormat(t, u"0%s", end);
  } else {
    // The high byte holds the count less one, so a stored 1 prints as 0x2.
    AppendFormat(t, u"0x%x%s", (info >> 8) + 1, end);
  }
}

// The shortcut forms of messaging vendor nodes; true when one applied.
bool PrintMessagingShortcut(Text *t, const NodeCopy &n) {
  const EFI_GUID guid = n.Guid(4);
  if (guid == kPcAnsiGuid) {
    AppendFormat(t, u"VenPcAnsi()");
  } else if (guid == kVt100Guid) {
    AppendFormat(t, u"VenVt100()");
  } else if (guid == kVt100PlusGuid) {
    AppendFormat(t, u"VenVt100Plus()");
  } else if (guid == kVtUtf8Guid) {
    AppendFormat(t, u"VenUtf8()");
  } else if (guid == kUartFlowControlGuid && n.Length >= 24) {
    static constexpr const CHAR16 *kFlowControl[] = {u"None", u"Hardware", u"XonXoff"};
    const UINT32 map = n.U32(20) & 3;
    if (map < 3) AppendFormat(t, u"UartFlowCtrl(%s)", kFlowControl[map]);
  } else if (guid == kSasGuid && n.Length >= 44) {
    // The fields are not printed in stored order: the 16-bit value at 42 precedes the topology at
    // 40, and the 32-bit value at 20 comes last. Reading up to byte 43 is what requires the length
    // of 44.
    AppendFormat(t, u"SAS(0x%lx,0x%lx,0x%x,", n.U64(24), n.U64(32), n.U16(42));
    SasTopology(t, n.U16(40), true);
    AppendFormat(t, u"0x%x)", n.U32(20));
  } else if (guid == kDebugPortGuid) {
    AppendFormat(t, u"DebugPort()");
  } else {
    return false;
  }
  return true;
}

// Serves the hardware, messaging and media vendor rows, so the type byte picks the prefix.
// Shortcuts are tried for messaging nodes only, and only when the caller allows them.
void PrintVendor(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN AllowShortcuts) {
  const UINT8 type = n.U8(0);
  if (type == MESSAGING_DEVICE_PATH && AllowShortcuts && PrintMessagingShortcut(t, n)) return;
  const CHAR16 *name = type == HARDWARE_DEVICE_PATH    ? u"Hw"
                       : type == MESSAGING_DEVICE_PATH ? u"Msg"
                       : type == MEDIA_DEVICE_PATH     ? u"Media"
                                                       : u"?";
  const EFI_GUID guid = n.Guid(4);
  AppendFormat(t, u"Ven%s(%g", name, &guid);
  // Vendor data follows the 20 bytes of header and GUID. A node of exactly 20 bytes gets no comma,
  // and the row's MinLength of 20 keeps the subtraction from wrapping.
  if (n.Length != 20) {
    AppendFormat(t, u",");
    Bytes02x(t, n, 20, n.Length - 20);
  }
  AppendFormat(t, u")");
}

// ---- ACPI --------------------------------------------------------------------------------------

constexpr UINT32 kPnpCompressedId = 0x41D0;

// The low half of the id holds the compressed vendor and the high half the product number. An id
// of 0x0A0341D0 with uid 0 gives "PciRoot(0x0)". A PNP product outside the table, such as 0x0103,
// gives "Acpi(PNP0103,0x0)", and an id of any other vendor is printed as a raw number.
void PrintAcpi(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  const UINT32 hid = n.U32(4);
  const UINT32 uid = n.U32(8);
  if ((hid & 0xFFFF) != kPnpCompressedId) {
    AppendFormat(t, u"Acpi(0x%08x,0x%x)", hid, uid);
    return;
  }
  struct Named {
    UINT16 Product;
    const CHAR16 *Format;
  };
  static constexpr Named kNamed[] = {
      {0x0A03, u"PciRoot(0x%x)"},  {0x0A08, u"PcieRoot(0x%x)"}, {0x0604, u"Floppy(0x%x)"},
      {0x0301, u"Keyboard(0x%x)"}, {0x0501, u"Serial(0x%x)"},   {0x0401, u"ParallelPort(0x%x)"},
  };
  const UINT16 product = static_cast<UINT16>(hid >> 16);
  for (const Named &named : kNamed) {
    if (named.Product == product) {
      // The table entry is itself the format string, so each entry needs exactly one conversion
      // for the 32-bit uid.
      AppendFormat(t, named.Format, uid);
      return;
    }
  }
  AppendFormat(t, u"Acpi(PNP%04x,0x%x)", product, uid);
}

// Offset of the string after the one at Offset; never beyond the node's end, where the copy's
// padding reads as an empty string.
UINTN NextAsciiString(const NodeCopy &n, UINTN offset) {
  while (offset < n.Length && n.U8(offset) != 0) ++offset;
  // Skips the terminator when one was found inside the node. An offset already at the end stays
  // there, so calls can be chained even when strings are absent.
  return offset < n.Length ? offset + 1 : n.Length;
}

// Unpacks three letters of five bits each, where 1 stands for A, followed by the product number as
// four hex digits. The id 0x0A0341D0 gives 16, 14 and 16, hence "PNP0A03". That is seven
// characters plus a terminator, which fills the array exactly. An id of 0 gives "@@@0000", so
// callers that want another text for zero must test for it first.
void EisaText(CHAR16 (&out)[8], UINT32 id) {
  FormatToWide(out, sizeof(out), u"%c%c%c%04X", ((id >> 10) & 0x1F) + 0x40, ((id >> 5) & 0x1F) + 0x40,
               (id & 0x1F) + 0x40, id >> 16);
}

// Chooses between three notations: a root bridge name for display only, the AcpiExp form when the
// uid string is the only string present, and the AcpiEx form otherwise. The order of the tests
// matters, since a display-only root bridge returns before the string tests are reached.
void PrintExpandedAcpi(Text *t, const NodeCopy &n, BOOLEAN DisplayOnly, BOOLEAN) {
  const UINT32 hid = n.U32(4);
  const UINT32 uid = n.U32(8);
  const UINT32 cid = n.U32(12);
  const UINTN hidAt = 16;
  // The strings are stored in the order hid, uid, cid, each starting after the previous
  // terminator. A node of only 16 bytes puts all three offsets at its end, where the padding reads
  // as empty strings.
  const UINTN uidAt = NextAsciiString(n, hidAt);
  const UINTN cidAt = NextAsciiString(n, uidAt);
  const CHAR8 *hidStr = n.Ascii(hidAt);
  const CHAR8 *uidStr = n.Ascii(uidAt);
  const CHAR8 *cidStr = n.Ascii(cidAt);
  const UINT32 hidProduct = hid >> 16;
  const UINT32 cidProduct = cid >> 16;

  if (DisplayOnly) {
    const CHAR16 *root = nullptr;
    // The hid takes precedence over the cid. A hid product of 0x0A08 with a cid product of 0x0A03
    // is therefore a PcieRoot, while an unrelated hid with that cid is a PciRoot. Only the product
    // halves are compared, not the vendor letters.
    if (hidProduct == 0x0A03 || (cidProduct == 0x0A03 && hidProduct != 0x0A08)) {
      root = u"PciRoot";
    } else if (hidProduct == 0x0A08 || cidProduct == 0x0A08) {
      root = u"PcieRoot";
    }
    if (root != nullptr) {
      // A zero uid means the string form is shown instead, even if that string is empty.
      if (uid == 0) {
        AppendFormat(t, u"%s(%a)", root, uidStr);
      } else {
        AppendFormat(t, u"%s(0x%x)", root, uid);
      }
      return;
    }
  }

  CHAR16 hidText[8];
  CHAR16 cidText[8];
  EisaText(hidText, hid);
  EisaText(cidText, cid);
  // This form applies in both display modes and leaves out the numeric uid, as the uid string
  // identifies the device. A zero cid is written as 0 rather than as "@@@0000".
  if (hidStr[0] == 0 && cidStr[0] == 0 && uidStr[0] != 0) {
    if (cid == 0) {
      AppendFormat(t, u"AcpiExp(%s,0,%a)", hidText, uidStr);
    } else {
      AppendFormat(t, u"AcpiExp(%s,%s,%a)", hidText, cidText, uidStr);
    }
    return;
  }
  // The display form shows one value for each id: the number when it is nonzero, otherwise the
  // matching string.
  if (DisplayOnly) {
    if (hid == 0) {
      AppendFormat(t, u"AcpiEx(%a,", hidStr);
    } else {
      AppendFormat(t, u"AcpiEx(%s,", hidText);
    }
    if (cid == 0) {
      AppendFormat(t, u"%a,", cidStr);
    } else {
      AppendFormat(t, u"%s,", cidText);
    }
    if (uid == 0) {
      AppendFormat(t, u"%a)", uidStr);
    } else {
      AppendFormat(t, u"0x%x)", uid);
    }
    return;
  }
  // The full form keeps numbers and strings side by side. The strings are printed as hid, cid,
  // uid, which differs from their stored order.
  AppendFormat(t, u"AcpiEx(%s,%s,0x%x,%a,%a,%a)", hidText, cidText, uid, hidStr, cidStr, uidStr);
}

void PrintAcpiAdr(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  AppendFormat(t, u"AcpiAdr(0x%x", n.U32(4));
  // The first address is always present, and further ones fill the rest of the node. A length of
  // 16 gives two more, and leftover bytes that do not make up a full four are ignored.
  const UINTN further = (n.Length - 8) / 4;
  for (UINTN i = 0; i < further; ++i) AppendFormat(t, u",0x%x", n.U32(8 + 4 * i));
  AppendFormat(t, u")");
}

// ---- Messaging ---------------------------------------------------------------------------------

void PrintAtapi(Text *t, const NodeCopy &n, BOOLEAN DisplayOnly, BOOLEAN) {
  if (DisplayOnly) {
    AppendFormat(t, u"Ata(0x%x)", n.U16(6));
    return;
  }
  AppendFormat(t, u"Ata(%s,%s,0x%x)", n.U8(4) == 1 ? u"Secondary" : u"Primary",
               n.U8(5) == 1 ? u"Slave" : u"Master", n.U16(6));
}

void PrintScsi(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  AppendFormat(t, u"Scsi(0x%x,0x%x)", n.U16(4), n.U16(6));
}

void PrintFibre(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  AppendFormat(t, u"Fibre(0x%lx,0x%lx)", n.U64(8), n.U64(16));
}

// Both eight-byte fields are written as bytes in stored order, unlike PrintFibre, which reads them
// as little-endian numbers. Bytes 01 02 therefore start the text with "0102" here but end the
// number with "201" there.
void PrintFibreEx(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  AppendFormat(t, u"FibreEx(0x");
  Bytes02x(t, n, 8, 8);
  AppendFormat(t, u",0x");
  Bytes02x(t, n, 16, 8);
  AppendFormat(t, u")");
}

void PrintSasEx(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  AppendFormat(t, u"SasEx(0x");
  Bytes02x(t, n, 4, 8);
  AppendFormat(t, u",0x");
  Bytes02x(t, n, 12, 8);
  // The 16-bit field at offset 22 is printed ahead of the topology word at 20. The topology is
  // asked for in its short form because the closing parenthesis follows directly.
  AppendFormat(t, u",0x%x,", n.U16(22));
  SasTopology(t, n.U16(20), false);
  AppendFormat(t, u")");
}

// The eight identifier bytes are printed from offset 15 down to 8, so the most significant byte of
// the little-endian value comes first.
void PrintNvme(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  AppendFormat(t, u"NVMe(0x%x,%02x-%02x-%02x-%02x-%02x-%02x-%02x-%02x)", n.U32(4), n.U8(15), n.U8(14),
               n.U8(13), n.U8(12), n.U8(11), n.U8(10), n.U8(9), n.U8(8));
}

void PrintUfs(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  AppendFormat(t, u"UFS(0x%x,0x%x)", n.U8(4), n.U8(5));
}

void PrintSd(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  AppendFormat(t, u"SD(0x%x)", n.U8(4));
}

void PrintEmmc(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  AppendFormat(t, u"eMMC(0x%x)", n.U8(4));
}

void Print1394(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  AppendFormat(t, u"I1394(%016lx)", n.U64(8));
}

void PrintUsb(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  AppendFormat(t, u"USB(0x%x,0x%x)", n.U8(4), n.U8(5));
}

void PrintUsbWwid(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  // The serial number fills the rest of the node; it is terminated here, in the copy, so
  // that a serial without its own terminator stops at the node's end.
  const UINTN serialChars = (n.Length - 10) / 2;
  // The division rounds down, so for a length of 15 two characters are kept and the terminator
  // lands on bytes 14 and 15, overwriting the stray odd byte. The last byte written is at most one
  // past the node's length, which the padding covers.
  n.Bytes[10 + 2 * serialChars] = 0;
  n.Bytes[11 + 2 * serialChars] = 0;
  CHAR16 *serial = reinterpret_cast<CHAR16 *>(n.Bytes + 10);
  AppendFormat(t, u"UsbWwid(0x%x,0x%x,0x%x,\"%s\")", n.U16(6), n.U16(8), n.U16(4), serial);
}

void PrintLogicalUnit(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  AppendFormat(t, u"Unit(0x%x)", n.U8(4));
}

// Tries the class table, then the named subclasses of class 254, then the numeric form. A name
// that already implies the class or subclass leaves that number out: class 8 gives
// "UsbMassStorage" with four values, and class 254 with subclass 1 gives "UsbDeviceFirmwareUpdate"
// with three.
void PrintUsbClass(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  const UINT16 vendor = n.U16(4);
  const UINT16 product = n.U16(6);
  const UINT8 usbClass = n.U8(8);
  const UINT8 subclass = n.U8(9);
  const UINT8 protocol = n.U8(10);
  struct Named {
    UINT8 Class;
    const CHAR16 *Name;
  };
  static constexpr Named kClasses[] = {
      {1, u"UsbAudio"},      {2, u"UsbCDCControl"},  {3, u"UsbHID"},          {6, u"UsbImage"},
      {7, u"UsbPrinter"},    {8, u"UsbMassStorage"}, {9, u"UsbHub"},          {10, u"UsbCDCData"},
      {11, u"UsbSmartCard"}, {14, u"UsbVideo"},      {220, u"UsbDiagnostic"}, {224, u"UsbWireless"},
  };
  for (const Named &named : kClasses) {
    if (named.Class == usbClass) {
      AppendFormat(t, u"%s(0x%x,0x%x,0x%x,0x%x)", named.Name, vendor, product, subclass, protocol);
      return;
    }
  }
  static constexpr const CHAR16 *kApplicationSpecific[] = {u"UsbDeviceFirmwareUpdate", u"UsbIrdaBridge",
                                                           u"UsbTestAndMeasurement"};
  // The range test must come before the lookup, because subclass 0 would index below the array.
  if (usbClass == 254 && subclass >= 1 && subclass <= 3) {
    AppendFormat(t, u"%s(0x%x,0x%x,0x%x)", kApplicationSpecific[subclass - 1], vendor, product, protocol);
    return;
  }
  AppendFormat(t, u"UsbClass(0x%x,0x%x,0x%x,0x%x,0x%x)", vendor, product, usbClass, subclass, protocol);
}

void PrintSata(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  AppendFormat(t, u"Sata(0x%x,0x%x,0x%x)", n.U16(4), n.U16(6), n.U16(8));
}

void PrintI2o(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  AppendFormat(t, u"I2O(0x%x)", n.U32(4));
}

void PrintMac(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  const UINT8 ifType = n.U8(36);
  AppendFormat(t, u"MAC(");
  // The address field is always 32 bytes wide. Interface types 0 and 1 use only the first six of
  // them, and for other types the whole field is printed, as the node does not say how much is in
  // use.
  Bytes02x(t, n, 4, ifType == 0 || ifType == 1 ? 6 : 32);
  AppendFormat(t, u",0x%x)", ifType);
}

void Ipv4Address(Text *t, const NodeCopy &n, UINTN at) {
  AppendFormat(t, u"%d.%d.%d.%d", n.U8(at), n.U8(at + 1), n.U8(at + 2), n.U8(at + 3));
}

// Writes all eight groups in full, without shortening runs of zeros.
void Ipv6Address(Text *t, const NodeCopy &n, UINTN at) {
  AppendFormat(t, u"%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x", n.U8(at),
               n.U8(at + 1), n.U8(at + 2), n.U8(at + 3), n.U8(at + 4), n.U8(at + 5), n.U8(at + 6),
               n.U8(at + 7), n.U8(at + 8), n.U8(at + 9), n.U8(at + 10), n.U8(at + 11), n.U8(at + 12),
               n.U8(at + 13), n.U8(at + 14), n.U8(at + 15));
}

// Uses the assigned IP protocol numbers 6 and 17, and leaves others as hex.
void IpProtocol(Text *t, UINT16 protocol) {
  if (protocol == 6) {
    AppendFormat(t, u"TCP");
  } else if (protocol == 17) {
    AppendFormat(t, u"UDP");
  } else {
    AppendFormat(t, u"0x%x", protocol);
  }
}

// The remote address at offset 8 is printed first and is all that the display form shows. The full
// form adds the protocol, how the address was obtained, and the local address at offset 4. The
// port numbers between the addresses and the protocol are not printed.
void PrintIpv4(Text *t, const NodeCopy &n, BOOLEAN DisplayOnly, BOOLEAN) {
  AppendFormat(t, u"IPv4(");
  Ipv4Address(t, n, 8);
  if (!DisplayOnly) {
    AppendFormat(t, u",");
    IpProtocol(t, n.U16(16));
    AppendFormat(t, u",%s,", n.U8(18) != 0 ? u"Static" : u"DHCP");
    Ipv4Address(t, n, 4);
    // A node of 27 bytes carries two more addresses after the first 19 bytes. The exact match
    // means that any other length is printed without them, so the reads at 19 to 26 stay inside
    // the node.
    if (n.Length == 27) {
      AppendFormat(t, u",");
      Ipv4Address(t, n, 19);
      AppendFormat(t, u",");
      Ipv4Address(t, n, 23);
    }
  }
  AppendFormat(t, u")");
}

// Follows the same order as PrintIpv4, with the remote address at 20 and the local one at 4.
void PrintIpv6(Text *t, const NodeCopy &n, BOOLEAN DisplayOnly, BOOLEAN) {
  AppendFormat(t, u"IPv6(");
  Ipv6Address(t, n, 20);
  if (!DisplayOnly) {
    AppendFormat(t, u",");
    IpProtocol(t, n.U16(40));
    const UINT8 origin = n.U8(42);
    AppendFormat(t, origin == 0   ? u",Static,"
                    : origin == 1 ? u",StatelessAutoConfigure,"
                                  : u",StatefulAutoConfigure,");
    Ipv6Address(t, n, 4);
    // The longer layout adds one prefix-length byte at 43 and a 16-byte address at 44, which makes
    // 60 bytes. Byte 43 is beyond the row's MinLength, so it may be read only under this test.
    if (n.Length == 60) {
      AppendFormat(t, u",0x%x,", n.U8(43));
      Ipv6Address(t, n, 44);
    }
  }
  AppendFormat(t, u")");
}

void PrintInfiniband(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  // The 16-byte port identifier is printed in GUID notation.
  const EFI_GUID gid = n.Guid(8);
  AppendFormat(t, u"Infiniband(0x%x,%g,0x%lx,0x%lx,0x%lx)", n.U32(4), &gid, n.U64(24), n.U64(32), n.U64(40));
}

// Zero in the baud rate or data bits stands for the device's default. For example, 115200 baud, 8
// data bits, parity 1 and stop bits 1 give "Uart(115200,8,N,1)".
void PrintUart(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  const UINT64 baud = n.U64(8);
  if (baud == 0) {
    AppendFormat(t, u"Uart(DEFAULT,");
  } else {
    AppendFormat(t, u"Uart(%ld,", baud);
  }
  const UINT8 dataBits = n.U8(16);
  if (dataBits == 0) {
    AppendFormat(t, u"DEFAULT,");
  } else {
    AppendFormat(t, u"%d,", dataBits);
  }
  static constexpr CHAR16 kParity[] = u"DNEOMS";
  const UINT8 parity = n.U8(17);
  // The parity value indexes the letters directly, and values of 6 and up print x. The bound also
  // keeps the string's own terminator from being picked.
  AppendFormat(t, u"%c,", parity < 6 ? kParity[parity] : u'x');
  static constexpr const CHAR16 *kStopBits[] = {u"D)", u"1)", u"1.5)", u"2)"};
  const UINT8 stopBits = n.U8(18);
  // The closing parenthesis is part of each stop-bits string. These strings are passed as the
  // format, so they must not contain a percent sign.
  AppendFormat(t, stopBits < 4 ? kStopBits[stopBits] : u"x)");
}

// The target name starts at offset 18 and runs to the end of the node, where the padding
// terminates it if the node does not. It is printed first although it is stored last.
void PrintIscsi(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  AppendFormat(t, u"iSCSI(%a,0x%x,0x", n.Ascii(18), n.U16(16));
  Bytes02x(t, n, 8, 8);
  const UINT16 options = n.U16(6);
  AppendFormat(t, u",%s,", (options & 0x0002) ? u"CRC32C" : u"None");
  AppendFormat(t, u"%s,", (options & 0x0008) ? u"CRC32C" : u"None");
  // Bit 0x0800 is tested first, so it decides the text even when 0x1000 is also set. Options of
  // 0x1002 give "CRC32C,None,CHAP_UNI".
  AppendFormat(t, u"%s,", (options & 0x0800) ? u"None" : (options & 0x1000) ? u"CHAP_UNI" : u"CHAP_BI");
  AppendFormat(t, u"%s)", n.U16(4) == 0 ? u"TCP" : u"reserved");
}

void PrintVlan(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  AppendFormat(t, u"Vlan(%d)", n.U16(4));
}

void PrintDns(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  const bool ipv6 = n.U8(4) != 0;
  // Every address occupies a 16-byte slot, and an IPv4 address uses the first four bytes of its
  // slot. A length of 37 holds two addresses, a length of 5 prints "Dns()", and a partial slot at
  // the end is ignored.
  const UINTN count = (n.Length - 5) / 16;
  AppendFormat(t, u"Dns(");
  for (UINTN i = 0; i < count; ++i) {
    if (i != 0) AppendFormat(t, u",");
    if (ipv6) {
      Ipv6Address(t, n, 5 + 16 * i);
    } else {
      Ipv4Address(t, n, 5 + 16 * i);
    }
  }
  AppendFormat(t, u")");
}

void PrintUri(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  // The copy's padding terminates the URI at the node's end.
  AppendFormat(t, u"Uri(%a)", n.Ascii(4));
}

void PrintBluetooth(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  AppendFormat(t, u"Bluetooth(%02x%02x%02x%02x%02x%02x)", n.U8(4), n.U8(5), n.U8(6), n.U8(7), n.U8(8),
               n.U8(9));
}

void PrintWifi(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  // A network name may fill all 32 bytes without a terminator. The extra zeroed character ends the
  // string, which reading in place would not do if the node had more bytes after the name.
  CHAR8 ssid[33] = {};
  CopyMem(ssid, n.Bytes + 4, 32);
  AppendFormat(t, u"Wi-Fi(%a)", ssid);
}

void PrintBluetoothLe(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  AppendFormat(t, u"BluetoothLE(%02x%02x%02x%02x%02x%02x,0x%02x)", n.U8(4), n.U8(5), n.U8(6), n.U8(7),
               n.U8(8), n.U8(9), n.U8(10));
}

// ---- Media -------------------------------------------------------------------------------------

void PrintHardDrive(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  const UINT32 partition = n.U32(4);
  const UINT8 signatureType = n.U8(41);
  if (signatureType == 1) {
    AppendFormat(t, u"HD(%d,%s,0x%08x,", partition, u"MBR", n.U32(24));
  } else if (signatureType == 2) {
    const EFI_GUID signature = n.Guid(24);
    AppendFormat(t, u"HD(%d,%s,%g,", partition, u"GPT", &signature);
  } else {
    AppendFormat(t, u"HD(%d,%d,0,", partition, signatureType);
  }
  AppendFormat(t, u"0x%lx,0x%lx)", n.U64(8), n.U64(16));
}

// The display form drops the start and size and keeps the boot entry number.
void PrintCdrom(Text *t, const NodeCopy &n, BOOLEAN DisplayOnly, BOOLEAN) {
  if (DisplayOnly) {
    AppendFormat(t, u"CDROM(0x%x)", n.U32(4));
  } else {
    AppendFormat(t, u"CDROM(0x%x,0x%lx,0x%lx)", n.U32(4), n.U64(8), n.U64(16));
  }
}

void PrintMediaProtocol(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  const EFI_GUID guid = n.Guid(4);
  AppendFormat(t, u"Media(%g)", &guid);
}

// The name is written bare, without a type prefix or parentheses. A node that is only a header
// reads the padding and adds nothing. Reading the bytes as CHAR16 relies on the copy being
// aligned, as offset 4 then is too.
void PrintFilePath(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  // An odd-length node leaves a partial character before the padding; the padding's zero
  // pairs still end the name inside the copy.
  AppendFormat(t, u"%s", reinterpret_cast<const CHAR16 *>(n.Bytes + 4));
}

void PrintFirmwareVolume(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  const EFI_GUID guid = n.Guid(4);
  AppendFormat(t, u"Fv(%g)", &guid);
}

void PrintFirmwareFile(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  const EFI_GUID guid = n.Guid(4);
  AppendFormat(t, u"FvFile(%g)", &guid);
}

void PrintOffsetRange(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  AppendFormat(t, u"Offset(0x%lx,0x%lx)", n.U64(8), n.U64(16));
}

// Looks up the disk type GUID for a readable name. A listed type leaves the GUID out of the text,
// while an unlisted one appends it after the instance number so that the type is not lost.
void PrintRamDisk(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  struct Named {
    EFI_GUID Type;
    const CHAR16 *Name;
  };
  static constexpr Named kDisks[] = {
      {FW_GUID(0x77AB535A, 0x45FC, 0x624B, 0x55, 0x60, 0xF7, 0xB2, 0x81, 0xD1, 0xF9, 0x6E), u"VirtualDisk"},
      {FW_GUID(0x3D5ABD30, 0x4175, 0x87CE, 0x6D, 0x64, 0xD2, 0xAD, 0xE5, 0x23, 0xC4, 0xBB), u"VirtualCD"},
      {FW_GUID(0x5CEA02C9, 0x4D07, 0x69D3, 0x26, 0x9F, 0x44, 0x96, 0xFB, 0xE0, 0x96, 0xF9),
       u"PersistentVirtualDisk"},
      {FW_GUID(0x08018188, 0x42CD, 0xBB48, 0x10, 0x0F, 0x53, 0x87, 0xD5, 0x3D, 0xED, 0x3D),
       u"PersistentVirtualCD"},
  };
  const EFI_GUID type = n.Guid(20);
  for (const Named &named : kDisks) {
    if (named.Type == type) {
      AppendFormat(t, u"%s(0x%lx,0x%lx,%d)", named.Name, n.U64(4), n.U64(12), n.U16(36));
      return;
    }
  }
  AppendFormat(t, u"RamDisk(0x%lx,0x%lx,%d,%g)", n.U64(4), n.U64(12), n.U16(36), &type);
}

// ---- BBS and end -------------------------------------------------------------------------------

void PrintBbs(Text *t, const NodeCopy &n, BOOLEAN DisplayOnly, BOOLEAN) {
  static constexpr const CHAR16 *kDeviceTypes[] = {u"Floppy", u"HD", u"CDROM", u"PCMCIA", u"USB", u"Network"};
  const UINT16 deviceType = n.U16(4);
  if (deviceType >= 1 && deviceType <= 6) {
    AppendFormat(t, u"BBS(%s,%a", kDeviceTypes[deviceType - 1], n.Ascii(8));
  } else {
    AppendFormat(t, u"BBS(0x%x,%a", deviceType, n.Ascii(8));
  }
  if (DisplayOnly) {
    AppendFormat(t, u")");
  } else {
    AppendFormat(t, u",0x%x)", n.U16(6));
  }
}

// Each MinLength covers the highest fixed offset its printer reads: PrintPci reads byte 5, so its
// row says 6. A printer that starts reading a further fixed field needs its MinLength raised with
// it. The minimum also keeps subtractions such as Length - 10 in PrintUsbWwid from wrapping.
// Strings and optional tails are not counted, since the padding or a test in the printer covers
// them.
constexpr NodePrinterRow kPrinters[] = {
    {HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, PrintPci},
    {HARDWARE_DEVICE_PATH, HW_PCCARD_DP, 5, PrintPcCard},
    {HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, 24, PrintMemoryMapped},
    {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 20, PrintVendor},
    {HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, 8, PrintController},
    {HARDWARE_DEVICE_PATH, HW_BMC_DP, 13, PrintBmc},
    {ACPI_DEVICE_PATH, ACPI_DP, 12, PrintAcpi},
    {ACPI_DEVICE_PATH, ACPI_EXTENDED_DP, 16, PrintExpandedAcpi},
    {ACPI_DEVICE_PATH, ACPI_ADR_DP, 8, PrintAcpiAdr},
    {MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, 8, PrintAtapi},
    {MESSAGING_DEVICE_PATH, MSG_SCSI_DP, 8, PrintScsi},
    {MESSAGING_DEVICE_PATH, MSG_FIBRECHANNEL_DP, 24, PrintFibre},
    {MESSAGING_DEVICE_PATH, MSG_FIBRECHANNELEX_DP, 24, PrintFibreEx},
    {MESSAGING_DEVICE_PATH, MSG_SASEX_DP, 24, PrintSasEx},
    {MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, 16, PrintNvme},
    {MESSAGING_DEVICE_PATH, MSG_UFS_DP, 6, PrintUfs},
    {MESSAGING_DEVICE_PATH, MSG_SD_DP, 5, PrintSd},
    {MESSAGING_DEVICE_PATH, MSG_EMMC_DP, 5, PrintEmmc},
    {MESSAGING_DEVICE_PATH, MSG_1394_DP, 16, Print1394},
    {MESSAGING_DEVICE_PATH, MSG_USB_DP, 6, PrintUsb},
    {MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP, 10, PrintUsbWwid},
    {MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP, 5, PrintLogicalUnit},
    {MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, 11, PrintUsbClass},
    {MESSAGING_DEVICE_PATH, MSG_SATA_DP, 10, PrintSata},
    {MESSAGING_DEVICE_PATH, MSG_I2O_DP, 8, PrintI2o},
    {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, 37, PrintMac},
    {MESSAGING_DEVICE_PATH, MSG_IPv4_DP, 19, PrintIpv4},
    {MESSAGING_DEVICE_PATH, MSG_IPv6_DP, 43, PrintIpv6},
    {MESSAGING_DEVICE_PATH, MSG_INFINIBAND_DP, 48, PrintInfiniband},
    {MESSAGING_DEVICE_PATH, MSG_UART_DP, 19, PrintUart},
    {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, 20, PrintVendor},
    {MESSAGING_DEVICE_PATH, MSG_ISCSI_DP, 18, PrintIscsi},
    {MESSAGING_DEVICE_PATH, MSG_VLAN_DP, 6, PrintVlan},
    {MESSAGING_DEVICE_PATH, MSG_DNS_DP, 5, PrintDns},
    {MESSAGING_DEVICE_PATH, MSG_URI_DP, 4, PrintUri},
    {MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_DP, 10, PrintBluetooth},
    {MESSAGING_DEVICE_PATH, MSG_WIFI_DP, 36, PrintWifi},
    {MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_LE_DP, 11, PrintBluetoothLe},
    {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, 42, PrintHardDrive},
    {MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, 24, PrintCdrom},
    {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, 20, PrintVendor},
    {MEDIA_DEVICE_PATH, MEDIA_PROTOCOL_DP, 20, PrintMediaProtocol},
    {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 4, PrintFilePath},
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, 20, PrintFirmwareVolume},
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, 20, PrintFirmwareFile},
    {MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, 24, PrintOffsetRange},
    {MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, 38, PrintRamDisk},
    {BBS_DEVICE_PATH, BBS_BBS_DP, 8, PrintBbs},
    {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, 4, PrintEndInstance},
};
// Adding or removing a row stops the build until this count is changed as well.
static_assert(sizeof(kPrinters) / sizeof(kPrinters[0]) == 49);

}  // namespace

// Has external linkage because DevicePathToText compares a chosen printer with this function to
// leave out the slash.
void PrintEndInstance(Text *t, const NodeCopy &, BOOLEAN, BOOLEAN) {
  AppendFormat(t, u",");
}

// Needs only the four header bytes. Types 1 to 5 index the name list, and other types print their
// number. A node of type 3, subtype 99 and data bytes AB CD gives "Msg(99,ABCD)", while a bare
// header gives "Msg(99)".
void PrintGenericNode(Text *t, const NodeCopy &n, BOOLEAN, BOOLEAN) {
  static constexpr const CHAR16 *kTypeNames[] = {u"HardwarePath", u"AcpiPath", u"Msg", u"MediaPath",
                                                 u"BbsPath"};
  const UINT8 type = n.U8(0);
  if (type >= 1 && type <= 5) {
    AppendFormat(t, u"%s(%d", kTypeNames[type - 1], n.U8(1));
  } else {
    AppendFormat(t, u"Path(%d,%d", type, n.U8(1));
  }
  if (n.Length > 4) {
    AppendFormat(t, u",");
    Bytes02x(t, n, 4, n.Length - 4);
  }
  AppendFormat(t, u")");
}

// Scans linearly and returns a pointer into the static table, which the caller must not free. It
// does not look at the node's length, so a match alone does not mean the printer may run.
const NodePrinterRow *FindNodePrinter(UINT8 Type, UINT8 SubType) {
  for (const NodePrinterRow &row : kPrinters) {
    if (row.Type == Type && row.SubType == SubType) return &row;
  }
  return NULL;
}

UINTN NodePrinterCount() {
  return sizeof(kPrinters) / sizeof(kPrinters[0]);
}

// An index at or past the count gives NULL, so a caller can also step through the rows until it
// gets NULL.
const NodePrinterRow *NodePrinterAt(UINTN Index) {
  return Index < NodePrinterCount() ? &kPrinters[Index] : NULL;
}
