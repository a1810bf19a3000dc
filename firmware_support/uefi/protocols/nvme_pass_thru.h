// NVM Express pass-through protocol (UEFI 2.x, "NVM Express Pass Through") and the fields of
// the admin Identify data the drivers read (NVMe base specification).
#pragma once

#include "firmware_support/uefi/system_table.h"

inline constexpr EFI_GUID EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID =
    FW_GUID(0x52C78312, 0x8EDC, 0x4233, 0x98, 0xF2, 0x1A, 0x1A, 0xA5, 0xE3, 0x88, 0xA5);

struct EFI_NVM_EXPRESS_PASS_THRU_MODE {
  UINT32 Attributes;
  UINT32 IoAlign;
  UINT32 NvmeVersion;
};

struct EFI_NVM_EXPRESS_COMMAND {
  UINT32 Cdw0;  // bits 0-7 opcode, 8-9 fused operation
  UINT8 Flags;  // which of the CDWs below are valid
  UINT32 Nsid;
  UINT32 Cdw2;
  UINT32 Cdw3;
  UINT32 Cdw10;
  UINT32 Cdw11;
  UINT32 Cdw12;
  UINT32 Cdw13;
  UINT32 Cdw14;
  UINT32 Cdw15;
};
static_assert(sizeof(EFI_NVM_EXPRESS_COMMAND) == 44);

inline constexpr UINT8 CDW2_VALID = 0x01;
inline constexpr UINT8 CDW3_VALID = 0x02;
inline constexpr UINT8 CDW10_VALID = 0x04;
inline constexpr UINT8 CDW11_VALID = 0x08;
inline constexpr UINT8 CDW12_VALID = 0x10;
inline constexpr UINT8 CDW13_VALID = 0x20;
inline constexpr UINT8 CDW14_VALID = 0x40;
inline constexpr UINT8 CDW15_VALID = 0x80;

struct EFI_NVM_EXPRESS_COMPLETION {
  UINT32 DW0;
  UINT32 DW1;
  UINT32 DW2;
  UINT32 DW3;  // bits 17-31: status field
};

inline constexpr UINT8 NVME_ADMIN_QUEUE = 0x00;
inline constexpr UINT8 NVME_IO_QUEUE = 0x01;

struct EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET {
  UINT64 CommandTimeout;  // 100 ns units, 0: wait for ever
  void *TransferBuffer;
  UINT32 TransferLength;
  void *MetadataBuffer;
  UINT32 MetadataLength;
  UINT8 QueueType;
  EFI_NVM_EXPRESS_COMMAND *NvmeCmd;
  EFI_NVM_EXPRESS_COMPLETION *NvmeCompletion;
};
static_assert(sizeof(EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET) == 56);

struct EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL {
  EFI_NVM_EXPRESS_PASS_THRU_MODE *Mode;
  EFI_STATUS(EFIAPI *PassThru)
  (EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 NamespaceId,
   EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *Packet, EFI_EVENT Event);
  EFI_STATUS(EFIAPI *GetNextNamespace)(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 *NamespaceId);
  EFI_STATUS(EFIAPI *BuildDevicePath)
  (EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 NamespaceId, EFI_DEVICE_PATH_PROTOCOL **DevicePath);
  EFI_STATUS(EFIAPI *GetNamespace)
  (EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT32 *NamespaceId);
};
static_assert(offsetof(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL, PassThru) == 8);

// Admin command set.
inline constexpr UINT8 NVME_ADMIN_IDENTIFY_CMD = 0x06;
inline constexpr UINT32 NVME_IDENTIFY_CNS_NAMESPACE = 0;
inline constexpr UINT32 NVME_IDENTIFY_CNS_CONTROLLER = 1;
inline constexpr UINT32 kNvmeIdentifyDataSize = 4096;
// Identify Controller data.
inline constexpr UINTN kNvmeIdentifyVidOffset = 0;
inline constexpr UINTN kNvmeIdentifySerialOffset = 4;  // SN, ASCII, blank padded
inline constexpr UINTN kNvmeIdentifySerialSize = 20;
inline constexpr UINTN kNvmeIdentifyModelOffset = 24;  // MN
inline constexpr UINTN kNvmeIdentifyModelSize = 40;
inline constexpr UINTN kNvmeIdentifyNamespaceCountOffset = 516;  // NN
// Identify Namespace data.
inline constexpr UINTN kNvmeNamespaceSizeOffset = 0;  // NSZE, in logical blocks
