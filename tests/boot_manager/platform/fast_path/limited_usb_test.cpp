// The limited-USB boot: the USB stack's port table replaced by the policy's while the fast path
// runs, and exactly the saved table and setting put back when the boot goes the normal way.
#include "firmware_support/uefi/protocols/usb_settings.h"
#include "platform_sim/devices/usb_stack.h"
#include "tests/boot_manager/platform/fast_path/fast_path_fixture.h"

namespace {

using Entry = std::array<uint8_t, kUsbPortTableEntrySize>;
using Table = std::vector<Entry>;

Table Entries(size_t count, uint8_t seed) {
  Table table(count);
  for (size_t i = 0; i < count; ++i)
    for (size_t b = 0; b < kUsbPortTableEntrySize; ++b) table[i][b] = static_cast<uint8_t>(seed + i + b);
  return table;
}

struct UsbCase {
  const char *name;
  UINT8 usbMode;
  size_t stackEntries;
  bool policyTable;  // false: the policy names no table but a count (the stack refuses it)
  bool support;
  bool replaced;  // the policy's table was installed, and the stack's put back
};

// clang-format off
const UsbCase kUsbCases[] = {
    {"Replaced", 2, 4, true, true, true},
    {"FullTableOf255Entries", 2, 255, true, true, true},
    {"EmptyTable", 2, 0, true, true, true},
    {"InstallRefused", 2, 4, false, true, false},
    {"NoSupportProtocol", 2, 4, true, false, false},
    {"NotLimited", 1, 4, true, true, false},
};
// clang-format on

class LimitedUsb : public FastPathTest, public testing::WithParamInterface<UsbCase> {};

TEST_P(LimitedUsb, PutsBackExactlyWhatItSaved) {
  const UsbCase &c = GetParam();
  sim::UsbStack stack(platform);
  const Table original = Entries(c.stackEntries, 0x10);
  stack.PortTable() = original;
  stack.Settings()[kUsbSettingsSavedByteOffset] = 0x5A;
  ASSERT_EQ(stack.InstallSettings(), EFI_SUCCESS);
  if (c.support) ASSERT_EQ(stack.InstallSupport(), EFI_SUCCESS);
  RecordPreviousBoot();
  Table policyTable = Entries(2, 0xA0);
  FastBootPolicy &p = policy.Policy();
  p.UsbMode = c.usbMode;
  p.UsbPortTable = c.policyTable ? policyTable.data() : nullptr;
  p.UsbPortCount = 2;
  std::optional<Table> whileBooting;
  WhileTheImageRuns([&] {
    whileBooting = stack.PortTable();
    stack.Settings()[kUsbSettingsSavedByteOffset] = 0x00;  // what the limited boot changed
  });

  RunFastPath();
  ASSERT_EQ(Started().size(), 1u);
  EXPECT_EQ(stack.PortTable(), original);
  EXPECT_EQ(stack.Settings()[kUsbSettingsSavedByteOffset], c.usbMode == 2 ? 0x5A : 0x00);
  if (c.replaced) {
    EXPECT_EQ(*whileBooting, policyTable);
    ASSERT_EQ(stack.PortTableInstalls().size(), 2u);
    EXPECT_EQ(stack.PortTableInstalls()[1], original);
  } else {
    EXPECT_EQ(*whileBooting, original);
    EXPECT_TRUE(stack.PortTableInstalls().empty());
  }
}

// Printed by name: the bytes of a case hold host pointers.
void PrintTo(const UsbCase &c, std::ostream *os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Cases, LimitedUsb, testing::ValuesIn(kUsbCases),
                         [](const testing::TestParamInfo<UsbCase> &info) { return info.param.name; });

}  // namespace
