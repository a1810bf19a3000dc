// The DXE services table itself: header, pool buffers for the maps, Dispatch.
#include "platform_sim/dxe/dxe_services.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform_sim/variables/runtime_services.h"

namespace sim {
namespace {

TEST(DxeServicesTest, TableHeaderAndUnsupportedMembers) {
  GcdMemoryMap gcd;
  DxeServices services(gcd);
  EFI_DXE_SERVICES dxe{};
  services.InstallInto(dxe);
  EXPECT_EQ(dxe.Hdr.Signature, DXE_SERVICES_SIGNATURE);
  EXPECT_EQ(dxe.Hdr.HeaderSize, sizeof(EFI_DXE_SERVICES));
  // The checksum covers the whole table with its own field taken as zero, so it is recomputed on a
  // copy that leaves the table intact.
  EFI_DXE_SERVICES copy = dxe;
  copy.Hdr.CRC32 = 0;
  EXPECT_EQ(Crc32(&copy, sizeof copy), dxe.Hdr.CRC32);
  EXPECT_EQ(dxe.Schedule(nullptr, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(dxe.Trust(nullptr, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(dxe.ProcessFirmwareVolume(nullptr, 0, nullptr), EFI_UNSUPPORTED);
}

TEST(DxeServicesTest, MapsComeInPoolBuffersFromThePlatform) {
  GcdMemoryMap gcd;
  // One added range at the bottom leaves the rest of the space as a single non-existent
  // descriptor, so the map has two entries.
  ASSERT_EQ(gcd.AddMemorySpace(EfiGcdMemoryTypeSystemMemory, 0, 0x1000000, 0), EFI_SUCCESS);
  DxeServices services(gcd);
  std::vector<std::vector<uint8_t>> pool;
  services.SetPoolAllocator([&](size_t size) -> void * {
    // Lets exactly one request through: the memory map gets its buffer, and the I/O map request
    // must then report the shortage.
    if (pool.size() == 1) return nullptr;  // the second request fails
    pool.emplace_back(size);
    return pool.back().data();
  });
  EFI_DXE_SERVICES dxe{};
  services.InstallInto(dxe);

  UINTN count = 0;
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR *map = nullptr;
  ASSERT_EQ(dxe.GetMemorySpaceMap(&count, &map), EFI_SUCCESS);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(pool[0].size(), 2 * sizeof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR));
  EXPECT_EQ(static_cast<void *>(map), pool[0].data());
  EXPECT_EQ(map[1].BaseAddress, 0x1000000u);
  EXPECT_EQ(map[1].GcdMemoryType, EfiGcdMemoryTypeNonExistent);

  EFI_GCD_IO_SPACE_DESCRIPTOR *io = nullptr;
  EXPECT_EQ(dxe.GetIoSpaceMap(&count, &io), EFI_OUT_OF_RESOURCES);
  // The allocator would still fail here, so this status shows that the arguments are checked
  // before a buffer is requested.
  EXPECT_EQ(dxe.GetMemorySpaceMap(nullptr, &map), EFI_INVALID_PARAMETER);
}

TEST(DxeServicesTest, DispatchRunsTheHookAndIsRecorded) {
  GcdMemoryMap gcd;
  DxeServices services(gcd);
  EFI_DXE_SERVICES dxe{};
  services.InstallInto(dxe);
  // Without a hook the call still returns a status and is logged, which is why the log below has
  // three entries for two hook runs.
  EXPECT_EQ(dxe.Dispatch(), EFI_NOT_FOUND) << "nothing left to dispatch";
  int runs = 0;
  services.SetDispatchHook([&] { return ++runs == 1 ? EFI_SUCCESS : EFI_NOT_FOUND; });
  EXPECT_EQ(dxe.Dispatch(), EFI_SUCCESS);
  EXPECT_EQ(dxe.Dispatch(), EFI_NOT_FOUND);
  EXPECT_EQ(services.DispatchLog(), (std::vector<EFI_STATUS>{EFI_NOT_FOUND, EFI_SUCCESS, EFI_NOT_FOUND}));
}

}  // namespace
}  // namespace sim
