// The global coherency domain (GCD) maps of the simulated DXE core: memory space and I/O
// space as PI defines them. The maps always cover the whole address space; unused parts are
// descriptors of type NonExistent. Adjacent descriptors with identical fields are merged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "firmware_support/uefi/dxe_services.h"

namespace sim {

// One GCD call, for the boot report.
struct GcdOperation {
  std::string operation;  // "AddMemorySpace", "RemoveMemorySpace", ...
  uint64_t base;
  uint64_t length;
  uint64_t value;  // type, capabilities or attributes, whichever the call takes
  EFI_STATUS status;
  uint64_t capabilities = 0;  // AddMemorySpace: the capabilities it gave the range
};

class GcdMemoryMap {
 public:
  // Memory space spans [0, 2^address_bits); I/O space [0, 0x10000).
  explicit GcdMemoryMap(unsigned address_bits = 39);

  EFI_STATUS AddMemorySpace(EFI_GCD_MEMORY_TYPE type, uint64_t base, uint64_t length, uint64_t capabilities);
  EFI_STATUS RemoveMemorySpace(uint64_t base, uint64_t length);
  EFI_STATUS AllocateMemorySpace(EFI_GCD_ALLOCATE_TYPE allocate_type, EFI_GCD_MEMORY_TYPE type,
                                 UINTN alignment_bits, uint64_t length, uint64_t *base, EFI_HANDLE image,
                                 EFI_HANDLE device);
  EFI_STATUS FreeMemorySpace(uint64_t base, uint64_t length);
  EFI_STATUS GetMemorySpaceDescriptor(uint64_t address, EFI_GCD_MEMORY_SPACE_DESCRIPTOR *descriptor) const;
  EFI_STATUS SetMemorySpaceAttributes(uint64_t base, uint64_t length, uint64_t attributes);
  EFI_STATUS SetMemorySpaceCapabilities(uint64_t base, uint64_t length, uint64_t capabilities);
  const std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> &MemorySpaceMap() const { return memory_; }

  EFI_STATUS AddIoSpace(EFI_GCD_IO_TYPE type, uint64_t base, uint64_t length);
  EFI_STATUS RemoveIoSpace(uint64_t base, uint64_t length);
  EFI_STATUS AllocateIoSpace(EFI_GCD_ALLOCATE_TYPE allocate_type, EFI_GCD_IO_TYPE type, UINTN alignment_bits,
                             uint64_t length, uint64_t *base, EFI_HANDLE image, EFI_HANDLE device);
  EFI_STATUS FreeIoSpace(uint64_t base, uint64_t length);
  EFI_STATUS GetIoSpaceDescriptor(uint64_t address, EFI_GCD_IO_SPACE_DESCRIPTOR *descriptor) const;
  const std::vector<EFI_GCD_IO_SPACE_DESCRIPTOR> &IoSpaceMap() const { return io_; }

  // Every call above that changes a map, in order, with its result.
  const std::vector<GcdOperation> &Operations() const { return operations_; }

 private:
  EFI_STATUS Record(const char *operation, uint64_t base, uint64_t length, uint64_t value, EFI_STATUS status);

  uint64_t memory_limit_;
  std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> memory_;
  std::vector<EFI_GCD_IO_SPACE_DESCRIPTOR> io_;
  std::vector<GcdOperation> operations_;
};

}  // namespace sim
