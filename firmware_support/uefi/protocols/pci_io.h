// PCI I/O and PCI root bridge I/O protocols (UEFI 2.x, "PCI Bus Support").
#pragma once

#include "firmware_support/uefi/system_table.h"

// Declares how drivers reach a PCI device: its memory and I/O BARs, its configuration space, DMA
// mappings and decode attributes. A driver opens the protocol on a controller handle, enables the
// attributes it needs, then goes through Mem, Io or Pci. For DMA it maps host memory, hands the
// returned device address to the hardware, and unmaps when the transfer ends. Member order is the
// binary contract with the firmware that produces the protocol, which the asserts guard.
inline constexpr EFI_GUID EFI_PCI_IO_PROTOCOL_GUID =
    FW_GUID(0x4CF5B200, 0x68B8, 0x4CA5, 0x9E, 0xEC, 0xB2, 0x3E, 0x3F, 0x50, 0x02, 0x9A);
inline constexpr EFI_GUID EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID =
    FW_GUID(0x2F707EBB, 0x4A1A, 0x11D4, 0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D);

// The order carries meaning: the low two bits give the access size as a power of two, and the
// remaining bits pick the normal, Fifo or Fill group. EfiPciIoWidthFillUint16 is 9, so 9 & 3 = 1
// gives 2 bytes and 9 >> 2 = 2 gives Fill.
enum EFI_PCI_IO_PROTOCOL_WIDTH : UINT32 {
  EfiPciIoWidthUint8,
  EfiPciIoWidthUint16,
  EfiPciIoWidthUint32,
  EfiPciIoWidthUint64,
  // Fifo widths keep the device address fixed while the buffer advances, as a data port needs.
  EfiPciIoWidthFifoUint8,
  EfiPciIoWidthFifoUint16,
  EfiPciIoWidthFifoUint32,
  EfiPciIoWidthFifoUint64,
  // Fill widths advance the device address while repeating the single element in the buffer.
  EfiPciIoWidthFillUint8,
  EfiPciIoWidthFillUint16,
  EfiPciIoWidthFillUint32,
  EfiPciIoWidthFillUint64,
  EfiPciIoWidthMaximum
};

enum EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION : UINT32 {
  EfiPciIoAttributeOperationGet,
  // Set replaces the whole attribute state, whereas Enable and Disable touch just the bits passed
  // in; use those two to leave other settings alone.
  EfiPciIoAttributeOperationSet,
  EfiPciIoAttributeOperationEnable,
  EfiPciIoAttributeOperationDisable,
  EfiPciIoAttributeOperationSupported,
  EfiPciIoAttributeOperationMaximum
};

// Directions are seen from the device: in BusMasterRead the device reads host memory, so the host
// must fill the buffer before mapping it. The wrong direction can lose data when the mapping goes
// through a bounce buffer.
enum EFI_PCI_IO_PROTOCOL_OPERATION : UINT32 {
  EfiPciIoOperationBusMasterRead,
  EfiPciIoOperationBusMasterWrite,
  EfiPciIoOperationBusMasterCommonBuffer,
  EfiPciIoOperationMaximum
};

// Attributes are single bits to be combined with OR; I/O, memory and bus mastering together are
// 0x0100 | 0x0200 | 0x0400 = 0x0700.
inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_ISA_MOTHERBOARD_IO = 0x0001;
inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_ISA_IO = 0x0002;
inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO = 0x0004;
inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY = 0x0008;
inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_VGA_IO = 0x0010;
inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_IO = 0x0100;
inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_MEMORY = 0x0200;
inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_BUS_MASTER = 0x0400;
inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_MEMORY_CACHED = 0x0800;
inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_MEMORY_DISABLE = 0x1000;
inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE = 0x2000;
inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM = 0x4000;
inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE = 0x8000;

// Declared early because the access tables below take a This pointer and are themselves embedded
// in the protocol.
struct EFI_PCI_IO_PROTOCOL;

struct EFI_PCI_IO_PROTOCOL_ACCESS {
  EFI_STATUS(EFIAPI *Read)
  (EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset, UINTN Count,
   void *Buffer);
  EFI_STATUS(EFIAPI *Write)
  (EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset, UINTN Count,
   void *Buffer);
};

// Configuration space has no BAR, so these calls drop BarIndex and take a 32-bit offset.
struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
  EFI_STATUS(EFIAPI *Read)
  (EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count, void *Buffer);
  EFI_STATUS(EFIAPI *Write)
  (EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count, void *Buffer);
};

struct EFI_PCI_IO_PROTOCOL {
  EFI_STATUS(EFIAPI *PollMem)
  (EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset, UINT64 Mask,
   UINT64 Value, UINT64 Delay, UINT64 *Result);
  EFI_STATUS(EFIAPI *PollIo)
  (EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset, UINT64 Mask,
   UINT64 Value, UINT64 Delay, UINT64 *Result);
  EFI_PCI_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
  EFI_STATUS(EFIAPI *CopyMem)
  (EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 DestBarIndex, UINT64 DestOffset,
   UINT8 SrcBarIndex, UINT64 SrcOffset, UINTN Count);
  // NumberOfBytes is in and out: it can come back smaller than requested, and the transfer must
  // then be split. Mapping has to be kept for Unmap.
  EFI_STATUS(EFIAPI *Map)
  (EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_OPERATION Operation, void *HostAddress,
   UINTN *NumberOfBytes, EFI_PHYSICAL_ADDRESS *DeviceAddress, void **Mapping);
  EFI_STATUS(EFIAPI *Unmap)(EFI_PCI_IO_PROTOCOL *This, void *Mapping);
  // Memory for a common-buffer mapping must come from here. Pages counts 4 KiB units, and
  // FreeBuffer needs the same count.
  EFI_STATUS(EFIAPI *AllocateBuffer)
  (EFI_PCI_IO_PROTOCOL *This, EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
   void **HostAddress, UINT64 Attributes);
  EFI_STATUS(EFIAPI *FreeBuffer)(EFI_PCI_IO_PROTOCOL *This, UINTN Pages, void *HostAddress);
  EFI_STATUS(EFIAPI *Flush)(EFI_PCI_IO_PROTOCOL *This);
  EFI_STATUS(EFIAPI *GetLocation)
  (EFI_PCI_IO_PROTOCOL *This, UINTN *SegmentNumber, UINTN *BusNumber, UINTN *DeviceNumber,
   UINTN *FunctionNumber);
  EFI_STATUS(EFIAPI *Attributes)
  (EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation, UINT64 Attributes,
   UINT64 *Result);
  EFI_STATUS(EFIAPI *GetBarAttributes)
  (EFI_PCI_IO_PROTOCOL *This, UINT8 BarIndex, UINT64 *Supports, void **Resources);
  EFI_STATUS(EFIAPI *SetBarAttributes)
  (EFI_PCI_IO_PROTOCOL *This, UINT64 Attributes, UINT8 BarIndex, UINT64 *Offset, UINT64 *Length);
  UINT64 RomSize;
  void *RomImage;
};
// Twenty 8-byte slots: two polls, three Read/Write pairs, ten further functions, then RomSize and
// RomImage.
static_assert(sizeof(EFI_PCI_IO_PROTOCOL) == 20 * 8);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Pci) == 6 * 8);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Attributes) == 15 * 8);

// Root bridges: the boot manager only needs to find and connect their handles, so the
// member table is kept opaque here and grows when a driver needs its members.
struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL {
  // First member of a longer interface, so sizeof this struct is not the size of the real one.
  EFI_HANDLE ParentHandle;
};

// Configuration space offsets used by the drivers.
inline constexpr UINT32 PCI_VENDOR_ID_OFFSET = 0x00;
inline constexpr UINT32 PCI_DEVICE_ID_OFFSET = 0x02;
inline constexpr UINT32 PCI_COMMAND_OFFSET = 0x04;
// A 32-bit read here returns the revision and class code together: 0x01080201 splits into revision
// 0x01, interface 0x02, subclass 0x08 and base class 0x01.
inline constexpr UINT32 PCI_REVISION_ID_OFFSET = 0x08;
inline constexpr UINT32 PCI_CLASSCODE_OFFSET = 0x09;  // programming interface, subclass, base class
inline constexpr UINT32 PCI_SUBCLASS_OFFSET = 0x0A;
inline constexpr UINT32 PCI_BASE_CLASS_OFFSET = 0x0B;
// Bit 7 flags a multi-function device, so mask with 0x7F before comparing the layout type.
inline constexpr UINT32 PCI_HEADER_TYPE_OFFSET = 0x0E;

inline constexpr UINT8 PCI_CLASS_MASS_STORAGE = 0x01;
inline constexpr UINT8 PCI_CLASS_NETWORK = 0x02;
inline constexpr UINT8 PCI_CLASS_DISPLAY = 0x03;
inline constexpr UINT8 PCI_CLASS_MEDIA = 0x04;
inline constexpr UINT8 PCI_CLASS_BRIDGE = 0x06;
inline constexpr UINT8 PCI_CLASS_SERIAL = 0x0C;
