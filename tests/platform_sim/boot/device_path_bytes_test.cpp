// Paths the simulator builds: a node its 16-bit Length cannot hold is refused, never wrapped.
// (A path that long as a whole is still more than the platform takes: kMaxDevicePathSize.)
#include "platform_sim/boot/device_path_bytes.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

TEST(DevicePathBuilder, ANodeFitsItsLengthFieldOrIsRefused) {
  // The longest name a FilePath node holds: 4 header bytes, the name and its NUL fill 0xFFFE.
  const std::u16string longest(kMaxFilePathNameUnits, u'a');
  const DevicePathBytes path = DevicePathBuilder().FilePath(longest).Build();
  EXPECT_EQ(DevicePathNodeLength(AsDevicePath(path)), 4 + 2 * (longest.size() + 1));

  // One unit more (0x10000 bytes, length 0 once wrapped), and a name whose node length would
  // wrap to a short one that ends the path inside the name.
  for (const size_t units : {kMaxFilePathNameUnits + 1, size_t{32767}})
    EXPECT_THROW(DevicePathBuilder().FilePath(std::u16string(units, u'a')), DevicePathNodeTooLong) << units;

  // A raw node: 0xFFFF bytes is the most.
  const std::vector<UINT8> payload(kMaxDevicePathNodeSize - 4 + 1, 0);
  EXPECT_NO_THROW(
      DevicePathBuilder().Node(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, payload.data(), payload.size() - 1));
  EXPECT_THROW(DevicePathBuilder().Node(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, payload.data(), payload.size()),
               DevicePathNodeTooLong);
}

}  // namespace
}  // namespace sim
