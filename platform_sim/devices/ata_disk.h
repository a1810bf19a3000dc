// A SATA or PATA disk as its controller driver presents it: the disk information protocol with
// the IDE or AHCI interface GUID and the 512-byte IDENTIFY DEVICE data, whose strings hold two
// characters per word with the first in the high byte, blank padded, as ATA stores them.
#pragma once

#include <array>
#include <string>

#include "firmware_support/uefi/protocols/disk_info.h"

namespace sim {

enum class AtaInterface { Ide, Ahci };

// The identify data of a disk with this serial number and model (each cut to its field).
std::array<UINT8, kAtaIdentifyDataSize> MakeAtaIdentifyData(const std::string &serial,
                                                            const std::string &model);

class AtaDisk {
 public:
  AtaDisk(AtaInterface interface, const std::string &serial, const std::string &model);
  AtaDisk(const AtaDisk &) = delete;
  AtaDisk &operator=(const AtaDisk &) = delete;

  // The disk information protocol, to be installed on the disk's handle.
  EFI_DISK_INFO_PROTOCOL *DiskInfo() { return &interface_.protocol; }
  const std::array<UINT8, kAtaIdentifyDataSize> &IdentifyData() const { return identify_; }
  unsigned IdentifyCalls() const { return identifyCalls_; }

 private:
  struct Interface {
    EFI_DISK_INFO_PROTOCOL protocol;  // first: This is the interface
    AtaDisk *owner;
  };
  static EFI_STATUS EFIAPI Inquiry(EFI_DISK_INFO_PROTOCOL *This, void *Data, UINT32 *Size);
  static EFI_STATUS EFIAPI Identify(EFI_DISK_INFO_PROTOCOL *This, void *Data, UINT32 *Size);
  static EFI_STATUS EFIAPI SenseData(EFI_DISK_INFO_PROTOCOL *This, void *Data, UINT32 *Size, UINT8 *Number);
  static EFI_STATUS EFIAPI WhichIde(EFI_DISK_INFO_PROTOCOL *This, UINT32 *Channel, UINT32 *Device);

  Interface interface_{};
  std::array<UINT8, kAtaIdentifyDataSize> identify_{};
  unsigned identifyCalls_ = 0;
};

}  // namespace sim
