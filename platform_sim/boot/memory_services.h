// Pool, pages and the memory map of the simulated core. Pool blocks and pages are real host
// memory; the core remembers the type and size of each, so that freeing something it did not
// hand out (or handed out and took back already) is caught, and the memory map reports how
// many pages each memory type holds.
//
// The memory map is a model of a machine's physical memory: fixed regions (low memory, the
// legacy hole, reserved and high memory) and, carved from the top of the 32-bit region, what
// each type holds (the platform's own use before drivers ran, plus the pool and pages handed
// out since). Its addresses are those of the model, not of the host blocks.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "firmware_support/uefi/system_table.h"

namespace sim {

class UnwindBoundary;

class Platform;

struct MemoryUsage {
  UINT64 poolBlocks = 0;
  UINT64 poolBytes = 0;
  UINT64 pages = 0;  // AllocatePages only
};

class MemoryServices {
 public:
  // Each descriptor in GetMemoryMap is this long (more than the structure, as real cores do,
  // so that callers must step by the reported size).
  static constexpr UINTN kDescriptorSize = 48;
  static constexpr size_t kMemoryTypes = EfiMaxMemoryType;

  explicit MemoryServices(Platform &platform);
  ~MemoryServices();

  // Boot services.
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void **buffer);
  EFI_STATUS FreePool(void *buffer);
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE allocateType, EFI_MEMORY_TYPE type, UINTN pages,
                           EFI_PHYSICAL_ADDRESS *memory);
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);
  EFI_STATUS GetMemoryMap(UINTN *mapSize, EFI_MEMORY_DESCRIPTOR *map, UINTN *mapKey, UINTN *descriptorSize,
                          UINT32 *descriptorVersion);

  // As AllocatePages(AllocateAnyPages, ...) for pages nothing will read or write: they count
  // and are freed (and checked when freed) as any pages, but have no host memory behind them.
  EFI_STATUS AllocateUntouchedPages(EFI_MEMORY_TYPE type, UINTN pages, EFI_PHYSICAL_ADDRESS *memory);

  // Simulator side.
  UINTN MapKey() const { return mapKey_; }
  MemoryUsage Usage(EFI_MEMORY_TYPE type) const;
  // Pages of `type` in the memory map: the platform's own use plus pool and pages.
  UINT64 PagesInUse(EFI_MEMORY_TYPE type) const;
  // What the platform itself used of each type before the drivers ran (default: a plausible
  // DXE core's footprint).
  void SetPlatformUse(EFI_MEMORY_TYPE type, UINT64 pages);
  // Installed RAM (default 8 GiB); at least 2 GiB.
  void SetInstalledMemory(UINT64 bytes);
  // The descriptors GetMemoryMap would return now.
  std::vector<EFI_MEMORY_DESCRIPTOR> MemoryMap() const;
  bool IsPoolBlock(const void *buffer) const { return LivePoolBlock(buffer) != nullptr; }
  // The memory type a live pool block was allocated as; nullopt for anything else.
  std::optional<EFI_MEMORY_TYPE> PoolTypeOf(const void *buffer) const {
    const PoolBlock *block = LivePoolBlock(buffer);
    if (block == nullptr) return std::nullopt;
    return block->type;
  }
  // Outstanding pool blocks and pages, one line each, with the image that allocated them.
  std::vector<std::string> Outstanding() const;
  // The outstanding pool blocks one image allocated, by address.
  std::vector<const void *> PoolBlocksOf(EFI_HANDLE image) const;

 private:
  struct PoolBlock {
    EFI_MEMORY_TYPE type;
    UINTN size;
    EFI_HANDLE image;
    UINT64 number;  // allocation order: names the block in leak lines instead of its host address
    bool live;      // false: freed, and not handed out again since
  };
  struct PageRange {
    EFI_MEMORY_TYPE type;
    UINT64 pages;
    EFI_HANDLE image;
    UINT64 number;  // of the AllocatePages call; the parts of a partly freed range keep it
  };

  static bool IsValidType(EFI_MEMORY_TYPE type);
  static size_t Slot(EFI_MEMORY_TYPE type);  // OEM/OS types share the reserved slot
  // Code pages run what a loader placed there itself (shim loads GRUB with its own PE loader):
  // they are executable, and the trap handler and the unwind boundary know them as image code.
  static bool IsCodeType(EFI_MEMORY_TYPE type);
  void RegisterCode(UINT64 base, UINT64 pages, EFI_HANDLE owner);
  void UnregisterCode(UINT64 base);
  void RecordPages(UINT64 address, EFI_MEMORY_TYPE type, UINT64 pages);
  static void ReleaseHostPages(UINT64 base, UINT64 pages);
  UINT64 PoolPages(size_t slot) const;
  const PoolBlock *LivePoolBlock(const void *buffer) const {
    auto it = pool_.find(buffer);
    return it == pool_.end() || !it->second.live ? nullptr : &it->second;
  }

  Platform &platform_;
  UINTN mapKey_ = 1;
  UINT64 nextAllocation_ = 1;
  UINT64 installedBytes_ = 8ULL << 30;
  // Every address AllocatePool handed out: a freed block keeps its entry (not live) until the
  // heap hands the address out again, so that a second free of it is told from a foreign one.
  // Hashed: the boot's pool traffic looks a block up on every allocation and free.
  std::unordered_map<const void *, PoolBlock> pool_;
  std::map<UINT64, PageRange> pages_;                            // by base address
  std::map<UINT64, std::unique_ptr<UnwindBoundary>> codePages_;  // code allocations by base
  std::array<MemoryUsage, kMemoryTypes> usage_{};
  std::array<UINT64, kMemoryTypes> platformUse_{};
};

}  // namespace sim
