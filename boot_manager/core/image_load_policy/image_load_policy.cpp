/*
 * Answers whether an image or controller may be used, from a list of device paths and two class
 * verdicts, all held in gImageLoadPolicy. A query first looks for an exact device path entry and
 * only then, if a class verdict is set, asks PCI I/O what the path belongs to. The setters change
 * that same state, and their effect shows in the next query. ResetImageLoadPolicy has to run
 * before any of them, because the list walk relies on the sentinel's links being set.
 */
#include "boot_manager/core/image_load_policy/image_load_policy.h"

#include "boot_manager/core/device_paths/known_device_path.h"
#include "firmware_support/memory.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/boot_manager_policy.h"
#include "firmware_support/uefi/protocols/pci_io.h"

ImageLoadPolicyState gImageLoadPolicy = {};

ImageLoadPolicyProtocol gImageLoadPolicyProtocol = {
    kImageLoadPolicyProtocolRevision,
    QueryImage,
    SetDevicePolicy,
    SetClassPolicy,
};

namespace {

DevicePolicyEntry *ListHead() {
  return &gImageLoadPolicy.DevicePolicyList;
}

// Matches the whole path byte for byte, so an entry for a controller does not cover the devices or
// images below it. The sizes are compared first, which keeps CompareBytes within both buffers.
DevicePolicyEntry *FindDevicePolicy(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN Size) {
  for (DevicePolicyEntry *e = ListHead()->Forward; e != ListHead(); e = e->Forward) {
    if (e->DevicePathSize == Size && CompareBytes(e->DevicePath, DevicePath, Size) == 0) return e;
  }
  return NULL;
}

// The verdicts are 0 and 1; anything larger, however the caller's integer is signed, is refused.
bool IsVerdict(UINT32 Verdict) {
  return Verdict == kImageLoadAllow || Verdict == kImageLoadBlock;
}

// An option ROM image is named either by a memory-mapped range or by an offset range within the
// ROM.
bool IsOptionRomNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return (Node->Type == HARDWARE_DEVICE_PATH && Node->SubType == HW_MEMMAP_DP) ||
         (Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_RELATIVE_OFFSET_RANGE_DP);
}

// The class verdict for what DevicePath names below (or at) a PCI function; 0 when no PCI
// function holds the path or the class rules do not apply.
UINT32 ClassVerdict(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  // LocateDevicePath moves this pointer to the part of the path after the deepest handle with PCI
  // I/O; the path itself is not written, which is why the const_cast is acceptable.
  auto *remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath);
  EFI_HANDLE handle = NULL;
  // A path with no PCI function above it falls outside the class rules. This lookup and the later
  // PCI reads all answer allow when they fail.
  if (EFI_ERROR(bs->LocateDevicePath(&EFI_PCI_IO_PROTOCOL_GUID, &remaining, &handle))) return kImageLoadAllow;
  void *iface = NULL;
  if (EFI_ERROR(bs->OpenProtocol(handle, &EFI_PCI_IO_PROTOCOL_GUID, &iface, gServices.ImageHandle, NULL,
                                 EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
      iface == NULL)
    return kImageLoadAllow;
  auto *pciIo = static_cast<EFI_PCI_IO_PROTOCOL *>(iface);

  // Nothing is left after the PCI function, so the path names the controller itself and its base
  // class decides.
  if (IsDevicePathEnd(remaining)) {
    UINT8 baseClass = 0;
    if (EFI_ERROR(pciIo->Pci.Read(pciIo, EfiPciIoWidthUint8, PCI_BASE_CLASS_OFFSET, 1, &baseClass)))
      return kImageLoadAllow;
    return baseClass == PCI_CLASS_NETWORK ? gImageLoadPolicy.NetworkPolicy : kImageLoadAllow;
  }

  // Exactly one option ROM node may follow the function. With a further node behind it, or a node
  // of another type, the path is allowed.
  if (!IsOptionRomNode(remaining) || !IsDevicePathEnd(NextDevicePathNode(remaining))) return kImageLoadAllow;
  UINT64 attributes = 0;
  if (EFI_ERROR(pciIo->Attributes(pciIo, EfiPciIoAttributeOperationGet, 0, &attributes)))
    return kImageLoadAllow;
  if ((attributes & EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM) != 0) return kImageLoadAllow;
  return gImageLoadPolicy.OptionRomPolicy;
}

}  // namespace

void ResetImageLoadPolicy() {
  ZeroBytes(&gImageLoadPolicy, sizeof(gImageLoadPolicy));
  // With the sentinel linked to itself, a walk ends at once and inserting or unlinking needs no
  // special case for an empty list.
  ListHead()->Forward = ListHead();
  ListHead()->Back = ListHead();
}

// An invalid path or a NULL Verdict is refused before anything is written, so the caller's verdict
// changes only on success.
EFI_STATUS EFIAPI QueryImage(ImageLoadPolicyProtocol *This, const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                             UINT32 *Verdict) {
  UINTN size = 0;
  if (Verdict == NULL || EFI_ERROR(MeasureKnownDevicePath(DevicePath, kKnownDevicePathMaxSize, &size)))
    return EFI_INVALID_PARAMETER;

  if (const DevicePolicyEntry *entry = FindDevicePolicy(DevicePath, size)) {
    *Verdict = entry->Verdict;
    return EFI_SUCCESS;
  }

  *Verdict = kImageLoadAllow;
  // With both class verdicts at 0 the answer would be allow whatever the device is, so the PCI
  // lookup is skipped.
  if (gImageLoadPolicy.NetworkPolicy == 0 && gImageLoadPolicy.OptionRomPolicy == 0) return EFI_SUCCESS;
  *Verdict = ClassVerdict(DevicePath);
  return EFI_SUCCESS;
}

// Allow is stored as the absence of an entry: setting it removes a matching entry or does nothing,
// and the class verdicts then decide for that path. The list therefore holds only block verdicts,
// at most one per path.
EFI_STATUS EFIAPI SetDevicePolicy(ImageLoadPolicyProtocol *This, const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                  UINT32 Verdict) {
  UINTN size = 0;
  if (!IsVerdict(Verdict) || EFI_ERROR(MeasureKnownDevicePath(DevicePath, kKnownDevicePathMaxSize, &size)))
    return EFI_INVALID_PARAMETER;

  if (DevicePolicyEntry *entry = FindDevicePolicy(DevicePath, size)) {
    if (Verdict == kImageLoadAllow) {
      // The sentinel guarantees both neighbours, even for the first, last or only entry.
      entry->Back->Forward = entry->Forward;
      entry->Forward->Back = entry->Back;
      PoolFree(entry->DevicePath);
      PoolFree(entry);
    } else {
      entry->Verdict = Verdict;
    }
    return EFI_SUCCESS;
  }

  if (Verdict == kImageLoadAllow) return EFI_SUCCESS;
  auto *entry = static_cast<DevicePolicyEntry *>(PoolAllocZeroed(sizeof(DevicePolicyEntry)));
  if (entry == NULL) return EFI_OUT_OF_RESOURCES;
  // The entry keeps its own copy, so the caller may free or reuse its path afterwards.
  entry->DevicePath =
      static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PoolAllocCopy(EfiBootServicesData, size, DevicePath));
  // The list is touched only after both allocations succeed, so a failure here has just the
  // unlinked entry to give back.
  if (entry->DevicePath == NULL) {
    PoolFree(entry);
    return EFI_OUT_OF_RESOURCES;
  }
  entry->DevicePathSize = size;
  entry->Verdict = Verdict;

  // Inserts before the sentinel, that is at the tail. In an empty list head->Back is the sentinel
  // itself, so the same four assignments serve.
  DevicePolicyEntry *head = ListHead();
  entry->Forward = head;
  entry->Back = head->Back;
  head->Back->Forward = entry;
  head->Back = entry;
  return EFI_SUCCESS;
}

// The verdict is checked before the class, so a bad verdict gives EFI_INVALID_PARAMETER even for a
// class that is not supported.
EFI_STATUS EFIAPI SetClassPolicy(ImageLoadPolicyProtocol *This, const EFI_GUID *Class, UINT32 Verdict) {
  if (!IsVerdict(Verdict) || Class == NULL) return EFI_INVALID_PARAMETER;
  if (*Class == EFI_BOOT_MANAGER_POLICY_NETWORK_GUID) {
    gImageLoadPolicy.NetworkPolicy = Verdict;
  } else if (*Class == OptionRomClassGuid) {
    gImageLoadPolicy.OptionRomPolicy = Verdict;
  } else {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}
