// "FastBootOption" values as they come back from the variable store or from the policy's
// LastBootRecord: what a record is, and what damage is refused before any walk.
#include "boot_manager/platform/boot_records/fast_boot_option_format.h"

#include <gtest/gtest.h>

#include "tests/boot_manager/core/load_options/load_option_bytes.h"

namespace {

using namespace load_option_test;

const Bytes kPath = HardDiskFilePath(1, u"\\EFI\\x.efi");

TEST(FastBootOptionFormat, DecodesPathSizeAndData) {
  // The layout under test: the device path with its end node, a four-byte size, then that many
  // bytes of optional data.
  const Bytes record = Concat({kPath, U32(3), {1, 2, 3}});
  FastBootOptionFields fields{};
  ASSERT_TRUE(DecodeFastBootOption(record.data(), record.size(), &fields));
  EXPECT_EQ(fields.PathSize, kPath.size());
  EXPECT_EQ(fields.OptionalDataSize, 3u);
  // OptionalData points into the record itself and is no copy, so the record must outlive the
  // fields.
  EXPECT_EQ(fields.OptionalData, record.data() + kPath.size() + 4);

  Bytes encoded(FastBootOptionSize(kPath.size(), 3));
  EncodeFastBootOption(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(kPath.data()), kPath.size(),
                       record.data() + kPath.size() + 4, 3, encoded.data());
  EXPECT_EQ(encoded, record);
}

TEST(FastBootOptionFormat, RefusesDamagedRecords) {
  // The first node gives its length as 0, so a walk that advances by node length would stay on it
  // forever and never reach the end node behind it.
  const Bytes zeroLengthNode = {0x04, 0x01, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  // The stated data size must match the remaining bytes exactly: with three bytes present, both 4
  // and 2 are refused. In 32-bit arithmetic 0xFFFFFFFF plus the four-byte size field wraps to 3,
  // which would seem to fit.
  const struct {
    const char *name;
    Bytes record;
  } cases[] = {
      {"zero-length node", Concat({zeroLengthNode, U32(0)})},
      {"path without end inside the record", Bytes(kPath.begin(), kPath.end() - 4)},
      {"no size after the path", kPath},
      {"size field cut", Concat({kPath, {0, 0}})},
      {"data size wraps", Concat({kPath, U32(0xFFFFFFFF), {1, 2, 3}})},
      {"data size one more than there is", Concat({kPath, U32(4), {1, 2, 3}})},
      {"data size one less than there is", Concat({kPath, U32(2), {1, 2, 3}})},
      {"unknown node type", Concat({Bytes{0x06, 0x01, 0x04, 0x00, 0x7F, 0xFF, 0x04, 0x00}, U32(0)})},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Only the verdict is wanted, so no fields are passed.
    EXPECT_FALSE(DecodeFastBootOption(c.record.data(), c.record.size(), nullptr));
  }
  EXPECT_FALSE(DecodeFastBootOption(nullptr, 0, nullptr));
}

}  // namespace
