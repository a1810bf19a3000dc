// The index the handle database and the events find their objects in: every key added is found
// with its value however many share a slot or the array grew, and no other key is.
#include "platform_sim/boot/insert_only_index.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "platform_sim/boot/guid_util.h"

namespace sim::test {
namespace {

TEST(InsertOnlyIndexTest, FindsEveryAddressAddedAndNoOther) {
  // Addresses as the heap hands them out: aligned, close together, so that they crowd slots.
  std::vector<UINT64> blocks(3000);
  InsertOnlyIndex<const void *, size_t, std::hash<const void *>> index;
  EXPECT_EQ(index.Find(&blocks[0]), nullptr) << "an empty index";
  for (size_t i = 0; i < blocks.size(); i += 2) index.Add(&blocks[i], i);
  EXPECT_EQ(index.Size(), blocks.size() / 2);
  for (size_t i = 0; i < blocks.size(); ++i) {
    const size_t *found = index.Find(&blocks[i]);
    if (i % 2 != 0) {
      EXPECT_EQ(found, nullptr) << i;
      continue;
    }
    ASSERT_NE(found, nullptr) << i;
    EXPECT_EQ(*found, i);
  }
  EXPECT_EQ(index.Find(nullptr), nullptr);
}

TEST(InsertOnlyIndexTest, OwnedValuesMoveWithTheArrayAndStayWhereTheyPoint) {
  InsertOnlyIndex<EFI_GUID, std::unique_ptr<int>, GuidHash> index;
  std::vector<const int *> values;
  for (UINT32 i = 0; i < 200; ++i)
    values.push_back(index.Add(EFI_GUID{i, 1, 2, {}}, std::make_unique<int>(i)).get());
  for (UINT32 i = 0; i < 200; ++i) {
    const std::unique_ptr<int> *found = index.Find(EFI_GUID{i, 1, 2, {}});
    ASSERT_NE(found, nullptr) << i;
    EXPECT_EQ(found->get(), values[i]) << i;
    EXPECT_EQ(**found, static_cast<int>(i));
  }
  EXPECT_EQ(index.Find(EFI_GUID{200, 1, 2, {}}), nullptr);
}

}  // namespace
}  // namespace sim::test
