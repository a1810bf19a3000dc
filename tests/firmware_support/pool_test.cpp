#include "firmware_support/pool.h"

#include <cstring>

#include "tests/firmware_support/firmware_test.h"

namespace {

class PoolTest : public FirmwareTest {
 protected:
  const FakeFirmware::Block &BlockOf(void *Buffer) {
    auto it = firmware.LiveBlocks().find(Buffer);
    EXPECT_NE(it, firmware.LiveBlocks().end());
    return it->second;
  }
};

TEST_F(PoolTest, AllocationsComeFromTheRequestedPoolType) {
  PoolPtr<void> plain(PoolAlloc(24));
  PoolPtr<void> runtime(PoolAllocOfType(EfiRuntimeServicesData, 8));
  const UINT8 source[5] = {1, 2, 3, 4, 5};
  PoolPtr<void> copy(PoolAllocCopy(EfiRuntimeServicesData, sizeof(source), source));
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(runtime, nullptr);
  ASSERT_NE(copy, nullptr);

  EXPECT_EQ(BlockOf(plain.get()).Type, EfiBootServicesData);
  EXPECT_EQ(BlockOf(plain.get()).Size, 24u);
  EXPECT_EQ(BlockOf(runtime.get()).Type, EfiRuntimeServicesData);
  EXPECT_EQ(BlockOf(copy.get()).Type, EfiRuntimeServicesData);
  EXPECT_EQ(BytesOf(copy.get(), sizeof(source)), BytesOf(source, sizeof(source)));
}

TEST_F(PoolTest, ZeroedAllocationClearsStalePool) {
  PoolPtr<UINT8> block(static_cast<UINT8 *>(PoolAllocZeroed(37)));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(BytesOf(block.get(), 37), Bytes(37, 0));
}

TEST_F(PoolTest, FailedAllocationsReturnNull) {
  firmware.FailAllocationsAfter(0);
  const UINT8 source[4] = {};
  EXPECT_EQ(PoolAlloc(8), nullptr);
  EXPECT_EQ(PoolAllocOfType(EfiRuntimeServicesData, 8), nullptr);
  EXPECT_EQ(PoolAllocZeroed(8), nullptr);
  EXPECT_EQ(PoolAllocCopy(EfiBootServicesData, sizeof(source), source), nullptr);
}

TEST_F(PoolTest, FreeIgnoresNull) {
  PoolFree(nullptr);
  EXPECT_EQ(firmware.Frees(), 0u);
}

struct ReallocCase {
  const char *Name;
  size_t OldSize;
  size_t NewSize;
  bool WithOld;
};

void PrintTo(const ReallocCase &c, std::ostream *os) {
  *os << c.Name;
}

class PoolReallocTest : public PoolTest, public ::testing::WithParamInterface<ReallocCase> {};

TEST_P(PoolReallocTest, KeepsTheCommonPrefixAndZeroesTheRest) {
  const ReallocCase &c = GetParam();
  UINT8 *old = nullptr;
  if (c.WithOld) {
    old = static_cast<UINT8 *>(PoolAlloc(c.OldSize));
    ASSERT_NE(old, nullptr);
    for (size_t i = 0; i < c.OldSize; ++i) old[i] = static_cast<UINT8>(0x80 + i);
  }

  PoolPtr<UINT8> grown(static_cast<UINT8 *>(PoolRealloc(c.OldSize, c.NewSize, old)));
  ASSERT_NE(grown, nullptr);

  EXPECT_EQ(BlockOf(grown.get()).Size, c.NewSize);
  const size_t kept = c.WithOld ? std::min(c.OldSize, c.NewSize) : 0;
  for (size_t i = 0; i < c.NewSize; ++i) {
    EXPECT_EQ(grown.get()[i], i < kept ? static_cast<UINT8>(0x80 + i) : 0) << "byte " << i;
  }
  if (c.WithOld) EXPECT_EQ(firmware.LiveBlocks().count(old), 0u) << "old block not freed";
}

INSTANTIATE_TEST_SUITE_P(Cases, PoolReallocTest,
                         ::testing::Values(ReallocCase{"Grow", 10, 30, true},
                                           ReallocCase{"Shrink", 30, 7, true},
                                           ReallocCase{"SameSize", 16, 16, true},
                                           ReallocCase{"NoOldBlock", 12, 20, false}),
                         [](const auto &info) { return std::string(info.param.Name); });

TEST_F(PoolTest, FailedReallocLeavesTheOldBlockAlone) {
  PoolPtr<UINT8> old(static_cast<UINT8 *>(PoolAllocCopy(EfiBootServicesData, 4, "abc")));
  ASSERT_NE(old, nullptr);
  firmware.FailAllocationsAfter(0);

  EXPECT_EQ(PoolRealloc(4, 64, old.get()), nullptr);

  ASSERT_EQ(firmware.LiveBlocks().count(old.get()), 1u);
  EXPECT_STREQ(reinterpret_cast<const char *>(old.get()), "abc");
}

}  // namespace
