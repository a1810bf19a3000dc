// Descriptions as setup screens show them, built from the driver's strings, the controller
// names drivers give and the device paths: USB sticks, network load-file handles, Wi-Fi, the
// built-in shell, and a device nothing names.
#include "boot_manager/core/boot_devices/descriptions.h"

#include <gtest/gtest.h>

#include <functional>

#include "boot_manager/core/boot_devices/built_in_shell_path.h"
#include "boot_manager/core/boot_devices/controller_name.h"
#include "firmware_support/uefi/protocols/block_io.h"
#include "firmware_support/uefi/protocols/load_file.h"
#include "firmware_support/uefi/protocols/usb_io.h"
#include "tests/boot_manager/core/boot_devices/boot_device_fixture.h"

namespace {

using sim::DevicePathBuilder;
using sim::DevicePathBytes;

constexpr UINT8 kMac[6] = {0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5E};
constexpr UINT8 kLocal4[4] = {192, 168, 1, 20};
constexpr UINT8 kRemote4[4] = {192, 168, 1, 1};
// The link-local address that kMac yields: the first byte 0x00 becomes 0x02, and FF FE is inserted
// between the two halves of the MAC address.
constexpr UINT8 kLocal6[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x1B, 0x21, 0xFF, 0xFE, 0x3C, 0x4D, 0x5E};
constexpr UINT8 kRemote6[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// Adds to the fixture the devices that descriptions are made from. One test may build many of them
// on the same machine, so naming drivers are created once and reused, and each network controller
// gets a PCI device number of its own.
class DescriptionTest : public BootDeviceTest {
 public:
  std::u16string Describe(EFI_HANDLE handle, bool legacy = false) {
    CHAR16 text[kDeviceTextChars];
    const NamedDevice device = DeviceAt(handle);
    const UINTN length = ComposeDescription(&device, legacy, text, kDeviceTextChars);
    // The length returned must match the text up to its terminator, which is not counted.
    EXPECT_EQ(length, std::u16string(text).size());
    return text;
  }

  // A USB stick with one partition whose disk the USB mass-storage driver names.
  EFI_HANDLE UsbStickPartition(UINT8 port, UINT32 partition) {
    // The handle below points to this device's USB interface, so the stick has to outlive this
    // call. Holding it by pointer keeps it in place when the vector grows.
    sticks.push_back(std::make_unique<sim::UsbDevice>(
        platform,
        sim::UsbDevice::MassStorage(0x0781, 0x5581, u"SanDisk", u"Ultra", u"4C530001230812118273")));
    const DevicePathBytes usb = Extend(Pci(0x14, 0), DevicePathBuilder().Usb(port, 0).Build());
    EFI_HANDLE disk = media.AddBlockDevice(usb, true);
    EXPECT_EQ(bs->InstallProtocolInterface(&disk, &EFI_USB_IO_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                           sticks.back()->UsbIo()),
              EFI_SUCCESS);
    // Only the disk gets a name. The partition returned below has none of its own, so its
    // description has to find the disk through the device path.
    EXPECT_EQ(usbDriver().Manage(disk, EFI_USB_IO_PROTOCOL_GUID, u"SanDisk Ultra"), EFI_SUCCESS);
    return AddFileSystem(Partition(usb, partition), true);
  }

  // A network controller's MAC handle, named by its network driver, and a load-file child with
  // the messaging nodes `tail` after the MAC node.
  EFI_HANDLE NetworkLoadFile(const DevicePathBytes &tail, bool nameTheMac = true) {
    // The MAC address is the same for each controller; the PCI node before it keeps the paths
    // apart.
    const DevicePathBytes mac = Extend(NextNetworkFunction(), DevicePathBuilder().Mac(kMac, 1).Build());
    EFI_HANDLE macHandle = AddHandle(mac);
    // Without this block the MAC handle has nothing but its device path, and no driver can name
    // it.
    if (nameTheMac) {
      EXPECT_EQ(bs->InstallProtocolInterface(&macHandle, &kSimpleNetworkGuid, EFI_NATIVE_INTERFACE, &snp),
                EFI_SUCCESS);
      // The two trailing blanks are intended: the description must drop them.
      EXPECT_EQ(netDriver().Manage(macHandle, kSimpleNetworkGuid, u"Intel(R) Ethernet Connection I219-LM  "),
                EFI_SUCCESS);
    }
    // The child is a separate handle that no driver manages. Its name can only come from the MAC
    // handle above it in the path.
    return media.AddLoadFile(Extend(mac, tail));
  }

  // Every network controller of a case at a place of its own.
  DevicePathBytes NextNetworkFunction() { return Pci(0x10 + networkFunctions++, 0); }

  sim::NamedDriver &usbDriver() {
    // Created on first use, so a test without USB sticks installs no such driver. The fixture owns
    // the driver; the pointer only remembers it.
    if (usb_ == nullptr) usb_ = &AddNamedDriver();
    return *usb_;
  }
  sim::NamedDriver &netDriver() {
    if (net_ == nullptr) net_ = &AddNamedDriver();
    return *net_;
  }

  static constexpr EFI_GUID kSimpleNetworkGuid =
      FW_GUID(0xA19832B9, 0xAC25, 0x11D3, 0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D);
  // Only its address matters: it serves as a non-null interface for the network protocol.
  UINT64 snp = 0;
  // Device numbers start at 0x10 and PCI ends at 0x1F, which leaves room for 16 controllers in one
  // test.
  UINT8 networkFunctions = 0;
  std::vector<std::unique_ptr<sim::UsbDevice>> sticks;

 private:
  sim::NamedDriver *usb_ = nullptr;
  sim::NamedDriver *net_ = nullptr;
};

struct DescriptionCase {
  const char *what;
  // Takes the running test, so that a case can add its devices to the live machine and hand back
  // the handle to describe.
  std::function<EFI_HANDLE(DescriptionTest &)> build;
  const char16_t *description;
};

// The expected texts follow one pattern: the UEFI prefix, then for network handles HTTP or PXE and
// the IP version, then a name. The name is the controller's when a driver gives one, otherwise
// words for the nodes of the path, and Unknown Device when neither exists. The cases run in this
// order on one machine, so devices of earlier cases are still present in later ones and must not
// affect their descriptions.
const DescriptionCase kCases[] = {
    {"USB stick partition: the disk's controller name and the partition number",
     [](DescriptionTest &t) { return t.UsbStickPartition(2, 1); }, u"UEFI: SanDisk Ultra, Partition 1"},
    {"second partition", [](DescriptionTest &t) { return t.UsbStickPartition(3, 2); },
     u"UEFI: SanDisk Ultra, Partition 2"},
    {"PXE over IPv4: PXE and IPv4 before the network controller's name, its trailing blanks removed",
     [](DescriptionTest &t) {
       // No URI node follows the address, so the text says PXE.
       return t.NetworkLoadFile(DevicePathBuilder().Ipv4(kLocal4, kRemote4).Build());
     },
     u"UEFI: PXE IPv4 Intel(R) Ethernet Connection I219-LM"},
    {"HTTP over IPv6 with a URI",
     [](DescriptionTest &t) {
       // The URI node after the address turns PXE into HTTP.
       return t.NetworkLoadFile(DevicePathBuilder().Ipv6(kLocal6, kRemote6).Uri("").Build());
     },
     u"UEFI: HTTP IPv6 Intel(R) Ethernet Connection I219-LM"},
    {"IPv4 then IPv6: the later node decides",
     [](DescriptionTest &t) {
       // Both address nodes are present; IPv6 comes second and is the one named.
       return t.NetworkLoadFile(DevicePathBuilder().Ipv4(kLocal4, kRemote4).Ipv6(kLocal6, kRemote6).Build());
     },
     u"UEFI: PXE IPv6 Intel(R) Ethernet Connection I219-LM"},
    {"MAC node last: the load-file handle is not below a network controller",
     [](DescriptionTest &t) {
       // Nothing follows the MAC node, so no boot protocol or IP version appears and the words
       // come from the path alone.
       return t.media.AddLoadFile(
           DescriptionTest::Extend(t.NextNetworkFunction(), DevicePathBuilder().Mac(kMac, 1).Build()));
     },
     u"UEFI: Network Card"},
    {"an unnamed network controller: described from the path",
     [](DescriptionTest &t) {
       // The path is the same kind as in the first PXE case. Only the controller's name is
       // missing, and with it the PXE and IPv4 words disappear too.
       return t.NetworkLoadFile(DevicePathBuilder().Ipv4(kLocal4, kRemote4).Build(), /*nameTheMac=*/false);
     },
     u"UEFI: Network Card"},
    {"Wi-Fi without a MAC node, IPv4 and URI after it: HTTP, IPv4 and the names of the path's nodes",
     [](DescriptionTest &t) {
       const DevicePathBytes wifi = DescriptionTest::Extend(
           DescriptionTest::Pci(0x14, 0), DevicePathBuilder().Usb(4, 0).Wifi("home").Build());
       // This handle carries the Wi-Fi path but no driver names it, so the last word, USB, comes
       // from the path's nodes.
       t.AddHandle(wifi);
       return t.media.AddLoadFile(DescriptionTest::Extend(
           wifi, DevicePathBuilder().Ipv4(kLocal4, kRemote4).Uri("http://boot/").Build()));
     },
     u"UEFI: HTTP IPv4 USB"},
    {"Wi-Fi node last before the end: no Wi-Fi description, described from the path",
     [](DescriptionTest &t) {
       // Unlike the case before, no address or URI follows the Wi-Fi node, so HTTP and IPv4 are
       // absent.
       return t.media.AddLoadFile(DescriptionTest::Extend(
           DescriptionTest::Pci(0x14, 0), DevicePathBuilder().Usb(5, 0).Wifi("home").Build()));
     },
     u"UEFI: USB"},
    {"nothing names the device and its path has no named node",
     [](DescriptionTest &t) { return t.AddHandle(DescriptionTest::Pci(0x1C, 4)); }, u"UEFI: Unknown Device"},
    {"the built-in shell's load-file handle",
     [](DescriptionTest &t) {
       // Copies the driver's own path constant byte for byte, so the handle matches what the code
       // under test compares with.
       DevicePathBytes shell(reinterpret_cast<const UINT8 *>(&kBuiltInShellPath),
                             reinterpret_cast<const UINT8 *>(&kBuiltInShellPath) + sizeof kBuiltInShellPath);
       return t.media.AddLoadFile(shell);
     },
     u"UEFI: Built-in EFI Shell"},
};

TEST_F(DescriptionTest, ComposedFromStringsNamesAndPaths) {
  // Has to come before the first description, because the fixed words are looked up in the
  // registered strings.
  RegisterStrings();
  for (const DescriptionCase &c : kCases) {
    // Builds the case's devices only now, after those of the cases before it.
    EFI_HANDLE handle = c.build(*this);
    ASSERT_NE(handle, nullptr) << c.what;
    EXPECT_EQ(Utf8(Describe(handle)), Utf8(c.description)) << c.what;
  }
}

TEST_F(DescriptionTest, ALegacyOptionHasNeitherPrefixNorPartition) {
  RegisterStrings();
  // The same stick gives "UEFI: SanDisk Ultra, Partition 1" when it is not described as a legacy
  // option.
  EXPECT_EQ(Utf8(Describe(UsbStickPartition(2, 1), /*legacy=*/true)), "SanDisk Ultra");
}

TEST_F(DescriptionTest, DescribePathNamesEachKnownNodeOnce) {
  RegisterStrings();
  const DevicePathBytes path = Partition(Extend(Pci(0x14, 0), DevicePathBuilder().Usb(1, 0).Build()), 1);
  CHAR16 text[kDeviceTextChars];
  // "USB Hard Drive" has 3 + 1 + 4 + 1 + 5 = 14 characters. The PCI nodes at the front of the path
  // add no words.
  EXPECT_EQ(DescribePath(sim::AsDevicePath(path), text, kDeviceTextChars), 14u);
  EXPECT_EQ(Utf8(text), "USB Hard Drive");
  // Room for "USB" and its blank only: the blank is dropped and nothing of the next name fits.
  EXPECT_EQ(DescribePath(sim::AsDevicePath(path), text, 5), 3u);
  EXPECT_EQ(Utf8(text), "USB");
}

TEST_F(DescriptionTest, ControllerNamesAskComponentName2ThenComponentName) {
  EFI_HANDLE controller = AddHandle(Pci(0x1C, 0));
  UINT64 dummy = 0;
  ASSERT_EQ(bs->InstallProtocolInterface(&controller, &kSimpleNetworkGuid, EFI_NATIVE_INTERFACE, &dummy),
            EFI_SUCCESS);
  // This driver offers only ComponentName2 and knows only "en".
  sim::NamedDriver &onlyEn = AddNamedDriver({true, false}, "en");
  ASSERT_EQ(onlyEn.Manage(controller, kSimpleNetworkGuid, u"Realtek PCIe GbE"), EFI_SUCCESS);
  CHAR16 *name = nullptr;
  ASSERT_TRUE(ControllerNameOf(controller, &name));
  EXPECT_EQ(std::u16string(name), u"Realtek PCIe GbE");
  // The digit tells which protocol was asked. "en-US" is tried first and refused, then "en"
  // succeeds, so the search ends there.
  EXPECT_EQ(onlyEn.Asked(), (std::vector<std::string>{"2:en-US", "2:en"}));

  EFI_HANDLE other = AddHandle(Pci(0x1C, 1));
  ASSERT_EQ(bs->InstallProtocolInterface(&other, &kSimpleNetworkGuid, EFI_NATIVE_INTERFACE, &dummy),
            EFI_SUCCESS);
  // Here ComponentName2 knows only French, so both English requests fail and the older protocol
  // has to answer.
  sim::NamedDriver &both = AddNamedDriver({true, true}, "fr-FR");
  ASSERT_EQ(both.Manage(other, kSimpleNetworkGuid, u"Old Driver"), EFI_SUCCESS);
  ASSERT_TRUE(ControllerNameOf(other, &name));
  EXPECT_EQ(std::u16string(name), u"Old Driver");
  // ComponentName takes three-letter language codes, hence "eng" in the last request.
  EXPECT_EQ(both.Asked(), (std::vector<std::string>{"2:en-US", "2:en", "1:eng"}));
}

TEST_F(DescriptionTest, AChildIsNamedByTheFirstParentThatOpenedItsProtocolForIt) {
  UINT64 dummy = 0;
  const DevicePathBytes bridge = Pci(0x1C, 0);
  const DevicePathBytes port = Extend(bridge, DevicePathBuilder().Pci(0, 0).Build());
  EFI_HANDLE parent = AddHandle(bridge, {{&kSimpleNetworkGuid, &dummy}});
  EFI_HANDLE child = AddHandle(port, {{&kSimpleNetworkGuid, &dummy}});
  // The grandchild carries just a device path, so a name for it has to come from a handle above
  // it.
  EFI_HANDLE grandchild = AddHandle(Extend(port, DevicePathBuilder().Pci(1, 0).Build()));
  sim::NamedDriver &bus = AddNamedDriver();
  // The bus driver opens the parent's protocol on behalf of the child and, below, of the
  // grandchild. Those open records are what links a child to the driver that can name it.
  ASSERT_EQ(bus.ManageChild(parent, kSimpleNetworkGuid, child, u"Port 0"), EFI_SUCCESS);
  ASSERT_EQ(bus.ManageChild(parent, kSimpleNetworkGuid, grandchild, u"Port 0, function 1"), EFI_SUCCESS);
  CHAR16 *name = nullptr;
  ASSERT_TRUE(ControllerNameOf(child, &name));
  EXPECT_EQ(std::u16string(name), u"Port 0");

  // The nearest parent that opened a protocol for the grandchild gives the final answer, even
  // when it has none: the bus driver further up is not asked.
  sim::NamedDriver &silent = AddNamedDriver({true, false}, "de-DE");
  // The child is nearer to the grandchild than the parent is, and this driver speaks only German,
  // so it refuses both English requests.
  ASSERT_EQ(silent.ManageChild(child, kSimpleNetworkGuid, grandchild, u"nie"), EFI_SUCCESS);
  // The bus driver was already asked for the child's name above, so the test compares counts and
  // does not expect an empty list.
  const size_t askedBefore = bus.Asked().size();
  EXPECT_FALSE(ControllerNameOf(grandchild, &name));
  EXPECT_EQ(bus.Asked().size(), askedBefore);
  EXPECT_EQ(silent.Asked(), (std::vector<std::string>{"2:en-US", "2:en"}));
}

}  // namespace
