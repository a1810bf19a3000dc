// The platform USB stack's support protocol and the services around it that the boot manager
// calls. The stack is another driver: only the members and slots used here are fixed.
#pragma once

#include "firmware_support/uefi/base.h"

struct UsbGlobalData;

// {2AD8E2D2-2E91-4CD1-95F5-E78FE5EBE316}
inline constexpr EFI_GUID UsbSupportProtocolGuid =
    FW_GUID(0x2AD8E2D2, 0x2E91, 0x4CD1, 0x95, 0xF5, 0xE7, 0x8F, 0xE5, 0xEB, 0xE3, 0x16);

// Entries of the stack's port table are this many bytes.
inline constexpr UINTN kUsbPortTableEntrySize = 16;

struct UsbSupportProtocol {
  UsbGlobalData *GlobalData;
  void *Slots1To12[12];
  // Get TRUE: reports the current table into Table (only the count when Table is NULL); Get FALSE:
  // installs Table of *Count entries.
  EFI_STATUS(EFIAPI *PortTable)(void *Table, UINT8 *Count, BOOLEAN Get);
};
static_assert(offsetof(UsbSupportProtocol, PortTable) == 0x68);

// Present when the platform's USB stack wants its controller memory shared and DMA-mapped.
// {4E939DE9-D948-4B0F-88ED-E6E1CE517C1E}
inline constexpr EFI_GUID UsbSharedMemoryPresenceGuid =
    FW_GUID(0x4E939DE9, 0xD948, 0x4B0F, 0x88, 0xED, 0xE6, 0xE1, 0xCE, 0x51, 0x7C, 0x1E);

// The stack's request service; its first slot takes the request block at the start of HcTable.
// {843DC720-AB1E-42CB-9357-8A0078F3561B}
inline constexpr EFI_GUID UsbRequestServiceGuid =
    FW_GUID(0x843DC720, 0xAB1E, 0x42CB, 0x93, 0x57, 0x8A, 0x00, 0x78, 0xF3, 0x56, 0x1B);

struct UsbRequestService {
  EFI_STATUS(EFIAPI *Request)
  (UsbRequestService *This, UINT8 *Value, UINT8 *One, UINTN Reserved1, UINTN Reserved2);
};

// The group signalled once the host controllers are prepared.
// {56346C8D-0237-485A-BF49-B3CADF936C65}
inline constexpr EFI_GUID UsbHostControllersPreparedGroupGuid =
    FW_GUID(0x56346C8D, 0x0237, 0x485A, 0xBF, 0x49, 0xB3, 0xCA, 0xDF, 0x93, 0x6C, 0x65);

// Installed on each prepared xHCI controller's handle: where its memory block is.
// {3279A703-BA93-4CBC-AD11-5C2A82C94A80}
inline constexpr EFI_GUID XhciMemoryBlockProtocolGuid =
    FW_GUID(0x3279A703, 0xBA93, 0x4CBC, 0xAD, 0x11, 0x5C, 0x2A, 0x82, 0xC9, 0x4A, 0x80);

struct XhciMemoryBlockProtocol {
  UINT64 HostAddress;
  UINT64 Pages;
};
static_assert(sizeof(XhciMemoryBlockProtocol) == 16);
