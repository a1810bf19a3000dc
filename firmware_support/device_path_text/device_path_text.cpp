/*
 * Walks a device path and joins the text of its nodes into one pool string. Each node's type,
 * subtype and length pick a printer, which gets a padded copy of the node and appends to the
 * growing text that all nodes of the walk share.
 */
#include "firmware_support/device_path_text/device_path_text.h"

#include "firmware_support/device_path_text/node_printers.h"
#include "firmware_support/memory.h"
#include "firmware_support/pool.h"

namespace {

constexpr UINTN kNodeHeaderLength = sizeof(EFI_DEVICE_PATH_PROTOCOL);

NodePrinter PickPrinter(const EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Length) {
  const NodePrinterRow *row = FindNodePrinter(Node->Type, Node->SubType);
  if (row == NULL || Length < row->MinLength) return PrintGenericNode;
  return row->Printer;
}

}  // namespace

CHAR16 *DevicePathToText(const EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  if (Path == NULL) return NULL;
  GrowingText text = {};
  for (const EFI_DEVICE_PATH_PROTOCOL *node = Path; !IsDevicePathEnd(node); node = NextDevicePathNode(node)) {
    const UINTN length = DevicePathNodeLength(node);
    if (length < kNodeHeaderLength) break;
    const NodePrinter printer = PickPrinter(node, length);
    // No slash goes before the first node, before an end-of-instance node, or after text ending in
    // a comma, so two instances read A/B,C/D.
    if (text.Count > 0 && printer != PrintEndInstance && text.Str[text.Count - 1] != u',') {
      AppendFormat(&text, u"/");
    }
    // Printers read a private copy: aligned, and padded with zeros so strings end inside it.
    UINT8 *copy = static_cast<UINT8 *>(PoolAlloc(length + kNodePadding));
    if (copy == NULL) {
      ReleaseGrowingText(&text);
      return NULL;
    }
    CopyMem(copy, node, length);
    ZeroBytes(copy + length, kNodePadding);
    printer(&text, NodeCopy{copy, length}, DisplayOnly, AllowShortcuts);
    PoolFree(copy);
    if (text.OutOfMemory) return NULL;
  }
  // No printer stored any text, so a zeroed single character serves as the empty string.
  if (text.Str == NULL) return static_cast<CHAR16 *>(PoolAllocZeroed(sizeof(CHAR16)));
  return text.Str;
}
