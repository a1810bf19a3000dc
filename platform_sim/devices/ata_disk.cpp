/*
 * Builds a 512-byte identify block once, when a disk is constructed, and serves it through the
 * disk information protocol. The static entry points receive only the protocol pointer and get
 * back to their disk through the owner stored behind it. Identify hands out the block, WhichIde
 * answers for the IDE interface alone, and the two SCSI-style queries report that nothing was
 * found.
 */
#include "platform_sim/devices/ata_disk.h"

#include <cstring>

namespace sim {
namespace {

// An ATA string field: blank padded, each word holding its first character in the high byte.
void PutAtaString(UINT8 *field, size_t size, const std::string &text) {
  std::string padded = text.substr(0, size);
  padded.resize(size, ' ');
  // Swaps the characters of each word, so "AB12" is stored as "BA21".
  for (size_t i = 0; i + 1 < size; i += 2) {
    field[i] = static_cast<UINT8>(padded[i + 1]);
    field[i + 1] = static_cast<UINT8>(padded[i]);
  }
}

}  // namespace

std::array<UINT8, kAtaIdentifyDataSize> MakeAtaIdentifyData(const std::string &serial,
                                                            const std::string &model) {
  std::array<UINT8, kAtaIdentifyDataSize> data{};
  data[0] = 0x40;  // word 0: fixed device, ATA
  PutAtaString(data.data() + kAtaIdentifySerialOffset, kAtaIdentifySerialSize, serial);
  PutAtaString(data.data() + kAtaIdentifyModelOffset, kAtaIdentifyModelSize, model);
  data[255 * 2] = 0xA5;  // word 255: integrity word signature, checksum below
  UINT8 sum = 0;
  // The last byte makes all 512 bytes add up to zero modulo 256: if the others sum to 0xE5, it is
  // 0x1B. Any field set after this loop would break the sum.
  for (size_t i = 0; i < kAtaIdentifyDataSize - 1; ++i) sum = static_cast<UINT8>(sum + data[i]);
  data[kAtaIdentifyDataSize - 1] = static_cast<UINT8>(-sum);
  return data;
}

AtaDisk::AtaDisk(AtaInterface interface, const std::string &serial, const std::string &model)
    : identify_(MakeAtaIdentifyData(serial, model)) {
  interface_.protocol.Interface =
      interface == AtaInterface::Ide ? EFI_DISK_INFO_IDE_INTERFACE_GUID : EFI_DISK_INFO_AHCI_INTERFACE_GUID;
  interface_.protocol.Inquiry = Inquiry;
  interface_.protocol.Identify = Identify;
  interface_.protocol.SenseData = SenseData;
  interface_.protocol.WhichIde = WhichIde;
  interface_.owner = this;
}

EFI_STATUS EFIAPI AtaDisk::Inquiry(EFI_DISK_INFO_PROTOCOL *, void *, UINT32 *) {
  return EFI_NOT_FOUND;  // ATA disks answer IDENTIFY, not the SCSI inquiry
}

EFI_STATUS EFIAPI AtaDisk::Identify(EFI_DISK_INFO_PROTOCOL *This, void *Data, UINT32 *Size) {
  AtaDisk &self = *reinterpret_cast<Interface *>(This)->owner;
  // Counted before the arguments are checked, so size queries and refused calls show up in
  // IdentifyCalls too.
  ++self.identifyCalls_;
  if (Size == nullptr) return EFI_INVALID_PARAMETER;
  // The size is checked before Data, which lets a caller pass a null Data with size 0 to learn the
  // size it needs.
  if (*Size < kAtaIdentifyDataSize) {
    *Size = kAtaIdentifyDataSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(Data, self.identify_.data(), kAtaIdentifyDataSize);
  *Size = kAtaIdentifyDataSize;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AtaDisk::SenseData(EFI_DISK_INFO_PROTOCOL *, void *, UINT32 *, UINT8 *) {
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI AtaDisk::WhichIde(EFI_DISK_INFO_PROTOCOL *This, UINT32 *Channel, UINT32 *Device) {
  AtaDisk &self = *reinterpret_cast<Interface *>(This)->owner;
  if (std::memcmp(&self.interface_.protocol.Interface, &EFI_DISK_INFO_IDE_INTERFACE_GUID, sizeof(EFI_GUID)) !=
      0)
    return EFI_UNSUPPORTED;
  // Either output may be null when the caller does not want it; the disk reports itself as device
  // 0 on channel 0.
  if (Channel != nullptr) *Channel = 0;
  if (Device != nullptr) *Device = 0;
  return EFI_SUCCESS;
}

}  // namespace sim
