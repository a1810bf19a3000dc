/*
 * Builds the text shown for a boot device. ComposeDescription puts a prefix before UEFI devices,
 * takes the body from the builders in DescriptionBuilders and adds the partition number when the
 * path has a hard-drive node. The builders share one signature and return the length written, with
 * 0 meaning that they have nothing to say. Two of them work from the names of drivers or the kind
 * of network boot, the others turn device path nodes into words through DescribePathWithin. Buffer
 * sizes are counted in characters, except where strings are looked up or formatted, which takes
 * bytes.
 */
#include "boot_manager/core/boot_devices/descriptions.h"

#include "boot_manager/core/boot_devices/built_in_shell_path.h"
#include "boot_manager/core/boot_devices/controller_name.h"
#include "boot_manager/core/boot_devices/device_names.h"
#include "boot_manager/core/boot_devices/device_path_walk.h"
#include "boot_manager/core/boot_devices/identity_text.h"
#include "boot_manager/core/boot_devices/string_lookup.h"
#include "boot_manager/core/boot_devices/whole_disk.h"
#include "boot_manager/core/device_paths/known_device_path.h"
#include "firmware_support/pool.h"
#include "firmware_support/print/format.h"
#include "firmware_support/uefi/protocols/legacy_bios.h"
#include "firmware_support/uefi/protocols/load_file.h"

// Rows match on type and subtype together. The shell path and BBS nodes are not listed, because
// NodeStringId handles them before it searches here.
const NodeNameRow NodeNameTable[kNodeNameRowCount] = {
    {MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, STR_ATAPI},
    {MESSAGING_DEVICE_PATH, MSG_SCSI_DP, STR_SCSI},
    {MESSAGING_DEVICE_PATH, MSG_USB_DP, STR_USB},
    {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, STR_NETWORK_CARD},
    {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, STR_HARD_DRIVE},
    {MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, STR_CD_DVD_DRIVE},
};

// The order is the preference: a name from the driver comes before words derived from a path, and
// the device's own path comes before the one stored in the option. NULL ends the list.
const DeviceTextProvider DescriptionBuilders[] = {
    ControllerDescription, WifiNetworkDescription, DescribeByHandle, DescribeByOptionPath, NULL,
};

namespace {

// Room for each of the short texts put in front of a name (20 bytes).
constexpr UINTN kShortTextChars = 10;

struct BbsTypeRow {
  UINT16 DeviceType;
  EFI_STRING_ID StringId;
};
constexpr BbsTypeRow kBbsTypeTable[] = {
    {BBS_FLOPPY, STR_REMOVABLE_DRIVE},
    {BBS_HARDDISK, STR_HARD_DRIVE},
    {BBS_CDROM, STR_CD_DVD_DRIVE},
    {BBS_PCMCIA, STR_PCMCIA_DEVICE},
    {BBS_USB, STR_USB},
    {BBS_EMBED_NETWORK, STR_NETWORK_CARD},
    {BBS_BEV_DEVICE, STR_BEV_DEVICE},
};

// The string of one node of a path, 0 when the node has none.
EFI_STRING_ID NodeStringId(const EFI_DEVICE_PATH_PROTOCOL *Node, UINTN SizeFromNode) {
  // Needs the bytes left in the whole path, not just this node, since the check also looks at the
  // node that follows.
  if (IsBuiltInShellPathWithin(Node, SizeFromNode)) return STR_BUILT_IN_SHELL;
  if (Node->Type == BBS_DEVICE_PATH && Node->SubType == BBS_BBS_DP) {
    // StatusFlag comes directly after DeviceType, so a node reaching its offset, 6 bytes, holds
    // the whole type.
    if (DevicePathNodeLength(Node) < offsetof(BBS_BBS_DEVICE_PATH, StatusFlag)) return 0;
    // A BBS type without a row still gets the unknown-device string, whereas other unlisted nodes
    // give 0 and add no text.
    return BbsDeviceTypeStringId(reinterpret_cast<const BBS_BBS_DEVICE_PATH *>(Node)->DeviceType);
  }
  for (const NodeNameRow &row : NodeNameTable) {
    if (row.Type == Node->Type && row.SubType == Node->SubType) return row.StringId;
  }
  return 0;
}

// Appends Text at *Length, as much as fits before the terminator.
void AppendText(CHAR16 *Buffer, UINTN BufferChars, UINTN *Length, const CHAR16 *Text) {
  *Length += CopyWideText(Text, Buffer + *Length, BufferChars - *Length);
}

// Protocol and Ip have to bring their own trailing blank, as the format puts nothing between the
// parts. Both are empty for a device that is not a network boot, which leaves the plain name.
UINTN ComposeNetworkText(const CHAR16 *Protocol, const CHAR16 *Ip, const CHAR16 *Name, CHAR16 *Buffer,
                         UINTN BufferChars) {
  FormatToWide(Buffer, BufferChars * sizeof(CHAR16), u"%s%s%s", Protocol, Ip, Name);
  return TrimTrailingBlanks(Buffer);
}

// The handle that owns the MAC node of a load-file handle's path, when that node is not the
// path's last one and the path cut after it leads exactly to a handle.
EFI_HANDLE NetworkParentOf(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size, UINTN *MacEnd) {
  for (UINTN offset = 0;;) {
    const EFI_DEVICE_PATH_PROTOCOL *node = NodeWithin(Path, Size, offset);
    if (node == NULL || IsDevicePathEnd(node)) return NULL;
    // From here offset points just past the node, where the path is cut. *MacEnd receives the
    // start of the MAC node: a 37-byte node at offset 24 gives a cut at 61 and *MacEnd 24.
    offset += DevicePathNodeLength(node);
    if (node->Type != MESSAGING_DEVICE_PATH || node->SubType != MSG_MAC_ADDR_DP) continue;
    const EFI_DEVICE_PATH_PROTOCOL *next = NodeWithin(Path, Size, offset);
    // With nothing behind the MAC node, the cut would give back the same path and so no parent.
    if (next == NULL || IsDevicePathEnd(next)) return NULL;
    EFI_DEVICE_PATH_PROTOCOL *cut = CopyPathPrefix(Path, offset);
    if (cut == NULL) return NULL;
    EFI_HANDLE parent = HandleAtExactPath(&EFI_DEVICE_PATH_PROTOCOL_GUID, cut);
    PoolFree(cut);
    *MacEnd = offset - DevicePathNodeLength(node);
    return parent;
  }
}

}  // namespace

EFI_STRING_ID BbsDeviceTypeStringId(UINT16 DeviceType) {
  for (const BbsTypeRow &row : kBbsTypeTable) {
    if (row.DeviceType == DeviceType) return row.StringId;
  }
  return STR_UNKNOWN_DEVICE;
}

// Scans from Offset to the end of the path without stopping early, so an IPv6 node followed by a
// URI node gives V6 with Http TRUE. If both IP versions occur, the later node decides.
NetworkKind NetworkKindOf(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size, UINTN Offset) {
  NetworkKind kind = {IpKind::None, FALSE};
  for (;;) {
    const EFI_DEVICE_PATH_PROTOCOL *node = NodeWithin(Path, Size, Offset);
    if (node == NULL || IsDevicePathEnd(node)) return kind;
    if (node->Type == MESSAGING_DEVICE_PATH) {
      if (node->SubType == MSG_IPv4_DP) kind.Ip = IpKind::V4;
      if (node->SubType == MSG_IPv6_DP) kind.Ip = IpKind::V6;
      if (node->SubType == MSG_URI_DP) kind.Http = TRUE;
    }
    Offset += DevicePathNodeLength(node);
  }
}

UINTN DescribePathWithin(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size, CHAR16 *Buffer,
                         UINTN BufferChars) {
  // Without room for even a terminator, Buffer must not be touched.
  if (BufferChars == 0) return 0;
  Buffer[0] = 0;
  UINTN length = 0;
  for (UINTN offset = 0;;) {
    const EFI_DEVICE_PATH_PROTOCOL *node = NodeWithin(Path, Size, offset);
    if (node == NULL || IsDevicePathEnd(node)) break;
    const EFI_STRING_ID id = NodeStringId(node, Size - offset);
    if (id != 0) {
      CHAR16 text[kDeviceTextChars];
      // The size goes in as bytes and is reset for each node, because the lookup takes it by
      // pointer.
      UINTN size = sizeof text;
      // A string that cannot be looked up leaves its node out of the text; the walk continues.
      if (!EFI_ERROR(LookUpString(id, &size, text))) {
        text[kDeviceTextChars - 1] = 0;
        AppendText(Buffer, BufferChars, &length, text);
        // Adds the separator only if the terminator still fits: with 8 characters of room and a
        // length of 7, no blank is added.
        if (length + 1 < BufferChars) AppendText(Buffer, BufferChars, &length, u" ");
      }
    }
    offset += DevicePathNodeLength(node);
  }
  // Removes the separator that followed the last word.
  if (length > 0 && Buffer[length - 1] == u' ') Buffer[--length] = 0;
  return length;
}

UINTN DescribePath(const EFI_DEVICE_PATH_PROTOCOL *Path, CHAR16 *Buffer, UINTN BufferChars) {
  UINTN size = 0;
  // The caller passes no size, so the path is measured against a limit before it is walked.
  if (EFI_ERROR(MeasureKnownDevicePath(Path, kKnownDevicePathMaxSize, &size))) {
    if (BufferChars > 0) Buffer[0] = 0;
    return 0;
  }
  return DescribePathWithin(Path, size, Buffer, BufferChars);
}

UINTN ControllerDescription(const NamedDevice *Device, CHAR16 *Buffer, UINTN BufferChars) {
  if (BufferChars > 0) Buffer[0] = 0;
  EFI_HANDLE handle = Device->DeviceHandle;
  if (handle == NULL || BufferChars == 0) return 0;
  // For a partition this leads to the disk, whose driver is the one to ask for a name.
  EFI_HANDLE wholeDisk = WholeDiskOf(handle);

  CHAR16 protocolText[kShortTextChars] = {};
  CHAR16 ipText[kShortTextChars] = {};
  EFI_HANDLE controller = wholeDisk;
  // Only a load-file handle that is not part of another disk can be a network boot. If
  // NetworkParentOf finds no parent, both prefixes stay empty and the handle itself is asked.
  if (wholeDisk == handle && HandleHas(handle, &EFI_LOAD_FILE_PROTOCOL_GUID)) {
    UINTN size = 0, macAt = 0;
    const EFI_DEVICE_PATH_PROTOCOL *path = DevicePathOfHandle(handle, &size);
    EFI_HANDLE parent = NetworkParentOf(path, size, &macAt);
    if (parent != NULL && parent != handle) {
      const NetworkKind kind = NetworkKindOf(path, size, macAt);
      if (kind.Ip == IpKind::V4) StringOrFallback(STR_IPV4, kFallbackIpv4, ipText, kShortTextChars);
      if (kind.Ip == IpKind::V6) StringOrFallback(STR_IPV6, kFallbackIpv6, ipText, kShortTextChars);
      if (kind.Http) {
        StringOrFallback(STR_HTTP, kFallbackHttp, protocolText, kShortTextChars);
      } else {
        StringOrFallback(STR_PXE, kFallbackPxe, protocolText, kShortTextChars);
      }
      // The kind of boot is read from the load-file handle's path, but the name is that of the
      // network controller above it.
      controller = parent;
    }
  }
  CHAR16 *name = NULL;
  if (!ControllerNameOf(controller, &name) || name == NULL) return 0;
  return ComposeNetworkText(protocolText, ipText, name, Buffer, BufferChars);
}

UINTN WifiNetworkDescription(const NamedDevice *Device, CHAR16 *Buffer, UINTN BufferChars) {
  if (BufferChars > 0) Buffer[0] = 0;
  EFI_HANDLE handle = Device->DeviceHandle;
  if (handle == NULL || BufferChars == 0) return 0;
  // Rejects partitions and handles without a load-file protocol, which are not network boot
  // entries.
  if (WholeDiskOf(handle) != handle || !HandleHas(handle, &EFI_LOAD_FILE_PROTOCOL_GUID)) return 0;
  UINTN size = 0;
  const EFI_DEVICE_PATH_PROTOCOL *path = DevicePathOfHandle(handle, &size);
  const EFI_DEVICE_PATH_PROTOCOL *wifi = FindNode(path, size, MESSAGING_DEVICE_PATH, MSG_WIFI_DP);
  if (wifi == NULL) return 0;
  // Byte offset just past the Wi-Fi node, used both to cut the path and to start the search for IP
  // and URI nodes.
  const UINTN afterWifi =
      static_cast<UINTN>(reinterpret_cast<const UINT8 *>(wifi) - reinterpret_cast<const UINT8 *>(path)) +
      DevicePathNodeLength(wifi);
  const EFI_DEVICE_PATH_PROTOCOL *next = NodeWithin(path, size, afterWifi);
  // More nodes must follow the Wi-Fi node; otherwise the cut path would be the handle's own path.
  if (next == NULL || IsDevicePathEndType(next)) return 0;

  EFI_DEVICE_PATH_PROTOCOL *cut = CopyPathPrefix(path, afterWifi);
  if (cut == NULL) return 0;
  EFI_HANDLE wifiHandle = HandleAtExactPath(&EFI_DEVICE_PATH_PROTOCOL_GUID, cut);
  PoolFree(cut);
  // The path up to the Wi-Fi node must belong to a different handle, the one this boot entry sits
  // on.
  if (wifiHandle == NULL || wifiHandle == handle) return 0;

  const NetworkKind kind = NetworkKindOf(path, size, afterWifi);
  // These texts are fixed, not looked up as in ControllerDescription, and carry the blank that
  // ComposeNetworkText relies on.
  const CHAR16 *ipText = kind.Ip == IpKind::V4 ? u"IPv4 " : kind.Ip == IpKind::V6 ? u"IPv6 " : u"";
  const CHAR16 *protocolText = kind.Http ? u"HTTP " : u"PXE ";
  CHAR16 name[kDeviceTextChars];
  // The words are built in a local buffer because the prefixes go in front of them. The limit is
  // the smaller of the two buffers.
  if (DescribePathWithin(path, size, name, BufferChars < kDeviceTextChars ? BufferChars : kDeviceTextChars) ==
      0)
    return 0;
  return ComposeNetworkText(protocolText, ipText, name, Buffer, BufferChars);
}

UINTN DescribeByHandle(const NamedDevice *Device, CHAR16 *Buffer, UINTN BufferChars) {
  UINTN size = 0;
  const EFI_DEVICE_PATH_PROTOCOL *path = DevicePathOfHandle(Device->DeviceHandle, &size);
  if (path == NULL) {
    if (BufferChars > 0) Buffer[0] = 0;
    return 0;
  }
  return DescribePathWithin(path, size, Buffer, BufferChars);
}

UINTN DescribeByOptionPath(const NamedDevice *Device, CHAR16 *Buffer, UINTN BufferChars) {
  // A missing option path is passed on with size 0, whatever FilePathListSize holds.
  return DescribePathWithin(Device->FilePathList, Device->FilePathList != NULL ? Device->FilePathListSize : 0,
                            Buffer, BufferChars);
}

UINTN ComposeDescription(const NamedDevice *Device, BOOLEAN Legacy, CHAR16 *Buffer, UINTN BufferChars) {
  if (BufferChars == 0) return 0;
  Buffer[0] = 0;
  UINTN length = 0;
  if (!Legacy) length = StringOrFallback(STR_UEFI_PREFIX, kFallbackUefiPrefix, Buffer, BufferChars);

  // The body goes directly behind the prefix and gets only the room that is left.
  UINTN body = FirstProvidedText(DescriptionBuilders, Device, Buffer + length, BufferChars - length);
  // Ensures that a device no builder can describe still gets a text.
  if (body == 0)
    body =
        StringOrFallback(STR_UNKNOWN_DEVICE, kFallbackUnknownDevice, Buffer + length, BufferChars - length);
  length += body;

  if (!Legacy) {
    UINTN size = 0;
    const EFI_DEVICE_PATH_PROTOCOL *path = DevicePathOfHandle(Device->DeviceHandle, &size);
    // The partition comes from the path of the device handle, not from the option's stored path.
    const EFI_DEVICE_PATH_PROTOCOL *hd = FindNode(path, size, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP);
    CHAR16 partition[kDeviceTextChars];
    UINTN partitionSize = sizeof partition;
    // The node must be full length before PartitionNumber is read. If the lookup fails, the suffix
    // is left off and the description stands without it.
    if (hd != NULL && DevicePathNodeLength(hd) >= sizeof(HARDDRIVE_DEVICE_PATH) &&
        !EFI_ERROR(LookUpString(STR_PARTITION, &partitionSize, partition))) {
      partition[kDeviceTextChars - 1] = 0;
      const auto *hardDrive = reinterpret_cast<const HARDDRIVE_DEVICE_PATH *>(hd);
      // Partition number 2 adds a comma, a blank, the looked-up word and 2 at the end of the text.
      length += FormatToWide(Buffer + length, (BufferChars - length) * sizeof(CHAR16), u", %s %d", partition,
                             static_cast<int>(hardDrive->PartitionNumber));
    }
  }
  return length;
}
