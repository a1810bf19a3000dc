// The boot-services-data count behind the memory type information update, over memory maps the
// simulated machine cannot hold: the sum is taken in 64 bits and a count above 32 bits is no
// count.
#include "boot_manager/core/entry/memory_baseline.h"

#include <cstring>
#include <vector>

#include "tests/boot_manager/boot_manager_fixture.h"

namespace {

// EFI_MEMORY_DESCRIPTOR takes 40 bytes, which leaves 8 extra bytes after each entry. A caller has
// to step by the reported size, not by sizeof.
constexpr UINTN kDescriptorSize = 48;  // longer than the structure, as real cores report

struct FakeMap {
  std::vector<EFI_MEMORY_DESCRIPTOR> descriptors;
  EFI_STATUS failure = EFI_SUCCESS;  // an error the second call returns instead of the map
};
// Global because the fake is called through a plain function pointer that carries no context. Each
// test must fill it before counting.
FakeMap gFakeMap;

EFI_STATUS EFIAPI FakeGetMemoryMap(UINTN *mapSize, EFI_MEMORY_DESCRIPTOR *map, UINTN *mapKey,
                                   UINTN *descriptorSize, UINT32 *descriptorVersion) {
  const UINTN needed = gFakeMap.descriptors.size() * kDescriptorSize;
  *descriptorSize = kDescriptorSize;
  *descriptorVersion = EFI_MEMORY_DESCRIPTOR_VERSION;
  // A buffer that is too small gets the needed size back, as from the real service. An empty map
  // needs 0 bytes, so even a first call with size 0 succeeds. The configured failure is reported
  // only once the buffer is large enough.
  if (*mapSize < needed) {
    *mapSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (gFakeMap.failure != EFI_SUCCESS) return gFakeMap.failure;
  auto *out = reinterpret_cast<UINT8 *>(map);
  for (const EFI_MEMORY_DESCRIPTOR &d : gFakeMap.descriptors) {
    // Fills the gap behind the structure with a pattern, so a caller that steps by the wrong size
    // reads nonsense instead of harmless zeros.
    std::memset(out, 0xCC, kDescriptorSize);
    std::memcpy(out, &d, sizeof d);
    out += kDescriptorSize;
  }
  *mapSize = needed;
  *mapKey = 1;
  return EFI_SUCCESS;
}

class CountBootServicesDataPagesTest : public BootManagerTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(StartDriver(), EFI_SUCCESS);
    real_ = bs->GetMemoryMap;
    // Swapped in only after the driver has started, so the start-up runs on the simulated
    // machine's own map.
    bs->GetMemoryMap = FakeGetMemoryMap;
  }
  void TearDown() override {
    // Put back before the base fixture tears down, so the teardown does not run with the fake map.
    bs->GetMemoryMap = real_;
    BootManagerTest::TearDown();
  }
  decltype(EFI_BOOT_SERVICES::GetMemoryMap) real_ = nullptr;
};

EFI_MEMORY_DESCRIPTOR Descriptor(UINT32 type, UINT64 pages) {
  return EFI_MEMORY_DESCRIPTOR{type, 0, 0, pages, 0};
}

// 0x7FFFFFFF + 0x80000000 = 0xFFFFFFFF is the largest count that still fits. Three times
// 0x60000000 is 0x120000000, which cut to 32 bits would pass for 0x20000000, and 0x100000010 would
// pass for 0x10. Both must give 0 instead.
TEST_F(CountBootServicesDataPagesTest, SumsBootServicesDataInSixtyFourBits) {
  struct Case {
    const char *name;
    std::vector<EFI_MEMORY_DESCRIPTOR> map;
    UINT32 pages;
  } const cases[] = {
      {"only boot-services data counts",
       {Descriptor(EfiBootServicesData, 0x10), Descriptor(EfiBootServicesCode, 0x20),
        Descriptor(EfiBootServicesData, 0x5), Descriptor(EfiConventionalMemory, 0x1000)},
       0x15},
      {"just below 2^32",
       {Descriptor(EfiBootServicesData, 0x7FFFFFFF), Descriptor(EfiBootServicesData, 0x80000000)},
       0xFFFFFFFF},
      {"a sum that would wrap in 32 bits",
       {Descriptor(EfiBootServicesData, 0x60000000), Descriptor(EfiBootServicesData, 0x60000000),
        Descriptor(EfiBootServicesData, 0x60000000)},
       0},
      {"one descriptor above 32 bits", {Descriptor(EfiBootServicesData, 0x100000010)}, 0},
      {"an empty map", {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    gFakeMap = {c.map, EFI_SUCCESS};
    EXPECT_EQ(CountBootServicesDataPages(), c.pages);
  }
}

TEST_F(CountBootServicesDataPagesTest, AMapThatCannotBeHadCountsZero) {
  // The map does hold 0x10 pages, so a result of 0 shows that the error was respected and the
  // descriptors were not counted.
  gFakeMap = {{Descriptor(EfiBootServicesData, 0x10)}, EFI_DEVICE_ERROR};
  EXPECT_EQ(CountBootServicesDataPages(), 0u);
}

}  // namespace
