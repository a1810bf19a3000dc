// The printers that turn one device-path node into its text form, and the table that picks
// them by node type and subtype.
#pragma once

#include "firmware_support/print/growing_text.h"
#include "firmware_support/uefi/device_path.h"

// A private copy of one node: Length bytes followed by kNodePadding zero bytes, so that a
// string inside the node always ends inside the copy. Printers may write into the copy.
struct NodeCopy {
  UINT8 *Bytes;
  UINTN Length;

  UINT8 U8(UINTN Offset) const { return Bytes[Offset]; }
  UINT16 U16(UINTN Offset) const { return static_cast<UINT16>(Bytes[Offset] | (Bytes[Offset + 1] << 8)); }
  UINT32 U32(UINTN Offset) const { return U16(Offset) | (static_cast<UINT32>(U16(Offset + 2)) << 16); }
  UINT64 U64(UINTN Offset) const { return U32(Offset) | (static_cast<UINT64>(U32(Offset + 4)) << 32); }
  EFI_GUID Guid(UINTN Offset) const;
  const CHAR8 *Ascii(UINTN Offset) const { return reinterpret_cast<const CHAR8 *>(Bytes + Offset); }
};

inline constexpr UINTN kNodePadding = 4;

using NodePrinter = void (*)(GrowingText *Text, const NodeCopy &Node, BOOLEAN DisplayOnly,
                             BOOLEAN AllowShortcuts);

struct NodePrinterRow {
  UINT8 Type;
  UINT8 SubType;
  // Fewest bytes the printer reads; a shorter node is printed by the generic printer.
  UINT16 MinLength;
  NodePrinter Printer;
};

// The first row matching Type and SubType, or NULL.
const NodePrinterRow *FindNodePrinter(UINT8 Type, UINT8 SubType);

// The printer of nodes that have no row: type name (or type number), subtype, data bytes.
void PrintGenericNode(GrowingText *Text, const NodeCopy &Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts);

// The printer of the end-of-instance node (","), which gets no "/" before it.
void PrintEndInstance(GrowingText *Text, const NodeCopy &Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts);

// Rows of the table, in scan order.
UINTN NodePrinterCount();
const NodePrinterRow *NodePrinterAt(UINTN Index);
