/*
 * Applies two separate rules that hide HTTP boot options. One matches exact descriptions and
 * replaces the attributes; the other looks for a word in the description plus a URI or Wi-Fi node
 * and only adds the hidden flag.
 */
#include "boot_manager/platform/option_order/network_option_hiding.h"

#include "boot_manager/platform/option_order/option_path_nodes.h"
#include "boot_manager/platform/option_order/option_text.h"

namespace {

BOOLEAN IsKnownHttpDescription(const CHAR16 *Description) {
  for (const CHAR16 *known : kHiddenHttpDescriptions)
    if (SameText(Description, known)) return TRUE;
  return FALSE;
}

BOOLEAN StartsWithAcpiNode(const BootOptionNode *Node) {
  PathNodeWalk walk(Node->FilePathList, Node->FilePathListSize);
  const EFI_DEVICE_PATH_PROTOCOL *first = walk.Next();
  // An empty path yields no first node and counts as not starting with ACPI.
  return first != NULL && IsNodeOf(first, ACPI_DEVICE_PATH, ACPI_DP);
}

BOOLEAN HasUriOrWifiNode(const BootOptionNode *Node) {
  PathNodeWalk walk(Node->FilePathList, Node->FilePathListSize);
  while (const EFI_DEVICE_PATH_PROTOCOL *node = walk.Next())
    if (IsNodeOf(node, MESSAGING_DEVICE_PATH, MSG_URI_DP) ||
        IsNodeOf(node, MESSAGING_DEVICE_PATH, MSG_WIFI_DP))
      return TRUE;
  return FALSE;
}

}  // namespace

void HideKnownHttpOption(BootOptionNode *Node) {
  if (IsLegacyOption(Node)) return;
  if (Node->DeviceHandle == NULL && Node->BbsEntry == NULL) return;
  if (!StartsWithAcpiNode(Node) || !IsKnownHttpDescription(Node->Description)) return;
  // The equality test and plain assignment go together: 0x1 becomes 0x8, which drops the active
  // bit, while 0x9 is left alone.
  if (Node->Attributes == LOAD_OPTION_ACTIVE) Node->Attributes = LOAD_OPTION_HIDDEN;
}

void HideHttpUriOption(BootOptionNode *Node) {
  // OR keeps the other bits, so an active option stays active: 0x1 becomes 0x9.
  if (ContainsText(Node->Description, u"HTTP") && HasUriOrWifiNode(Node))
    Node->Attributes |= LOAD_OPTION_HIDDEN;
}
