#include "platform_sim/boot/memory_services.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform_sim/boot/untouched_page_space.h"
#include "platform_sim/pe/unwind_boundary.h"
#include "platform_sim/platform.h"
#include "platform_sim/trap/image_guard.h"

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace sim {
namespace {

constexpr UINT64 kRamAttributes = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;
constexpr UINT64 kLowTop = 0xA0000;      // end of conventional low memory
constexpr UINT64 kMainBase = 0x100000;   // 1 MiB
constexpr UINT64 kMainTop = 0x80000000;  // 2 GiB: the rest of the 32-bit space is reserved/MMIO
// Where the host places what must lie below 4 GiB (MAP_32BIT: the PE images, pages below a
// maximum address): 1 GiB to 2 GiB. A loader that takes a range of the map by address must not
// find it there, so the map gives that window as memory the machine does not hand out, and the
// used pages of each type are carved below it.
constexpr UINT64 kHostWindowBase = 0x40000000;
constexpr UINT64 kHighBase = 0x100000000ULL;  // 4 GiB
constexpr UINT64 kPoolOverhead = 16;          // header bytes a pool block costs

// Order in which the model carves each type's pages from the top of the main region.
constexpr EFI_MEMORY_TYPE kCarveOrder[] = {
    EfiRuntimeServicesCode, EfiRuntimeServicesData, EfiACPIMemoryNVS,    EfiACPIReclaimMemory,
    EfiReservedMemoryType,  EfiBootServicesCode,    EfiBootServicesData, EfiLoaderCode,
    EfiLoaderData,          EfiUnusableMemory,      EfiPalCode,          EfiPersistentMemory,
};

// A simulated physical address is the host address, so memory the map offers must be memory the
// host process can place there: a loader picks a range from the map and asks for it with
// AllocateAddress (a kernel's EFI stub picks its place at random). Above 4 GiB that holds unless
// something else owns the range, as AddressSanitizer's shadow gap does; then the map offers no
// memory there.
bool HostCanPlaceHighMemory(UINT64 bytes) {
  static const bool can = [bytes] {
    void *want = reinterpret_cast<void *>(kHighBase);
    void *got = mmap(want, bytes, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (got == MAP_FAILED) return false;
    munmap(got, bytes);
    return got == want;
  }();
  return can;
}

std::string Describe(UINT64 number, EFI_MEMORY_TYPE type, UINT64 size, const char *unit) {
  char text[96];
  std::snprintf(text, sizeof text, "#%llu (type %u, %llu %s)", static_cast<unsigned long long>(number),
                static_cast<unsigned>(type), static_cast<unsigned long long>(size), unit);
  return text;
}

}  // namespace

MemoryServices::MemoryServices(Platform &platform) : platform_(platform) {
  // About what a boot to the boot manager's last step hands out, so the table is not grown
  // step by step while it runs.
  pool_.reserve(256);
  // A DXE core's own footprint before any driver runs.
  platformUse_[EfiBootServicesCode] = 0x300;
  platformUse_[EfiBootServicesData] = 0x1800;
  platformUse_[EfiRuntimeServicesCode] = 0x80;
  platformUse_[EfiRuntimeServicesData] = 0x180;
  platformUse_[EfiACPIReclaimMemory] = 0x30;
  platformUse_[EfiACPIMemoryNVS] = 0x100;
  platformUse_[EfiReservedMemoryType] = 0x400;
}

MemoryServices::~MemoryServices() {
  while (!codePages_.empty()) UnregisterCode(codePages_.begin()->first);
  for (auto &[block, info] : pool_)
    if (info.live) std::free(const_cast<void *>(block));
  for (auto &[base, range] : pages_) ReleaseHostPages(base, range.pages);
}

void MemoryServices::ReleaseHostPages(UINT64 base, UINT64 pages) {
  if (GiveBackUntouchedPages(base, pages)) return;
  munmap(reinterpret_cast<void *>(base), pages * EFI_PAGE_SIZE);
}

bool MemoryServices::IsCodeType(EFI_MEMORY_TYPE type) {
  return type == EfiLoaderCode || type == EfiBootServicesCode || type == EfiRuntimeServicesCode;
}

// Code pages are mapped executable from the start (see AllocatePages); what is left of them
// after a partial free stays so.
void MemoryServices::RegisterCode(UINT64 base, UINT64 pages, EFI_HANDLE owner) {
  const UINT64 bytes = pages * EFI_PAGE_SIZE;
  const std::string name = platform_.Images().ImageName(owner);
  RegisterImageCode(base, bytes, "code pages of " + (name.empty() ? std::string("the core") : name));
  codePages_[base] = std::make_unique<UnwindBoundary>(base, bytes);
}

void MemoryServices::UnregisterCode(UINT64 base) {
  auto it = codePages_.find(base);
  if (it == codePages_.end()) return;
  UnregisterImageCode(base);
  codePages_.erase(it);
}

bool MemoryServices::IsValidType(EFI_MEMORY_TYPE type) {
  if (type == EfiConventionalMemory || type == EfiPersistentMemory || type == EfiUnacceptedMemoryType)
    return false;
  return type < EfiMaxMemoryType || type >= 0x70000000;
}

size_t MemoryServices::Slot(EFI_MEMORY_TYPE type) {
  return type < EfiMaxMemoryType ? static_cast<size_t>(type) : static_cast<size_t>(EfiReservedMemoryType);
}

EFI_STATUS MemoryServices::AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void **buffer) {
  if (buffer == nullptr || !IsValidType(type)) return EFI_INVALID_PARAMETER;
  if (size > (UINTN{1} << 40)) return EFI_OUT_OF_RESOURCES;
  // Pool memory is 8-byte aligned; malloc gives at least that. A zero-size request still
  // gets a block of its own.
  void *block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) return EFI_OUT_OF_RESOURCES;
  pool_.insert_or_assign(block,
                         PoolBlock{type, size, platform_.Images().RunningImage(), nextAllocation_++, true});
  MemoryUsage &usage = usage_[Slot(type)];
  ++usage.poolBlocks;
  usage.poolBytes += size;
  ++mapKey_;
  *buffer = block;
  return EFI_SUCCESS;
}

EFI_STATUS MemoryServices::FreePool(void *buffer) {
  auto it = pool_.find(buffer);
  if (it == pool_.end() || !it->second.live) {
    const char *what = buffer == nullptr                                ? "NULL buffer"
                       : it != pool_.end()                              ? "block already freed"
                       : pages_.count(reinterpret_cast<UINT64>(buffer)) ? "page memory, not pool"
                                                                        : "not a pool block";
    platform_.Misuse().Report("FreePool", what);
    return EFI_INVALID_PARAMETER;
  }
  MemoryUsage &usage = usage_[Slot(it->second.type)];
  --usage.poolBlocks;
  usage.poolBytes -= it->second.size;
  std::free(buffer);
  it->second.live = false;
  ++mapKey_;
  return EFI_SUCCESS;
}

EFI_STATUS MemoryServices::AllocatePages(EFI_ALLOCATE_TYPE allocateType, EFI_MEMORY_TYPE type, UINTN pages,
                                         EFI_PHYSICAL_ADDRESS *memory) {
  if (memory == nullptr || allocateType >= MaxAllocateType || !IsValidType(type))
    return EFI_INVALID_PARAMETER;
  if (pages == 0 || pages > (UINT64{1} << 28)) return EFI_NOT_FOUND;
  size_t bytes = pages * EFI_PAGE_SIZE;
  // Executable in the same call that maps them: a separate mprotect would cost a system call
  // for every image the core loads.
  const int protection = PROT_READ | PROT_WRITE | (IsCodeType(type) ? PROT_EXEC : 0);
  void *base = MAP_FAILED;
  switch (allocateType) {
    case AllocateAnyPages:
      base = mmap(nullptr, bytes, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      break;
    case AllocateMaxAddress: {
      UINT64 max = *memory;
      int flags = MAP_PRIVATE | MAP_ANONYMOUS | (max < 0x7FFFFFFFFFFFULL ? MAP_32BIT : 0);
      base = mmap(nullptr, bytes, protection, flags, -1, 0);
      if (base != MAP_FAILED && reinterpret_cast<UINT64>(base) + bytes - 1 > max) {
        munmap(base, bytes);
        base = MAP_FAILED;
      }
      break;
    }
    case AllocateAddress: {
      // Honoured when the host has that range free; otherwise the range counts as taken.
      if (*memory % EFI_PAGE_SIZE != 0) return EFI_NOT_FOUND;
      void *want = reinterpret_cast<void *>(*memory);
      base = mmap(want, bytes, protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
      if (base != MAP_FAILED && base != want) {
        munmap(base, bytes);
        base = MAP_FAILED;
      }
      break;
    }
    default:
      return EFI_INVALID_PARAMETER;
  }
  if (base == MAP_FAILED) return allocateType == AllocateAnyPages ? EFI_OUT_OF_RESOURCES : EFI_NOT_FOUND;
  UINT64 address = reinterpret_cast<UINT64>(base);
  RecordPages(address, type, pages);
  *memory = address;
  return EFI_SUCCESS;
}

EFI_STATUS MemoryServices::AllocateUntouchedPages(EFI_MEMORY_TYPE type, UINTN pages,
                                                  EFI_PHYSICAL_ADDRESS *memory) {
  if (memory == nullptr || !IsValidType(type)) return EFI_INVALID_PARAMETER;
  if (pages == 0 || pages > (UINT64{1} << 28)) return EFI_NOT_FOUND;
  const UINT64 address = TakeUntouchedPages(pages);
  if (address == 0) return AllocatePages(AllocateAnyPages, type, pages, memory);
  RecordPages(address, type, pages);
  *memory = address;
  return EFI_SUCCESS;
}

void MemoryServices::RecordPages(UINT64 address, EFI_MEMORY_TYPE type, UINT64 pages) {
  pages_[address] = PageRange{type, pages, platform_.Images().RunningImage(), nextAllocation_++};
  if (IsCodeType(type)) RegisterCode(address, pages, platform_.Images().RunningImage());
  usage_[Slot(type)].pages += pages;
  ++mapKey_;
}

EFI_STATUS MemoryServices::FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  if (memory % EFI_PAGE_SIZE != 0 || pages == 0) {
    platform_.Misuse().Report("FreePages", "address not page aligned or no pages");
    return EFI_INVALID_PARAMETER;
  }
  // The range must lie inside one allocation; part of one may be given back.
  auto it = pages_.upper_bound(memory);
  if (it != pages_.begin()) --it;
  UINT64 end = memory + pages * EFI_PAGE_SIZE;
  if (it == pages_.end() || memory < it->first || end > it->first + it->second.pages * EFI_PAGE_SIZE) {
    platform_.Misuse().Report("FreePages",
                              "not allocated with AllocatePages: " + std::to_string(pages) + " pages");
    return EFI_NOT_FOUND;
  }
  UINT64 base = it->first;
  PageRange range = it->second;
  pages_.erase(it);
  UnregisterCode(base);
  ReleaseHostPages(memory, pages);
  if (memory > base)
    pages_[base] = PageRange{range.type, (memory - base) / EFI_PAGE_SIZE, range.image, range.number};
  UINT64 rangeEnd = base + range.pages * EFI_PAGE_SIZE;
  if (end < rangeEnd)
    pages_[end] = PageRange{range.type, (rangeEnd - end) / EFI_PAGE_SIZE, range.image, range.number};
  // What is left of a code allocation stays code.
  if (IsCodeType(range.type)) {
    if (memory > base) RegisterCode(base, (memory - base) / EFI_PAGE_SIZE, range.image);
    if (end < rangeEnd) RegisterCode(end, (rangeEnd - end) / EFI_PAGE_SIZE, range.image);
  }
  usage_[Slot(range.type)].pages -= pages;
  ++mapKey_;
  return EFI_SUCCESS;
}

MemoryUsage MemoryServices::Usage(EFI_MEMORY_TYPE type) const {
  return usage_[Slot(type)];
}

UINT64 MemoryServices::PoolPages(size_t slot) const {
  const MemoryUsage &u = usage_[slot];
  return EFI_SIZE_TO_PAGES(u.poolBytes + u.poolBlocks * kPoolOverhead);
}

UINT64 MemoryServices::PagesInUse(EFI_MEMORY_TYPE type) const {
  size_t slot = Slot(type);
  return platformUse_[slot] + PoolPages(slot) + usage_[slot].pages;
}

void MemoryServices::SetPlatformUse(EFI_MEMORY_TYPE type, UINT64 pages) {
  platformUse_[Slot(type)] = pages;
  ++mapKey_;
}

void MemoryServices::SetInstalledMemory(UINT64 bytes) {
  installedBytes_ = bytes < (2ULL << 30) ? (2ULL << 30) : bytes;
  ++mapKey_;
}

std::vector<EFI_MEMORY_DESCRIPTOR> MemoryServices::MemoryMap() const {
  std::vector<EFI_MEMORY_DESCRIPTOR> map;
  auto add = [&](UINT32 type, UINT64 start, UINT64 pages, UINT64 attributes) {
    if (pages != 0) map.push_back(EFI_MEMORY_DESCRIPTOR{type, start, 0, pages, attributes});
  };
  add(EfiConventionalMemory, 0, kLowTop / EFI_PAGE_SIZE, kRamAttributes);
  add(EfiReservedMemoryType, kLowTop, (kMainBase - kLowTop) / EFI_PAGE_SIZE, kRamAttributes);

  // Carve the used pages of each type from the top of the main region, downwards.
  struct Carved {
    EFI_MEMORY_TYPE type;
    UINT64 pages;
  };
  std::vector<Carved> carved;
  UINT64 available = (kHostWindowBase - kMainBase) / EFI_PAGE_SIZE;
  UINT64 used = 0;
  for (EFI_MEMORY_TYPE type : kCarveOrder) {
    UINT64 pages = PagesInUse(type);
    if (pages > available - used) pages = available - used;
    if (pages == 0) continue;
    carved.push_back({type, pages});
    used += pages;
  }
  add(EfiConventionalMemory, kMainBase, available - used, kRamAttributes);
  UINT64 cursor = kHostWindowBase - used * EFI_PAGE_SIZE;
  for (auto it = carved.rbegin(); it != carved.rend(); ++it) {
    bool runtime = it->type == EfiRuntimeServicesCode || it->type == EfiRuntimeServicesData;
    add(it->type, cursor, it->pages, kRamAttributes | (runtime ? EFI_MEMORY_RUNTIME : 0));
    cursor += it->pages * EFI_PAGE_SIZE;
  }
  add(EfiUnusableMemory, kHostWindowBase, (kMainTop - kHostWindowBase) / EFI_PAGE_SIZE, kRamAttributes);
  UINT64 highBytes = installedBytes_ - kMainTop;
  if (HostCanPlaceHighMemory(highBytes))
    add(EfiConventionalMemory, kHighBase, highBytes / EFI_PAGE_SIZE, kRamAttributes);
  return map;
}

EFI_STATUS MemoryServices::GetMemoryMap(UINTN *mapSize, EFI_MEMORY_DESCRIPTOR *map, UINTN *mapKey,
                                        UINTN *descriptorSize, UINT32 *descriptorVersion) {
  if (mapSize == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<EFI_MEMORY_DESCRIPTOR> descriptors = MemoryMap();
  UINTN needed = descriptors.size() * kDescriptorSize;
  if (descriptorSize != nullptr) *descriptorSize = kDescriptorSize;
  if (descriptorVersion != nullptr) *descriptorVersion = EFI_MEMORY_DESCRIPTOR_VERSION;
  if (*mapSize < needed) {
    *mapSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (map == nullptr) return EFI_INVALID_PARAMETER;
  UINT8 *out = reinterpret_cast<UINT8 *>(map);
  for (const EFI_MEMORY_DESCRIPTOR &d : descriptors) {
    std::memset(out, 0, kDescriptorSize);
    std::memcpy(out, &d, sizeof d);
    out += kDescriptorSize;
  }
  *mapSize = needed;
  if (mapKey != nullptr) *mapKey = mapKey_;
  return EFI_SUCCESS;
}

std::vector<const void *> MemoryServices::PoolBlocksOf(EFI_HANDLE image) const {
  std::vector<const void *> blocks;
  for (const auto &[block, info] : pool_)
    if (info.live && info.image == image) blocks.push_back(block);
  std::sort(blocks.begin(), blocks.end());
  return blocks;
}

std::vector<std::string> MemoryServices::Outstanding() const {
  std::vector<std::string> lines;
  auto owner = [&](EFI_HANDLE image) {
    std::string name = platform_.Images().ImageName(image);
    return name.empty() ? std::string() : " by " + name;
  };
  // In allocation order: the maps are keyed by host address, which differs run to run.
  std::vector<std::pair<UINT64, std::string>> numbered;
  for (const auto &[block, info] : pool_)
    if (info.live)
      numbered.push_back(
          {info.number, "pool " + Describe(info.number, info.type, info.size, "bytes") + owner(info.image)});
  for (const auto &[base, range] : pages_)
    numbered.push_back({range.number, "pages " + Describe(range.number, range.type, range.pages, "pages") +
                                          owner(range.image)});
  std::stable_sort(numbered.begin(), numbered.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  for (auto &[number, line] : numbered) lines.push_back(std::move(line));
  return lines;
}

}  // namespace sim
