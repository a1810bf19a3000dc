// The boot manager copy's extra device-path helpers: instance walk and file paths.
#include <string>

#include "firmware_support/device_path_util.h"
#include "tests/firmware_support/firmware_test.h"

namespace {

struct InstanceCase {
  const char *Name;
  Bytes Path;
  std::vector<Bytes> Instances;  // each as returned, with its end-of-path node
};

// GoogleTest finds this overload by argument type and prints a failing case by its name instead of
// dumping its bytes.
void PrintTo(const InstanceCase &c, std::ostream *os) {
  *os << c.Name;
}

// An end-instance node separates instances, so two separators give three results. In each result
// an end-of-path node stands where the separator was. A separator directly before the end node
// gives two empty instances, each a bare end node.
const InstanceCase kInstanceCases[] = {
    {"SingleInstance", PathOf({PciNode(0, 2), FileNode(u"x")}), {PathOf({PciNode(0, 2), FileNode(u"x")})}},
    {"ThreeInstances",
     Concat({PciNode(0, 1), kEndInstanceNode, PciNode(0, 2), PciNode(1, 2), kEndInstanceNode, PciNode(0, 3),
             kEndNode}),
     {PathOf({PciNode(0, 1)}), PathOf({PciNode(0, 2), PciNode(1, 2)}), PathOf({PciNode(0, 3)})}},
    {"EmptyInstances", Concat({kEndInstanceNode, kEndNode}), {kEndNode, kEndNode}},
    {"BareEndNode", kEndNode, {kEndNode}},
};

class DevicePathInstanceTest : public FirmwareTest, public ::testing::WithParamInterface<InstanceCase> {};

// The cursor is both input and output: each call returns one instance and moves the cursor to the
// next. For ThreeInstances it is non-null before calls one to three and null after the third.
TEST_P(DevicePathInstanceTest, WalksEveryInstanceThenStops) {
  const InstanceCase &c = GetParam();
  const EFI_DEVICE_PATH_PROTOCOL *cursor = AsPath(c.Path);

  for (size_t i = 0; i < c.Instances.size(); ++i) {
    SCOPED_TRACE("instance " + std::to_string(i));
    ASSERT_NE(cursor, nullptr);
    // Preset to a size no case has, so a call that fails to write the size is noticed.
    UINTN size = 99;
    // Each instance comes back in pool memory that the caller owns, because its last node differs
    // from the one in the source path.
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> instance(GetNextDevicePathInstance(&cursor, &size));
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(size, c.Instances[i].size());
    EXPECT_EQ(BytesOf(instance.get(), c.Instances[i].size()), c.Instances[i]);
  }
  // A null cursor is how the caller learns that the instance just returned was the last.
  EXPECT_EQ(cursor, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, DevicePathInstanceTest, ::testing::ValuesIn(kInstanceCases),
                         [](const auto &info) { return std::string(info.param.Name); });

// Covers both ways of having no path: a cursor that holds null, and no cursor at all. With a null
// path the size is still written, as 0.
TEST_F(FirmwareTest, InstanceOfNothingIsNothing) {
  const EFI_DEVICE_PATH_PROTOCOL *cursor = nullptr;
  UINTN size = 99;
  EXPECT_EQ(GetNextDevicePathInstance(&cursor, &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(GetNextDevicePathInstance(nullptr, &size), nullptr);
}

// The first instance is fine; the node after the separator claims 2 bytes, fewer than its own
// 4-byte header. The very first call must already fail, so a bad tail is found before any instance
// is handed out. The cursor becomes null, which ends a caller's loop.
TEST_F(FirmwareTest, MalformedPathEndsTheInstanceWalk) {
  const Bytes path =
      Concat({PciNode(0, 1), kEndInstanceNode, RawNode(HARDWARE_DEVICE_PATH, HW_PCI_DP, 2), kEndNode});
  const EFI_DEVICE_PATH_PROTOCOL *cursor = AsPath(path);
  UINTN size = 99;
  EXPECT_EQ(GetNextDevicePathInstance(&cursor, &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(cursor, nullptr);
}

class MakeFileDevicePathTest : public FirmwareTest {
 protected:
  // The handles are arbitrary numbers that the fake firmware only compares. No test installs a
  // device path on bare, so looking one up there fails.
  EFI_HANDLE disk = reinterpret_cast<EFI_HANDLE>(0xD15C);
  EFI_HANDLE bare = reinterpret_cast<EFI_HANDLE>(0xBA5E);
  const Bytes diskPath =
      PathOf({PciNode(0, 0x17), Node(MESSAGING_DEVICE_PATH, MSG_SATA_DP, {0, 0, 0xFF, 0xFF, 0, 0})});
};

TEST_F(MakeFileDevicePathTest, AppendsTheFileNodeToTheDevicesPath) {
  // The fake firmware stores this pointer and not the bytes, so the path must outlive the calls
  // that look it up. As a fixture member it does.
  firmware.InstallProtocol(disk, EFI_DEVICE_PATH_PROTOCOL_GUID, const_cast<UINT8 *>(diskPath.data()));
  const std::u16string name = u"\\EFI\\BOOT\\BOOTX64.EFI";

  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> path(MakeFileDevicePath(disk, name.c_str()));

  ASSERT_NE(path, nullptr);
  const Bytes expected = PathOf(
      {PciNode(0, 0x17), Node(MESSAGING_DEVICE_PATH, MSG_SATA_DP, {0, 0, 0xFF, 0xFF, 0, 0}), FileNode(name)});
  // The sizes must match before the bytes are compared, since the comparison reads expected.size()
  // bytes from the result.
  ASSERT_EQ(GetDevicePathSize(path.get()), expected.size());
  EXPECT_EQ(BytesOf(path.get(), expected.size()), expected);
  // The one block still live is the result itself, which path holds until the end of the test.
  EXPECT_EQ(firmware.LiveBlocks().size(), 1u) << "the intermediate file node must be freed";
}

TEST_F(MakeFileDevicePathTest, UsesTheFileNodeAloneWithoutADevicePath) {
  // A null handle and a handle without a device path must take the same route: the file node and
  // an end node, with no device part.
  for (EFI_HANDLE device : {EFI_HANDLE{nullptr}, bare}) {
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> path(MakeFileDevicePath(device, u"a.efi"));
    ASSERT_NE(path, nullptr);
    const Bytes expected = PathOf({FileNode(u"a.efi")});
    // Type 4, subtype 4, length 4 + 6 characters of two bytes.
    EXPECT_EQ(BytesOf(path.get(), 4), (Bytes{4, 4, 16, 0}));
    EXPECT_EQ(BytesOf(path.get(), expected.size()), expected);
  }
}

TEST_F(MakeFileDevicePathTest, RefusesWhatCannotBeOneNode) {
  EXPECT_EQ(MakeFileDevicePath(nullptr, nullptr), nullptr);

  // 32,765 characters plus the terminator fill a node to 65,536 bytes, one more than fits.
  const std::u16string tooLong(32765, u'a');
  EXPECT_EQ(MakeFileDevicePath(nullptr, tooLong.c_str()), nullptr);
  // The longest name that fits: 32,764 characters and the terminator take 65,530 bytes, and the
  // 4-byte header brings the node to 65,534. The length field has 16 bits, so 65,535 is its limit.
  const std::u16string longest(32764, u'a');
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> path(MakeFileDevicePath(nullptr, longest.c_str()));
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(DevicePathNodeLength(path.get()), 65534u);
  EXPECT_EQ(IsDevicePathWellFormed(path.get()), TRUE);
}

// A device path that exists but is malformed, here with a node length of 1, gives null. It does
// not fall back to the file node alone, as a handle without any path does.
TEST_F(MakeFileDevicePathTest, InvalidDevicePathGivesNoResult) {
  const Bytes broken = Concat({RawNode(HARDWARE_DEVICE_PATH, HW_PCI_DP, 1), kEndNode});
  firmware.InstallProtocol(disk, EFI_DEVICE_PATH_PROTOCOL_GUID, const_cast<UINT8 *>(broken.data()));
  EXPECT_EQ(MakeFileDevicePath(disk, u"a.efi"), nullptr);
}

// Building the path takes more than one allocation. With 0 allowed the first one fails; with 1
// allowed a later one fails while the first block is already held, so that block must be released
// on the way out.
TEST_F(MakeFileDevicePathTest, NoPoolNoPathAndNoLeak) {
  firmware.InstallProtocol(disk, EFI_DEVICE_PATH_PROTOCOL_GUID, const_cast<UINT8 *>(diskPath.data()));
  for (size_t allowed : {0, 1}) {
    firmware.FailAllocationsAfter(allowed);
    EXPECT_EQ(MakeFileDevicePath(disk, u"a.efi"), nullptr) << allowed << " allocation(s) allowed";
  }
}

}  // namespace
