// The GCD maps of the simulated DXE core, driven through EFI_DXE_SERVICES as drivers call them.
#include "platform_sim/dxe/gcd_memory_map.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform_sim/dxe/dxe_services.h"

namespace sim {
namespace {

constexpr uint64_t kTagged = uint64_t{3} << 56;  // the value 3 in capability bits 56-58
// EFI_MEMORY_RUNTIME is left out on purpose of the tests below, which need an attribute that the
// ranges do not support.
constexpr uint64_t kCaps = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;
// Serves only as a non-null owner to compare; it is not dereferenced here.
EFI_HANDLE const kImage = reinterpret_cast<EFI_HANDLE>(0x1000);

// Compares everything except base and length, since two neighbours differ in those by nature.
bool Mergeable(const EFI_GCD_MEMORY_SPACE_DESCRIPTOR &a, const EFI_GCD_MEMORY_SPACE_DESCRIPTOR &b) {
  return a.GcdMemoryType == b.GcdMemoryType && a.Capabilities == b.Capabilities &&
         a.Attributes == b.Attributes && a.ImageHandle == b.ImageHandle && a.DeviceHandle == b.DeviceHandle;
}
bool Mergeable(const EFI_GCD_IO_SPACE_DESCRIPTOR &a, const EFI_GCD_IO_SPACE_DESCRIPTOR &b) {
  return a.GcdIoType == b.GcdIoType && a.ImageHandle == b.ImageHandle && a.DeviceHandle == b.DeviceHandle;
}

// Every map must cover its space in order, without gaps or overlaps, and keep no two
// neighbours that could be one descriptor.
template <typename D>
void ExpectWellFormed(const std::vector<D> &map, uint64_t limit) {
  uint64_t next = 0;
  for (size_t i = 0; i < map.size(); ++i) {
    // Equality rules out both faults at once: a higher base would be a gap, a lower one an
    // overlap.
    EXPECT_EQ(map[i].BaseAddress, next) << "descriptor " << i;
    // An empty descriptor would pass the base check, so it is refused separately.
    EXPECT_NE(map[i].Length, 0u);
    next = map[i].BaseAddress + map[i].Length;
    if (i > 0)
      EXPECT_FALSE(Mergeable(map[i - 1], map[i]))
          << "descriptors " << i - 1 << " and " << i << " should be one";
  }
  EXPECT_EQ(next, limit);
}

// The map holds 2 GiB of system memory, 16 MiB of tagged reserved memory right above it, and two
// separate ranges: untagged reserved memory at 0x90000000 and MMIO at 0xC0000000. The tests depend
// on the first two touching and on the holes between the others.
class GcdTest : public ::testing::Test {
 protected:
  GcdTest() : services_(gcd_) {
    services_.InstallInto(dxe_);
    EXPECT_EQ(dxe_.AddMemorySpace(EfiGcdMemoryTypeSystemMemory, 0, 0x80000000, kCaps), EFI_SUCCESS);
    EXPECT_EQ(dxe_.AddMemorySpace(EfiGcdMemoryTypeReserved, 0x80000000, 0x1000000, kCaps | kTagged),
              EFI_SUCCESS);
    EXPECT_EQ(dxe_.AddMemorySpace(EfiGcdMemoryTypeReserved, 0x90000000, 0x100000, kCaps), EFI_SUCCESS);
    EXPECT_EQ(dxe_.AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, 0xC0000000, 0x10000000, EFI_MEMORY_UC),
              EFI_SUCCESS);
  }
  // Returns the descriptor that contains the address, which may start well below it. A failed
  // lookup is reported and yields a zeroed descriptor.
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR At(uint64_t address) {
    EFI_GCD_MEMORY_SPACE_DESCRIPTOR d{};
    EXPECT_EQ(dxe_.GetMemorySpaceDescriptor(address, &d), EFI_SUCCESS);
    return d;
  }

  // The address space is 39 bits wide, so the maps must end at 2^39.
  GcdMemoryMap gcd_{39};
  DxeServices services_;
  EFI_DXE_SERVICES dxe_{};
};

TEST_F(GcdTest, AddAndRemoveKeepTheMapWhole) {
  struct Case {
    const char *what;
    bool add;
    EFI_GCD_MEMORY_TYPE type;
    uint64_t base, length;
    EFI_STATUS expected;
  };
  // The wrapping case starts at 0xFFFFFFFFFFFFF000, so base plus length overflows to 0x1000 and a
  // plain comparison of the end would let it pass. Removing across a hole starts in the last page
  // of reserved memory and runs beyond its end at 0x81000000.
  const Case cases[] = {
      {"add over memory already added", true, EfiGcdMemoryTypeSystemMemory, 0x7FFFF000, 0x2000,
       EFI_ACCESS_DENIED},
      {"add non-existent", true, EfiGcdMemoryTypeNonExistent, 0xA0000000, 0x1000, EFI_INVALID_PARAMETER},
      {"add nothing", true, EfiGcdMemoryTypeSystemMemory, 0xA0000000, 0, EFI_INVALID_PARAMETER},
      {"add beyond the address space", true, EfiGcdMemoryTypeSystemMemory, (uint64_t{1} << 39) - 0x1000,
       0x2000, EFI_UNSUPPORTED},
      {"add wrapping", true, EfiGcdMemoryTypeSystemMemory, ~uint64_t{0} - 0xFFF, 0x2000, EFI_UNSUPPORTED},
      {"add in a hole", true, EfiGcdMemoryTypePersistent, 0xA0000000, 0x1000, EFI_SUCCESS},
      {"remove what was never added", false, {}, 0xA0000000, 0x1000, EFI_NOT_FOUND},
      {"remove across a hole", false, {}, 0x80FFF000, 0x2000, EFI_NOT_FOUND},
      {"remove nothing", false, {}, 0x1000, 0, EFI_INVALID_PARAMETER},
      {"remove the middle of system memory", false, {}, 0x100000, 0x100000, EFI_SUCCESS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh map, so a successful one cannot affect the next.
    GcdMemoryMap gcd;
    ASSERT_EQ(gcd.AddMemorySpace(EfiGcdMemoryTypeSystemMemory, 0, 0x80000000, kCaps), EFI_SUCCESS);
    ASSERT_EQ(gcd.AddMemorySpace(EfiGcdMemoryTypeReserved, 0x80000000, 0x1000000, kCaps), EFI_SUCCESS);
    const auto before = gcd.MemorySpaceMap();
    EFI_STATUS status =
        c.add ? gcd.AddMemorySpace(c.type, c.base, c.length, kCaps) : gcd.RemoveMemorySpace(c.base, c.length);
    EXPECT_EQ(status, c.expected);
    ExpectWellFormed(gcd.MemorySpaceMap(), uint64_t{1} << 39);
    // A refused call must not leave a range split, which would show as an extra descriptor.
    if (EFI_ERROR(c.expected)) EXPECT_EQ(gcd.MemorySpaceMap().size(), before.size());
    // Operations are logged whether or not they succeed.
    EXPECT_EQ(gcd.Operations().back().status, c.expected);
  }
}

TEST_F(GcdTest, TaggedReservedMemoryCanBeReturnedAsSystemMemory) {
  // What the boot manager does with reserved memory whose capabilities carry the tag.
  UINTN count = 0;
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR *map = nullptr;
  // The returned map is a snapshot in its own buffer, so the loop can change the real map while
  // walking it.
  ASSERT_EQ(dxe_.GetMemorySpaceMap(&count, &map), EFI_SUCCESS);
  int released = 0;
  for (UINTN i = 0; i < count; ++i) {
    if (map[i].GcdMemoryType != EfiGcdMemoryTypeReserved || (map[i].Capabilities >> 56 & 7) != 3) continue;
    // Removal has to come first, because adding over space that is still present is denied.
    ASSERT_EQ(dxe_.RemoveMemorySpace(map[i].BaseAddress, map[i].Length), EFI_SUCCESS);
    ASSERT_EQ(dxe_.AddMemorySpace(EfiGcdMemoryTypeSystemMemory, map[i].BaseAddress, map[i].Length, kCaps),
              EFI_SUCCESS);
    ++released;
  }
  // No pool allocator was set, so the buffer comes from the C heap and is released there.
  std::free(map);
  EXPECT_EQ(released, 1);

  // The range was added with the same capabilities as system memory, without the tag, so the two
  // merge: 0x80000000 + 0x1000000 = 0x81000000.
  const EFI_GCD_MEMORY_SPACE_DESCRIPTOR merged = At(0x80800000);
  EXPECT_EQ(merged.GcdMemoryType, EfiGcdMemoryTypeSystemMemory);
  EXPECT_EQ(merged.BaseAddress, 0u) << "the returned range joins the system memory below it";
  EXPECT_EQ(merged.Length, 0x81000000u);
  EXPECT_EQ(At(0x90000000).GcdMemoryType, EfiGcdMemoryTypeReserved) << "untagged reserved memory stays";
  ExpectWellFormed(gcd_.MemorySpaceMap(), uint64_t{1} << 39);
}

TEST_F(GcdTest, AllocationsSearchAlignAndFree) {
  uint64_t base = 0;
  // The alignment is an exponent: 16 means 2^16, or 64 KiB.
  ASSERT_EQ(dxe_.AllocateMemorySpace(EfiGcdAllocateAnySearchBottomUp, EfiGcdMemoryTypeSystemMemory, 16,
                                     0x3000, &base, kImage, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(base, 0u);
  ASSERT_EQ(dxe_.AllocateMemorySpace(EfiGcdAllocateAnySearchBottomUp, EfiGcdMemoryTypeSystemMemory, 16,
                                     0x1000, &base, kImage, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(base, 0x10000u) << "the next 64 KiB boundary after the first allocation";
  ASSERT_EQ(dxe_.AllocateMemorySpace(EfiGcdAllocateAnySearchTopDown, EfiGcdMemoryTypeSystemMemory, 12, 0x2000,
                                     &base, kImage, nullptr),
            EFI_SUCCESS);
  // The top of system memory, 0x80000000, less 0x2000. The reserved memory above it is passed over
  // because its type differs.
  EXPECT_EQ(base, 0x7FFFE000u);
  // For this kind of search base is also an input: the upper limit. The highest page below
  // 0x40000000 starts at 0x3FFFF000.
  base = 0x40000000;
  ASSERT_EQ(dxe_.AllocateMemorySpace(EfiGcdAllocateMaxAddressSearchTopDown, EfiGcdMemoryTypeSystemMemory, 12,
                                     0x1000, &base, kImage, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(base, 0x3FFFF000u);
  EXPECT_EQ(At(0x3FFFF000).ImageHandle, kImage);

  base = 0x3FFFF000;
  EXPECT_EQ(dxe_.AllocateMemorySpace(EfiGcdAllocateAddress, EfiGcdMemoryTypeSystemMemory, 12, 0x1000, &base,
                                     kImage, nullptr),
            EFI_NOT_FOUND)
      << "already allocated";
  base = 0x90000000;
  EXPECT_EQ(dxe_.AllocateMemorySpace(EfiGcdAllocateAddress, EfiGcdMemoryTypeSystemMemory, 12, 0x1000, &base,
                                     kImage, nullptr),
            EFI_NOT_FOUND)
      << "wrong type";
  EXPECT_EQ(dxe_.AllocateMemorySpace(EfiGcdAllocateAnySearchBottomUp, EfiGcdMemoryTypeSystemMemory, 12,
                                     0x1000, &base, nullptr, nullptr),
            EFI_INVALID_PARAMETER)
      << "an allocation needs an owner";
  // Allocated space cannot be removed until it is freed, so the same call succeeds three lines
  // further down.
  EXPECT_EQ(dxe_.RemoveMemorySpace(0x3FFFF000, 0x1000), EFI_ACCESS_DENIED);
  EXPECT_EQ(dxe_.FreeMemorySpace(0x3FFFF000, 0x1000), EFI_SUCCESS);
  EXPECT_EQ(dxe_.FreeMemorySpace(0x3FFFF000, 0x1000), EFI_NOT_FOUND) << "freed twice";
  EXPECT_EQ(dxe_.RemoveMemorySpace(0x3FFFF000, 0x1000), EFI_SUCCESS);
  ExpectWellFormed(gcd_.MemorySpaceMap(), uint64_t{1} << 39);
}

TEST_F(GcdTest, AttributesStayWithinCapabilities) {
  // Setting attributes on part of a descriptor splits it, so that the neighbours keep their own.
  EXPECT_EQ(dxe_.SetMemorySpaceAttributes(0x200000, 0x1000, EFI_MEMORY_WB), EFI_SUCCESS);
  EXPECT_EQ(At(0x200000).Attributes, EFI_MEMORY_WB);
  EXPECT_EQ(At(0x200000).Length, 0x1000u) << "the range got its own descriptor";
  EXPECT_EQ(At(0x201000).Attributes, 0u);
  EXPECT_EQ(dxe_.SetMemorySpaceAttributes(0x200000, 0x1000, EFI_MEMORY_RUNTIME), EFI_UNSUPPORTED);
  // The base is not a multiple of the 4 KiB page.
  EXPECT_EQ(dxe_.SetMemorySpaceAttributes(0x200800, 0x1000, EFI_MEMORY_WB), EFI_INVALID_PARAMETER);
  EXPECT_EQ(dxe_.SetMemorySpaceAttributes(0xA0000000, 0x1000, 0), EFI_UNSUPPORTED) << "non-existent";
  // EFI_MEMORY_WB is still set on the range, and the new capabilities would no longer cover it.
  EXPECT_EQ(dxe_.SetMemorySpaceCapabilities(0x200000, 0x1000, EFI_MEMORY_UC), EFI_UNSUPPORTED)
      << "capabilities must keep the attributes in force";
  EXPECT_EQ(dxe_.SetMemorySpaceCapabilities(0x200000, 0x1000, kCaps | EFI_MEMORY_RUNTIME), EFI_SUCCESS);
  EXPECT_EQ(dxe_.SetMemorySpaceAttributes(0x200000, 0x1000, EFI_MEMORY_WB | EFI_MEMORY_RUNTIME), EFI_SUCCESS);
  // Attributes must be cleared before the capabilities are narrowed, or the next call would be
  // refused. Only when both match the neighbours again does the range merge back.
  EXPECT_EQ(dxe_.SetMemorySpaceAttributes(0x200000, 0x1000, 0), EFI_SUCCESS);
  EXPECT_EQ(dxe_.SetMemorySpaceCapabilities(0x200000, 0x1000, kCaps), EFI_SUCCESS);
  EXPECT_EQ(At(0x200000).Length, 0x80000000u) << "restoring the fields merges the range back";
  ExpectWellFormed(gcd_.MemorySpaceMap(), uint64_t{1} << 39);
}

TEST_F(GcdTest, IoSpaceWorksTheSameWay) {
  ASSERT_EQ(dxe_.AddIoSpace(EfiGcdIoTypeIo, 0x1000, 0xF000), EFI_SUCCESS);
  // The range would end at 0x10100, past the 64 KiB of I/O space; the addition above ends exactly
  // at 0x10000.
  EXPECT_EQ(dxe_.AddIoSpace(EfiGcdIoTypeIo, 0xFF00, 0x200), EFI_UNSUPPORTED);
  EXPECT_EQ(dxe_.AddIoSpace(EfiGcdIoTypeReserved, 0x1800, 0x100), EFI_ACCESS_DENIED);
  uint64_t base = 0;
  ASSERT_EQ(
      dxe_.AllocateIoSpace(EfiGcdAllocateAnySearchTopDown, EfiGcdIoTypeIo, 4, 0x20, &base, kImage, nullptr),
      EFI_SUCCESS);
  // The exponent 4 asks for 16-byte alignment, and 0x10000 - 0x20 = 0xFFE0 already meets it.
  EXPECT_EQ(base, 0xFFE0u);
  EFI_GCD_IO_SPACE_DESCRIPTOR d{};
  ASSERT_EQ(dxe_.GetIoSpaceDescriptor(0xFFF0, &d), EFI_SUCCESS);
  EXPECT_EQ(d.ImageHandle, kImage);
  // The first port number beyond the space has no descriptor.
  EXPECT_EQ(dxe_.GetIoSpaceDescriptor(0x10000, &d), EFI_NOT_FOUND);
  ExpectWellFormed(gcd_.IoSpaceMap(), 0x10000);
}

}  // namespace
}  // namespace sim
