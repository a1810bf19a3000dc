// The boot device list: the bootable things found in one boot (load-file and file-system
// handles, legacy BBS entries), from step 49 to step 56. The list owns its nodes.
#pragma once

#include "firmware_support/uefi/protocols/legacy_bios.h"
#include "firmware_support/uefi/system_table.h"

// BbsIndex of a UEFI device.
inline constexpr INT16 kNoBbsIndex = -1;

struct BootDeviceNode {
  BootDeviceNode *Next;
  BootDeviceNode *Prev;
  EFI_HANDLE Handle;    // NULL allowed for a legacy entry
  INT16 BbsIndex;       // kNoBbsIndex for a UEFI device
  BBS_TABLE *BbsEntry;  // the entry in the legacy BBS table, NULL for a UEFI device
};

struct BootDeviceList {
  UINTN Count;
  BootDeviceNode *Head;
  BootDeviceNode *Tail;
};

// A node linked at the tail; NULL when the pool is exhausted.
BootDeviceNode *AppendBootDevice(BootDeviceList *List, EFI_HANDLE Handle, INT16 BbsIndex,
                                 BBS_TABLE *BbsEntry);

// Unlinks and frees Node.
void RemoveBootDevice(BootDeviceList *List, BootDeviceNode *Node);

// Removes every node.
void FreeBootDeviceList(BootDeviceList *List);

// Whether a UEFI device with this handle is listed already.
BOOLEAN ListsUefiHandle(const BootDeviceList *List, EFI_HANDLE Handle);

inline BOOLEAN IsLegacyDevice(const BootDeviceNode *Device) {
  return Device->BbsIndex != kNoBbsIndex;
}
