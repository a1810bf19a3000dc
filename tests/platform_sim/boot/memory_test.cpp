// Pool and page accounting by memory type, and the memory map that reflects it.
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "boot_fixture.h"
#include "platform_sim/cpu/cpu_sim.h"
#include "platform_sim/trap/image_guard.h"
#include "platform_sim/trap/trap_handler.h"

namespace sim::test {
namespace {

using MemoryTest = BootTest;

// What the host lets the process do at `address` ("rw-p", "rwxp", ...), from its mappings;
// empty where nothing is mapped.
std::string HostAccess(UINT64 address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long long start = 0, end = 0;
    char access[5] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %4s", &start, &end, access) == 3 && address >= start &&
        address < end)
      return access;
  }
  return {};
}

// Without reading the mappings (which could allocate into a hole just made).
bool HostMapped(UINT64 address) {
  unsigned char resident = 0;
  return mincore(reinterpret_cast<void *>(address), EFI_PAGE_SIZE, &resident) == 0 || errno != ENOMEM;
}

UINT64 MapPages(EFI_BOOT_SERVICES *bs, UINT32 type) {
  UINTN size = 0, key = 0, descriptorSize = 0;
  UINT32 version = 0;
  EXPECT_EQ(bs->GetMemoryMap(&size, nullptr, &key, &descriptorSize, &version), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(descriptorSize, 48u) << "larger than the structure: callers must step by the reported size";
  EXPECT_EQ(version, EFI_MEMORY_DESCRIPTOR_VERSION);
  std::vector<UINT8> map(size + 8 * descriptorSize);
  size = map.size();
  EXPECT_EQ(bs->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(map.data()), &key,
                             &descriptorSize, &version),
            EFI_SUCCESS);
  UINT64 pages = 0, previousEnd = 0;
  for (UINTN offset = 0; offset < size; offset += descriptorSize) {
    const auto *d = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(map.data() + offset);
    EXPECT_GE(d->PhysicalStart, previousEnd) << "descriptors are sorted and do not overlap";
    previousEnd = d->PhysicalStart + d->NumberOfPages * EFI_PAGE_SIZE;
    if (d->Type == type) pages += d->NumberOfPages;
  }
  return pages;
}

TEST_F(MemoryTest, MemoryMapCountsPoolAndPagesByType) {
  const UINT64 bsData = MapPages(bs, EfiBootServicesData);
  const UINT64 rtData = MapPages(bs, EfiRuntimeServicesData);

  void *big = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 64 * EFI_PAGE_SIZE, &big), EFI_SUCCESS);
  EFI_PHYSICAL_ADDRESS pages = 0;
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiRuntimeServicesData, 3, &pages), EFI_SUCCESS);
  EXPECT_EQ(pages % EFI_PAGE_SIZE, 0u);
  static_cast<volatile UINT8 *>(reinterpret_cast<void *>(pages))[3 * EFI_PAGE_SIZE - 1] = 1;  // real memory

  EXPECT_GE(MapPages(bs, EfiBootServicesData), bsData + 64);
  EXPECT_EQ(MapPages(bs, EfiRuntimeServicesData), rtData + 3);
  EXPECT_EQ(platform.Memory().Usage(EfiBootServicesData).poolBytes, 64 * EFI_PAGE_SIZE);

  ASSERT_EQ(bs->FreePages(pages + EFI_PAGE_SIZE, 2), EFI_SUCCESS) << "the tail of an allocation";
  EXPECT_EQ(MapPages(bs, EfiRuntimeServicesData), rtData + 1);
  ASSERT_EQ(bs->FreePages(pages, 1), EFI_SUCCESS);
  ASSERT_EQ(bs->FreePool(big), EFI_SUCCESS);
  EXPECT_EQ(MapPages(bs, EfiBootServicesData), bsData);
  EXPECT_EQ(MapPages(bs, EfiRuntimeServicesData), rtData);
}

// What an image still holds is what a leak check compares: its live blocks by address, with
// neither the blocks it freed nor another owner's among them.
TEST_F(MemoryTest, PoolBlocksOfAnImageAreItsLiveOnesByAddress) {
  const std::vector<const void *> before = platform.Memory().PoolBlocksOf(platform.CoreImageHandle());
  std::vector<void *> blocks(8);
  for (void *&block : blocks) ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 40, &block), EFI_SUCCESS);
  ASSERT_EQ(bs->FreePool(blocks[2]), EFI_SUCCESS);
  ASSERT_EQ(bs->FreePool(blocks[5]), EFI_SUCCESS);
  std::vector<const void *> live = before;
  live.insert(live.end(), {blocks[0], blocks[1], blocks[3], blocks[4], blocks[6], blocks[7]});
  std::sort(live.begin(), live.end());
  EXPECT_EQ(platform.Memory().PoolBlocksOf(platform.CoreImageHandle()), live);
  EXPECT_TRUE(platform.Memory().PoolBlocksOf(&blocks).empty()) << "no other owner's blocks";
  EXPECT_FALSE(platform.Memory().IsPoolBlock(blocks[2]));
  for (size_t i : {0, 1, 3, 4, 6, 7}) bs->FreePool(blocks[i]);
  EXPECT_EQ(platform.Memory().PoolBlocksOf(platform.CoreImageHandle()), before);
}

TEST_F(MemoryTest, PoolTypesFollowTheRulesOfAllocatePool) {
  struct Case {
    UINT32 type;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {EfiBootServicesData, EFI_SUCCESS},
      {EfiRuntimeServicesData, EFI_SUCCESS},
      {EfiACPIMemoryNVS, EFI_SUCCESS},
      {0x80000001, EFI_SUCCESS},  // OS-defined
      {EfiConventionalMemory, EFI_INVALID_PARAMETER},
      {EfiPersistentMemory, EFI_INVALID_PARAMETER},
      {EfiMaxMemoryType, EFI_INVALID_PARAMETER},
  };
  for (const Case &c : cases) {
    void *block = nullptr;
    EXPECT_EQ(bs->AllocatePool(static_cast<EFI_MEMORY_TYPE>(c.type), 24, &block), c.expected) << c.type;
    if (block != nullptr) {
      EXPECT_EQ(reinterpret_cast<UINTN>(block) % 8, 0u);
      bs->FreePool(block);
    }
  }
}

TEST_F(MemoryTest, ConfigurationTablesAreAddedReplacedAndDeleted) {
  // The platform starts with tables of its own (the simulated processor's); count from there.
  const UINTN base = st->NumberOfTableEntries;
  auto tableOf = [&](const EFI_GUID &guid) -> void * {
    for (UINTN i = 0; i < st->NumberOfTableEntries; ++i)
      if (st->ConfigurationTable[i].VendorGuid == guid) return st->ConfigurationTable[i].VendorTable;
    return nullptr;
  };
  int first = 1, second = 2;
  ASSERT_EQ(bs->InstallConfigurationTable(&kProtocolA, &first), EFI_SUCCESS);
  ASSERT_EQ(bs->InstallConfigurationTable(&kProtocolB, &second), EFI_SUCCESS);
  ASSERT_EQ(bs->InstallConfigurationTable(&kProtocolA, &second), EFI_SUCCESS);
  ASSERT_EQ(st->NumberOfTableEntries, base + 2);
  EXPECT_EQ(tableOf(kProtocolA), &second);
  ASSERT_EQ(bs->InstallConfigurationTable(&kProtocolA, nullptr), EFI_SUCCESS);
  ASSERT_EQ(st->NumberOfTableEntries, base + 1);
  EXPECT_EQ(tableOf(kProtocolA), nullptr);
  EXPECT_EQ(tableOf(kProtocolB), &second);
  EXPECT_EQ(bs->InstallConfigurationTable(&kProtocolA, nullptr), EFI_NOT_FOUND);
}

// A loader may place a program in pages of its own and run it (shim loads GRUB so): code
// pages execute, and what runs there is image code whose privileged instructions are emulated;
// data pages are no code and do not execute, what is left of a code allocation after a partial
// free stays code, and a freed page is gone.
TEST_F(MemoryTest, CodePagesRunWhatALoaderPlacesThere) {
  ArmTraps();
  struct Case {
    EFI_MEMORY_TYPE type;
    bool code;
  };
  const Case cases[] = {{EfiLoaderCode, true},
                        {EfiBootServicesCode, true},
                        {EfiRuntimeServicesCode, true},
                        {EfiLoaderData, false},
                        {EfiBootServicesData, false}};
  // mov rax, cr0; ret
  const UINT8 program[] = {0x0F, 0x20, 0xC0, 0xC3};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    EFI_PHYSICAL_ADDRESS pages = 0;
    ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, c.type, 3, &pages), EFI_SUCCESS);
    EXPECT_EQ(FindImageCode(pages) != nullptr, c.code);
    EXPECT_EQ(HostAccess(pages), c.code ? "rwxp" : "rw-p");
    if (c.code) {
      std::memcpy(reinterpret_cast<void *>(pages + EFI_PAGE_SIZE), program, sizeof program);
      UINT64 cr0 = 0;
      RunImageCode([&] { cr0 = reinterpret_cast<UINT64 (*)()>(pages + EFI_PAGE_SIZE)(); });
      EXPECT_EQ(cr0, CpuSim::kInitialCr0);
      EXPECT_EQ(FindImageCode(pages)->name, "code pages of DxeCore");
    }
    ASSERT_EQ(bs->FreePages(pages, 1), EFI_SUCCESS);
    EXPECT_EQ(FindImageCode(pages), nullptr);
    EXPECT_FALSE(HostMapped(pages)) << "a freed page is no memory the firmware can still reach";
    EXPECT_EQ(FindImageCode(pages + EFI_PAGE_SIZE) != nullptr, c.code) << "the rest of the allocation";
    EXPECT_EQ(HostAccess(pages + EFI_PAGE_SIZE), c.code ? "rwxp" : "rw-p");
    ASSERT_EQ(bs->FreePages(pages + EFI_PAGE_SIZE, 2), EFI_SUCCESS);
    EXPECT_EQ(FindImageCode(pages + EFI_PAGE_SIZE), nullptr);
    EXPECT_FALSE(HostMapped(pages + 2 * EFI_PAGE_SIZE));
  }
}

// Pages that only stand for something in the map (an image that runs from its own mapping)
// count, free and are checked as any pages, but no host memory is behind them: a touch faults.
TEST_F(MemoryTest, UntouchedPagesCountAsPagesWithoutHostMemory) {
  const UINT64 codeBefore = MapPages(bs, EfiBootServicesCode);
  MemoryServices &memory = platform.Memory();
  EFI_PHYSICAL_ADDRESS first = 0, second = 0;
  ASSERT_EQ(memory.AllocateUntouchedPages(EfiBootServicesCode, 3, &first), EFI_SUCCESS);
  ASSERT_EQ(memory.AllocateUntouchedPages(EfiBootServicesCode, 2, &second), EFI_SUCCESS);
  EXPECT_EQ(first % EFI_PAGE_SIZE, 0u);
  EXPECT_TRUE(second >= first + 3 * EFI_PAGE_SIZE || second + 2 * EFI_PAGE_SIZE <= first) << "no overlap";
  EXPECT_EQ(MapPages(bs, EfiBootServicesCode), codeBefore + 5);
  EXPECT_EQ(memory.Usage(EfiBootServicesCode).pages, 5u);
  EXPECT_EQ(HostAccess(first), "---p") << "nothing may read or write them";
  EXPECT_NE(FindImageCode(first), nullptr) << "code pages, as AllocatePages registers them";

  // Given back in parts, and the parts join again: the same range is had once more.
  ASSERT_EQ(bs->FreePages(first + EFI_PAGE_SIZE, 1), EFI_SUCCESS) << "the middle of an allocation";
  EXPECT_EQ(memory.Usage(EfiBootServicesCode).pages, 4u);
  ASSERT_EQ(bs->FreePages(first + EFI_PAGE_SIZE, 1), EFI_NOT_FOUND) << "a page freed twice";
  EXPECT_NE(platform.Misuse().Text().find("FreePages"), std::string::npos) << platform.Misuse().Text();
  platform.Misuse().Clear();
  ASSERT_EQ(bs->FreePages(first + 2 * EFI_PAGE_SIZE, 1), EFI_SUCCESS);
  ASSERT_EQ(bs->FreePages(first, 1), EFI_SUCCESS);
  EXPECT_EQ(FindImageCode(first), nullptr);
  EFI_PHYSICAL_ADDRESS again = 0;
  ASSERT_EQ(memory.AllocateUntouchedPages(EfiLoaderData, 3, &again), EFI_SUCCESS);
  EXPECT_EQ(again, first);
  ASSERT_EQ(bs->FreePages(again, 3), EFI_SUCCESS);
  ASSERT_EQ(bs->FreePages(second, 2), EFI_SUCCESS);
  EXPECT_EQ(MapPages(bs, EfiBootServicesCode), codeBefore);
  EXPECT_EQ(HostAccess(first), "---p") << "still reserved, not handed to the host";
}

// A loader takes a range the memory map calls free and asks for it by address (a kernel's EFI
// stub picks its 64 MiB at random): whatever the map offers as conventional memory above the
// first 64 KiB (which no host process may map) can be had there, and what the core itself
// placed below 4 GiB (pages below a maximum address, images) is never in such a range.
TEST_F(MemoryTest, ConventionalMemoryOfTheMapCanBeAllocatedAtItsAddress) {
  EFI_PHYSICAL_ADDRESS below4g = 0xFFFFFFFF;
  ASSERT_EQ(bs->AllocatePages(AllocateMaxAddress, EfiLoaderCode, 16, &below4g), EFI_SUCCESS);
  const std::vector<EFI_MEMORY_DESCRIPTOR> map = platform.Memory().MemoryMap();
  int ranges = 0;
  for (const EFI_MEMORY_DESCRIPTOR &d : map) {
    if (d.Type != EfiConventionalMemory) continue;
    ++ranges;
    const UINT64 end = d.PhysicalStart + d.NumberOfPages * EFI_PAGE_SIZE;
    EXPECT_FALSE(below4g + 16 * EFI_PAGE_SIZE > d.PhysicalStart && below4g < end)
        << std::hex << "pages at 0x" << below4g << " lie in the free range at 0x" << d.PhysicalStart;
    const UINT64 middle = (d.PhysicalStart + end) / 2 & ~UINT64{0x1FFFFF};
    struct Try {
      UINT64 address, pages;
    };
    for (Try t : {Try{middle, 1}, Try{end - EFI_PAGE_SIZE, 1}, Try{middle, 16384}}) {
      if (t.address < 0x10000 || t.address + t.pages * EFI_PAGE_SIZE > end) continue;
      EFI_PHYSICAL_ADDRESS address = t.address;
      EXPECT_EQ(bs->AllocatePages(AllocateAddress, EfiLoaderData, t.pages, &address), EFI_SUCCESS)
          << std::hex << t.pages << " pages at 0x" << t.address << " of the range at 0x" << d.PhysicalStart;
      if (address == t.address) bs->FreePages(address, t.pages);
    }
  }
  EXPECT_GE(ranges, 2) << "memory below 640 KiB and above 1 MiB at least";
  bs->FreePages(below4g, 16);
}

}  // namespace
}  // namespace sim::test
