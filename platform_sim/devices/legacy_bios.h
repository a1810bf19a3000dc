// A compatibility support module's legacy BIOS protocol as the boot manager meets it: GetBbsInfo
// hands out the BBS table, and the description strings its entries point at lie in real-mode
// memory (below 1 MiB), which the model maps into the simulated processor's memory space.
#pragma once

#include <string>
#include <vector>

#include "firmware_support/uefi/protocols/legacy_bios.h"

namespace sim {

class Platform;

class LegacyBios {
 public:
  explicit LegacyBios(Platform &platform);
  LegacyBios(const LegacyBios &) = delete;
  LegacyBios &operator=(const LegacyBios &) = delete;

  // An entry; `description` (may be empty: no string) is placed in real-mode memory and the
  // entry's DescStringSegment:Offset point at it (a description that no longer fits the string
  // area gets none). The handle goes into IBV1/IBV2.
  BBS_TABLE &AddEntry(UINT16 deviceType, UINT32 bus, UINT32 device, UINT32 function,
                      const std::string &description, void *handle = nullptr, UINT16 bootPriority = 0);
  // Installs the protocol and maps real-mode memory.
  EFI_STATUS Install();

  std::vector<BBS_TABLE> &Table() { return table_; }

  // Segment 0xE000, 64 KiB: the F000 segment above is where a machine keeps its DXE volume.
  static constexpr UINT64 kStringArea = 0xE0000;
  static constexpr UINT64 kStringAreaSize = 0x10000;

 private:
  struct Interface {
    EFI_LEGACY_BIOS_PROTOCOL protocol;  // first: This is the interface
    LegacyBios *owner;
  };
  static EFI_STATUS EFIAPI GetBbsInfo(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *HddCount, void **HddInfo,
                                      UINT16 *BbsCount, BBS_TABLE **BbsTable);

  Platform &platform_;
  Interface interface_{};
  std::vector<BBS_TABLE> table_;
  std::vector<UINT8> strings_;  // the bytes at kStringArea
};

}  // namespace sim
