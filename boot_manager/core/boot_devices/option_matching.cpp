/*
 * Pairs boot options with devices by comparing path lists, and makes options for the devices left
 * over. MatchOptions takes each device through the unpaired options; OptionMatchesDevice splits a
 * list into paths, EveryInstanceMatches splits a path into instances, and InstanceMatchesDevice
 * judges an instance. A pairing is recorded in the option's handle and BBS fields, and a paired
 * device leaves the list, so CreateOptionsFor has to run after MatchOptions or it would make
 * options for devices that already have one. AddShellOption belongs before MatchOptions, because
 * it leaves its option unpaired.
 */
#include "boot_manager/core/boot_devices/option_matching.h"

#include "boot_manager/core/boot_devices/built_in_shell_path.h"
#include "boot_manager/core/boot_devices/device_path_walk.h"
#include "boot_manager/core/boot_devices/option_descriptions.h"
#include "boot_manager/core/boot_devices/path_match_rules.h"
#include "boot_manager/core/device_paths/known_device_path.h"
#include "boot_manager/core/memory_and_capsules/secure_boot_state.h"
#include "firmware_support/memory.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/load_file.h"

const KindRule KindRules[] = {MatchKind, NULL};

namespace {

// Every instance of the Size bytes at Path (a known path) matches Device.
BOOLEAN EveryInstanceMatches(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size, const BootDeviceNode *Device) {
  const auto *bytes = reinterpret_cast<const UINT8 *>(Path);
  UINTN start = 0;
  for (UINTN offset = 0; offset + sizeof(EFI_DEVICE_PATH_PROTOCOL) <= Size;) {
    const auto *node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(bytes + offset);
    const UINTN length = DevicePathNodeLength(node);
    // Both kinds of end node close an instance. If the first instance has 20 bytes of nodes, its
    // end node lies at offset 20 and the next instance starts at 24.
    if (IsDevicePathEndType(node)) {
      // The instance as a path of its own: its nodes and an end-of-path node.
      EFI_DEVICE_PATH_PROTOCOL *instance =
          CopyPathPrefix(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(bytes + start), offset - start);
      if (instance == NULL) return FALSE;
      const BOOLEAN matches = InstanceMatchesDevice(instance, Device);
      PoolFree(instance);
      if (!matches) return FALSE;
      if (IsDevicePathEnd(node)) return TRUE;
      start = offset + length;
    }
    offset += length;
  }
  // The bytes ran out before an end-of-path node, so the matches seen so far do not count.
  return FALSE;
}

BOOLEAN EveryKindRuleAgrees(const BootOptionNode *Option, const BootDeviceNode *Device) {
  for (const KindRule *rule = KindRules; *rule != NULL; ++rule) {
    if (!(*rule)(Option, Device)) return FALSE;
  }
  return TRUE;
}

// The fields are copied, so the option does not point at the device node, which the callers remove
// from its list afterwards.
void PairWith(BootOptionNode *Option, const BootDeviceNode *Device) {
  Option->BbsEntry = Device->BbsEntry;
  Option->BbsIndex = Device->BbsIndex;
  Option->DeviceHandle = Device->Handle;
}

// The node's paths when they cannot be built: none, so that it is never written.
void DropPaths(BootOptionNode *Node) {
  PoolFree(Node->FilePathList);
  Node->FilePathList = NULL;
  Node->FilePathListSize = 0;
}

}  // namespace

BOOLEAN MatchKind(const BootOptionNode *Option, const BootDeviceNode *Device) {
  return !IsLegacyDevice(Device) || IsLegacyOption(Option);
}

BOOLEAN OptionMatchesDevice(const BootOptionNode *Option, const BootDeviceNode *Device) {
  if (Option->FilePathList == NULL || Option->FilePathListSize == 0) return FALSE;
  const auto *bytes = reinterpret_cast<const UINT8 *>(Option->FilePathList);
  for (UINTN offset = 0; offset < Option->FilePathListSize;) {
    const auto *path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(bytes + offset);
    UINTN size = 0;
    if (EFI_ERROR(MeasureKnownDevicePath(path, Option->FilePathListSize - offset, &size))) return FALSE;
    if (!EveryInstanceMatches(path, size, Device)) return FALSE;
    offset += size;
    if (!Option->IsFirmwareOption) break;  // only the first path of an option of the OS's
  }
  return EveryKindRuleAgrees(Option, Device);
}

void MatchOptions(BootOptionList *Options, BootDeviceList *Devices) {
  for (BootDeviceNode *device = Devices->Head, *nextDevice; device != NULL; device = nextDevice) {
    // Read now, because RemoveBootDevice may take the device out before the loop steps on.
    nextDevice = device->Next;
    BOOLEAN paired = FALSE;
    for (BootOptionNode *option = Options->Head; option != NULL; option = option->Next) {
      // Either field marks an option as paired, so an option stays with the first device in the
      // list that matched it.
      if (option->IsGroupHeader || option->BbsEntry != NULL || option->DeviceHandle != NULL) continue;
      if (!OptionMatchesDevice(option, device)) continue;
      PairWith(option, device);
      paired = TRUE;
      if (IsLegacyOption(option)) break;  // a legacy device is taken by one option
    }
    if (paired) RemoveBootDevice(Devices, device);
  }
}

void CreateOptionsFor(BootOptionList *Options, BootDeviceList *Devices) {
  while (Devices->Head != NULL) {
    BootDeviceNode *device = Devices->Head;
    BootOptionNode *option = AppendOptionNode(Options);
    if (option == NULL) return;  // no pool: the devices stay unlisted as options this boot
    PairWith(option, device);
    // Taking the head off in each pass is what ends the loop.
    RemoveBootDevice(Devices, device);
    option->IsFirmwareOption = TRUE;
    BuildDescription(option);
    // One builder's success is enough to keep the list: a device without a name still gets its
    // device path.
    if (!AssignOptionPaths(option)) DropPaths(option);
  }
}

BOOLEAN IsBuiltInShellOption(const BootOptionNode *Node) {
  return Node->FilePathList != NULL && IsBuiltInShellPathWithin(Node->FilePathList, Node->FilePathListSize);
}

void AddShellOption(BootOptionList *Options) {
  for (const BootOptionNode *node = Options->Head; node != NULL; node = node->Next) {
    if (IsBuiltInShellOption(node)) return;
  }
  if (IsSecureBootEnabled()) return;
  EFI_DEVICE_PATH_PROTOCOL *remaining =
      const_cast<EFI_DEVICE_PATH_PROTOCOL *>(&kBuiltInShellPath.Vendor.Header);
  EFI_HANDLE handle = NULL;
  EFI_LOAD_FILE_PROTOCOL *loadFile = NULL;
  if (EFI_ERROR(
          gServices.BootServices->LocateDevicePath(&EFI_LOAD_FILE_PROTOCOL_GUID, &remaining, &handle)) ||
      EFI_ERROR(gServices.BootServices->HandleProtocol(handle, &EFI_LOAD_FILE_PROTOCOL_GUID,
                                                       reinterpret_cast<void **>(&loadFile))) ||
      loadFile == NULL)
    return;
  UINTN size = 0;
  // A size query without a buffer: EFI_BUFFER_TOO_SMALL is the answer that shows there is an image
  // to load, and any other result adds no option.
  if (loadFile->LoadFile(loadFile, NULL, TRUE, &size, NULL) != EFI_BUFFER_TOO_SMALL) return;
  BootOptionNode *option = AppendOptionNode(Options);
  if (option == NULL) return;
  // The handle is lent to the description and path builders, which find the device through it. It
  // is cleared at the end, because MatchOptions passes over options that have a handle.
  option->DeviceHandle = handle;
  option->IsFirmwareOption = TRUE;
  BuildDescription(option);
  if (!AssignOptionPaths(option)) DropPaths(option);
  option->DeviceHandle = NULL;
}

void RemoveShellOptionIfSecureBoot(BootOptionList *Options) {
  if (!IsSecureBootEnabled()) return;
  for (BootOptionNode *node = Options->Head; node != NULL; node = node->Next) {
    if (IsBuiltInShellOption(node)) {
      // The return keeps the loop from reading Next of a deleted node.
      DeleteOption(Options, node);
      return;
    }
  }
}
