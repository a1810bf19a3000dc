// Builds the HOB list the PEI phase would hand to DXE: the handoff (PHIT) HOB first, then the
// HOBs in the order they were added, then the end HOB, in one contiguous 8-byte aligned
// buffer.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "firmware_support/uefi/hob.h"

namespace sim {

class HobBuilder {
 public:
  explicit HobBuilder(UINT32 boot_mode = BOOT_WITH_FULL_CONFIGURATION) : boot_mode_(boot_mode) {}

  HobBuilder &SetBootMode(UINT32 boot_mode);
  // The PHIT memory fields (EfiMemoryTop, EfiMemoryBottom, EfiFreeMemoryTop, EfiFreeMemoryBottom).
  HobBuilder &SetPhitMemory(uint64_t top, uint64_t bottom, uint64_t free_top, uint64_t free_bottom);

  HobBuilder &AddGuidHob(const EFI_GUID &name, std::span<const uint8_t> data);
  HobBuilder &AddFirmwareVolume(uint64_t base, uint64_t length);
  HobBuilder &AddFirmwareVolume2(uint64_t base, uint64_t length, const EFI_GUID &fv_name,
                                 const EFI_GUID &file_name);
  HobBuilder &AddFirmwareVolume3(uint64_t base, uint64_t length, UINT32 authentication_status, bool extracted,
                                 const EFI_GUID &fv_name, const EFI_GUID &file_name);
  HobBuilder &AddCapsule(uint64_t base, uint64_t length);
  HobBuilder &AddMemoryAllocation(uint64_t base, uint64_t length, EFI_MEMORY_TYPE type,
                                  const EFI_GUID &name = EFI_GUID{});
  HobBuilder &AddResourceDescriptor(UINT32 resource_type, UINT32 attributes, uint64_t base, uint64_t length,
                                    const EFI_GUID &owner = EFI_GUID{});
  // A HOB of any type with the given body after its generic header, padded to 8 bytes: for
  // HOBs too short or otherwise damaged.
  HobBuilder &AddRawHob(UINT16 type, std::span<const uint8_t> body) { return Append(type, body); }

  // The list as bytes. The storage belongs to the builder and stays put until the next Build()
  // or the builder's destruction; the PHIT EfiEndOfHobList holds the address of the end HOB
  // inside it.
  std::span<const uint8_t> Build();
  // The start of the last built list (NULL before the first Build()).
  const void *List() const { return storage_.empty() ? nullptr : storage_.data(); }

 private:
  HobBuilder &Append(UINT16 type, std::span<const uint8_t> body);

  UINT32 boot_mode_;
  uint64_t memory_top_ = 0x80000000, memory_bottom_ = 0x70000000;
  uint64_t free_top_ = 0x7F000000, free_bottom_ = 0x70100000;
  std::vector<uint8_t> hobs_;      // the HOBs after the PHIT, each padded to 8 bytes
  std::vector<uint64_t> storage_;  // built list (uint64_t for the alignment)
};

}  // namespace sim
