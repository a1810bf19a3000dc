/*
 * Exercises ReadVariableInto with one buffer and size pair carried from call to call. A NULL
 * buffer is allocated, a block that is large enough is reused, one that is too small is freed and
 * replaced, and a missing variable leaves the buffer alone. The caller owns the block throughout,
 * so the tests end by giving it back with FreePool.
 */
#include "boot_manager/core/variables/read_variable.h"

#include "tests/boot_manager/boot_manager_fixture.h"

namespace {

constexpr EFI_GUID kTestGuid =
    FW_GUID(0x6A3B1C5E, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99);
constexpr UINT32 kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

class ReadVariableIntoTest : public BootManagerTest {
 protected:
  void SetUp() override { ASSERT_EQ(StartDriver(), EFI_SUCCESS); }
  void Put(const char16_t *name, std::vector<UINT8> data) {
    ASSERT_EQ(SetVariable(name, kTestGuid, kBsRt, data), EFI_SUCCESS);
  }
};

TEST_F(ReadVariableIntoTest, GrowsTheBufferOnlyWhenTheNextValueDoesNotFit) {
  Put(u"Small", {1, 2, 3});
  Put(u"Smaller", {9});
  Put(u"Large", std::vector<UINT8>(40, 0xEE));

  void *buffer = nullptr;
  // A size taken at its word here would claim room in a block that does not exist.
  UINTN size = 1234;  // ignored while the buffer is NULL
  UINT32 attributes = 0;
  ASSERT_EQ(ReadVariableInto(u"Small", &kTestGuid, &attributes, &size, &buffer), EFI_SUCCESS);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(attributes, kBsRt);
  EXPECT_EQ(static_cast<UINT8 *>(buffer)[2], 3);
  EXPECT_TRUE(platform.Memory().IsPoolBlock(buffer));

  // Fits: the same block is reused.
  void *first = buffer;
  ASSERT_EQ(ReadVariableInto(u"Smaller", &kTestGuid, nullptr, &size, &buffer), EFI_SUCCESS);
  EXPECT_EQ(buffer, first);
  // The size is now the length of the value, 1, although the reused block was allocated for 3
  // bytes.
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(static_cast<UINT8 *>(buffer)[0], 9);

  // Does not fit: the old block is freed and one of the reported size replaces it.
  ASSERT_EQ(ReadVariableInto(u"Large", &kTestGuid, nullptr, &size, &buffer), EFI_SUCCESS);
  EXPECT_NE(buffer, first);
  // The old pointer is only looked up in the pool records, not read through, since its block is
  // gone.
  EXPECT_FALSE(platform.Memory().IsPoolBlock(first));
  EXPECT_EQ(size, 40u);
  EXPECT_EQ(static_cast<UINT8 *>(buffer)[39], 0xEE);
  bs->FreePool(buffer);
}

TEST_F(ReadVariableIntoTest, MissingVariableReturnsNotFoundAndKeepsTheBuffer) {
  void *buffer = nullptr;
  UINTN size = 77;
  EXPECT_EQ(ReadVariableInto(u"Absent", &kTestGuid, nullptr, &size, &buffer), EFI_NOT_FOUND);
  EXPECT_EQ(buffer, nullptr);

  Put(u"Present", {5, 6});
  ASSERT_EQ(ReadVariableInto(u"Present", &kTestGuid, nullptr, &size, &buffer), EFI_SUCCESS);
  void *kept = buffer;
  // The buffer still belongs to the caller after this failure and has to be freed below.
  EXPECT_EQ(ReadVariableInto(u"Absent", &kTestGuid, nullptr, &size, &buffer), EFI_NOT_FOUND);
  EXPECT_EQ(buffer, kept);
  EXPECT_TRUE(platform.Memory().IsPoolBlock(kept));
  bs->FreePool(buffer);
}

}  // namespace
