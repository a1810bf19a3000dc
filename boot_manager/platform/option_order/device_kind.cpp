/*
 * Classifies a boot option by the device it starts from. Legacy options are looked up in a table
 * by BBS device type, taken from their path or, without one, from the matched BBS entry. UEFI
 * options are first tested for the built-in shell; after that the first deciding node on the path
 * gives the kind, with the BBS entry as a fallback. Lengths are checked against the list size
 * before fields behind a node header are read.
 */
#include "boot_manager/platform/option_order/device_kind.h"

#include "boot_manager/platform/option_order/option_path_nodes.h"
#include "firmware_support/memory.h"

namespace {

struct LegacyKindRow {
  UINT16 BbsDeviceType;
  DeviceKind Kind;
};

constexpr LegacyKindRow kLegacyKinds[] = {
    {1, DeviceKind::LegacyFloppy},        {2, DeviceKind::LegacyHardDisk}, {3, DeviceKind::LegacyCdRom},
    {4, DeviceKind::LegacyPcmcia},        {5, DeviceKind::LegacyUsb},      {6, DeviceKind::LegacyNetwork},
    {kBbsTypeBev, DeviceKind::LegacyBev},
};

// The nodes that decide a UEFI option's kind: the first of them on the path wins.
struct DecidingNodeRow {
  UINT8 Type;
  UINT8 SubType;
  DeviceKind Kind;
};

// Each type and subtype pair appears once, so the order of the rows does not matter; the order of
// the nodes on the path does.
constexpr DecidingNodeRow kDecidingNodes[] = {
    {MESSAGING_DEVICE_PATH, MSG_USB_DP, DeviceKind::UefiUsb},
    {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, DeviceKind::UefiNetwork},
    {MESSAGING_DEVICE_PATH, MSG_IPv4_DP, DeviceKind::UefiNetwork},
    {MESSAGING_DEVICE_PATH, MSG_IPv6_DP, DeviceKind::UefiNetwork},
    {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, DeviceKind::UefiHardDrive},
    {MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, DeviceKind::UefiCdRom},
};

// The shell's media vendor node and firmware file.
constexpr EFI_GUID kBuiltInShellPathGuid =
    FW_GUID(0x5023B95C, 0xDB26, 0x429B, 0xA6, 0x48, 0xBD, 0x47, 0x66, 0x4C, 0x80, 0x12);
constexpr EFI_GUID kShellFileGuid =
    FW_GUID(0xC57AD6B7, 0x0515, 0x40A8, 0x9D, 0x21, 0x55, 0x16, 0x52, 0x85, 0x4E, 0x37);
constexpr UINTN kShellVendorNodeLength = sizeof(VENDOR_DEVICE_PATH);
constexpr UINTN kShellFileNodeLength = sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH);

// The GUID is expected right after the 4-byte node header. The caller must have checked the node's
// length first, since nothing is checked here.
BOOLEAN NodeCarriesGuid(const EFI_DEVICE_PATH_PROTOCOL *Node, const EFI_GUID &Guid) {
  return CompareBytes(reinterpret_cast<const UINT8 *>(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL), &Guid,
                      sizeof(EFI_GUID)) == 0;
}

UINT16 BbsEntryDeviceType(const void *BbsEntry) {
  return ReadUnaligned16(static_cast<const UINT8 *>(BbsEntry) + kBbsEntryDeviceTypeOffset);
}

}  // namespace

// Kind is written only on a match, so after FALSE it still holds whatever the caller had in it.
BOOLEAN LegacyDeviceKind(UINT16 BbsDeviceType, DeviceKind *Kind) {
  for (const LegacyKindRow &row : kLegacyKinds) {
    if (row.BbsDeviceType != BbsDeviceType) continue;
    *Kind = row.Kind;
    return TRUE;
  }
  return FALSE;
}

DeviceKind UefiDeviceKind(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size, const void *BbsEntry) {
  PathNodeWalk walk(Path, Size);
  // The nodes are the outer loop, so the earliest one wins: USB followed by a hard drive gives
  // UefiUsb, and a hard drive without USB before it gives UefiHardDrive.
  while (const EFI_DEVICE_PATH_PROTOCOL *node = walk.Next())
    for (const DecidingNodeRow &row : kDecidingNodes)
      if (IsNodeOf(node, row.Type, row.SubType)) return row.Kind;
  // The BBS entry counts only when the path decided nothing, and types other than these two fall
  // through to UefiOther.
  if (BbsEntry != NULL) {
    const UINT16 type = BbsEntryDeviceType(BbsEntry);
    if (type == kBbsTypeFloppy) return DeviceKind::UefiOnBbsFloppy;
    if (type == kBbsTypeUsb) return DeviceKind::UefiOnBbsUsb;
  }
  return DeviceKind::UefiOther;
}

BOOLEAN IsBuiltInShellPathList(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size) {
  // The vendor node takes 20 bytes and the header after it 4, so at least 24 are needed before the
  // next node's type can be read.
  if (Path == NULL || Size < kShellVendorNodeLength + sizeof(EFI_DEVICE_PATH_PROTOCOL)) return FALSE;
  if (!IsNodeOf(Path, MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP) ||
      DevicePathNodeLength(Path) != kShellVendorNodeLength || !NodeCarriesGuid(Path, kBuiltInShellPathGuid))
    return FALSE;
  // The exact length test above means this step lands 20 bytes in, inside the range already
  // checked.
  const EFI_DEVICE_PATH_PROTOCOL *next = NextDevicePathNode(Path);
  if (IsDevicePathEnd(next)) return TRUE;
  // Two nodes of 20 bytes each need a Size of at least 40. This is tested before the second GUID
  // is compared.
  return Size >= kShellVendorNodeLength + kShellFileNodeLength &&
         IsNodeOf(next, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP) &&
         DevicePathNodeLength(next) == kShellFileNodeLength && NodeCarriesGuid(next, kShellFileGuid);
}

BOOLEAN OptionDeviceKind(const BootOptionNode *Node, DeviceKind *Kind) {
  const BOOLEAN hasPath = Node->FilePathList != NULL && Node->FilePathListSize != 0;
  if (IsLegacyOption(Node)) {
    if (!hasPath) return LegacyDeviceKind(BbsEntryDeviceType(Node->BbsEntry), Kind);
    // The device type must lie inside both the node and the bytes of the list.
    constexpr UINTN kTypeEnd = offsetof(BBS_BBS_DEVICE_PATH, DeviceType) + sizeof(UINT16);
    // The type fills bytes 4 and 5, so kTypeEnd is 6. The list size is tested first so that the
    // node's length field can be read.
    if (Node->FilePathListSize < kTypeEnd || DevicePathNodeLength(Node->FilePathList) < kTypeEnd)
      return FALSE;
    const auto *bbs = reinterpret_cast<const UINT8 *>(Node->FilePathList);
    return LegacyDeviceKind(ReadUnaligned16(bbs + offsetof(BBS_BBS_DEVICE_PATH, DeviceType)), Kind);
  }
  if (!hasPath) return FALSE;
  // The shell is tested first because the deciding-node table has no row for its nodes, and
  // UefiDeviceKind would not recognise it.
  if (IsBuiltInShellPathList(Node->FilePathList, Node->FilePathListSize)) {
    *Kind = DeviceKind::BuiltInShell;
    return TRUE;
  }
  *Kind = UefiDeviceKind(Node->FilePathList, Node->FilePathListSize, Node->BbsEntry);
  return TRUE;
}
