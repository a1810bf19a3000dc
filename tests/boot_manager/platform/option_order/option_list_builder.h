// Boot option lists for the option-order tests: nodes described field by field and allocated
// from the pool the code under test frees into (the host pool or the simulator's), and paths of
// the kinds the policies tell apart.
#pragma once

#include <array>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "boot_manager/core/load_options/boot_option_list.h"
#include "tests/boot_manager/core/load_options/load_option_bytes.h"

namespace option_order_test {

using load_option_test::Bytes;

struct OptionFields {
  UINT16 number = kUnnumberedOption;
  UINT32 key = kNoOrderKey;
  UINT32 tag = kNoGroupTag;
  UINT32 attributes = LOAD_OPTION_ACTIVE;
  std::u16string description;
  Bytes path;
  bool present = false;                // matched to a device (a DeviceHandle is set)
  std::optional<UINT16> bbsEntryType;  // matched to a BBS entry of this device type
  INT16 bbsIndex = -1;
};

// Owns the BBS table entries nodes point to; the nodes belong to the list they were added to.
class OptionListBuilder {
 public:
  BootOptionNode *Add(BootOptionList *list, const OptionFields &fields);

 private:
  std::deque<std::array<UINT8, 32>> bbsEntries_;
};

// Paths.
Bytes NvmeFilePath(const std::u16string &file);  // PciRoot/Pci/NVMe/HD/File
Bytes UsbDiskPath();                             // PciRoot/Pci/USB/HD/File
Bytes CdRomPath();                               // PciRoot/Pci/SATA/CDROM
Bytes UsbCdRomPath();                            // PciRoot/Pci/USB/CDROM
Bytes Ipv4Path();                                // PciRoot/Pci/Pci/IPv4 (no MAC before)
Bytes Ipv6Path();
Bytes HttpUriPath(bool wifi = false);  // PciRoot/Pci/[WiFi|MAC]/IPv4/Uri
Bytes NvmePath();                      // PciRoot/Pci/NVMe, nothing deciding
Bytes ShellPath(bool withFile = false, bool rightFile = true);
// The Windows To Go stick's option as Windows writes it.
Bytes WindowsToGoPath();

}  // namespace option_order_test
