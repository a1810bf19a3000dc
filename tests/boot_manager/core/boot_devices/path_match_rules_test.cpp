// The rules that pair an instance of a stored option's path with a device of this boot, each on
// the shapes of path it is meant for and on the OS-written ones it must not be fooled by.
#include "boot_manager/core/boot_devices/path_match_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <functional>
#include <set>

#include "boot_manager/core/boot_devices/built_in_shell_path.h"
#include "boot_manager/core/boot_devices/name_path.h"
#include "firmware_support/uefi/protocols/simple_file_system.h"
#include "firmware_support/uefi/protocols/usb_io.h"
#include "tests/boot_manager/core/boot_devices/boot_device_fixture.h"

namespace {

using sim::DevicePathBuilder;
using sim::DevicePathBytes;

// A volume that knows which files exist (names compared without case, as FAT does) and counts
// the files left open.
class FileNameVolume {
 public:
  explicit FileNameVolume(std::set<std::u16string> files) : files_(std::move(files)) {
    fs_.protocol.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION;
    fs_.protocol.OpenVolume = OpenVolume;
    fs_.owner = this;
    root_.protocol.Open = Open;
    root_.protocol.Close = Close;
    root_.owner = this;
    file_.protocol.Close = Close;
    file_.owner = this;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Protocol() { return &fs_.protocol; }
  int OpenCount() const { return open_; }

 private:
  struct Fs {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL protocol;
    FileNameVolume *owner;
  };
  struct File {
    EFI_FILE_PROTOCOL protocol;
    FileNameVolume *owner;
  };
  static std::u16string Folded(const CHAR16 *name) {
    std::u16string out;
    for (; *name != 0; ++name)
      out.push_back(*name < 0x80 ? static_cast<char16_t>(std::towupper(*name)) : *name);
    return out;
  }
  static EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
    auto *self = reinterpret_cast<Fs *>(This)->owner;
    ++self->open_;
    *Root = &self->root_.protocol;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **New, CHAR16 *Name, UINT64 Mode,
                                UINT64) {
    auto *self = reinterpret_cast<File *>(This)->owner;
    if (Mode != EFI_FILE_MODE_READ) return EFI_WRITE_PROTECTED;
    for (const auto &file : self->files_) {
      if (Folded(file.c_str()) == Folded(Name)) {
        ++self->open_;
        *New = &self->file_.protocol;
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }
  static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL *This) {
    --reinterpret_cast<File *>(This)->owner->open_;
    return EFI_SUCCESS;
  }
  std::set<std::u16string> files_;
  Fs fs_{};
  File root_{}, file_{};
  int open_ = 0;
};

const UINT8 kSignature[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                              0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 1};
const UINT8 kOtherSignature[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                   0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 2};
const UINT8 kMac[6] = {0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5E};
const UINT8 kOtherMac[6] = {0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5F};
const UINT8 kIp[4] = {192, 168, 1, 20}, kOtherIp[4] = {10, 0, 0, 7}, kServer[4] = {192, 168, 1, 1};

class PathMatchRuleTest : public BootDeviceTest {
 public:
  void SetUp() override {
    BootDeviceTest::SetUp();
    RegisterStrings();
    // A USB stick's first partition with a loader on it.
    stick = std::make_unique<sim::UsbDevice>(
        platform, sim::UsbDevice::MassStorage(0x0781, 0x5581, u"SanDisk", u"Ultra", u"4C530001230812118273"));
    usbDisk = Extend(Pci(0x14, 0), DevicePathBuilder().Usb(2, 0).Build());
    EFI_HANDLE disk = media.AddBlockDevice(usbDisk, true);
    ASSERT_EQ(
        bs->InstallProtocolInterface(&disk, &EFI_USB_IO_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, stick->UsbIo()),
        EFI_SUCCESS);
    partitionPath = sim::DevicePathBuilder().Append(usbDisk).HardDrive(1, 2048, 204800, kSignature).Build();
    partition = media.AddPartition(partitionPath, true);
    ASSERT_EQ(bs->InstallProtocolInterface(&partition, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                           EFI_NATIVE_INTERFACE, volume.Protocol()),
              EFI_SUCCESS);
    // A network boot over HTTP: MAC, IPv4 and an empty URI, the way the HTTP boot driver
    // publishes a load-file handle before it knows the server's file.
    httpPath = Extend(Pci(0x1F, 6), DevicePathBuilder().Mac(kMac, 1).Ipv4(kIp, kServer).Uri("").Build());
    http = media.AddLoadFile(httpPath);
  }
  void TearDown() override {
    EXPECT_EQ(volume.OpenCount(), 0) << "a rule left a file or the volume open";
    BootDeviceTest::TearDown();
  }

  BOOLEAN Match(PathMatchRule rule, const DevicePathBytes &instance, EFI_HANDLE handle) {
    BootDeviceNode device = {nullptr, nullptr, handle, -1, nullptr};
    return rule(sim::AsDevicePath(instance), &device);
  }

  FileNameVolume volume{{u"\\EFI\\BOOT\\BOOTX64.EFI", u"\\EFI\\ubuntu\\shimx64.efi"}};
  std::unique_ptr<sim::UsbDevice> stick;
  DevicePathBytes usbDisk, partitionPath, httpPath;
  EFI_HANDLE partition = nullptr, http = nullptr;
};

struct RuleCase {
  const char *what;
  PathMatchRule rule;
  std::function<DevicePathBytes(PathMatchRuleTest &)> instance;
  bool onHttp;  // the device: the HTTP load-file handle, else the USB partition
  bool matches;
};

DevicePathBytes Hd(const UINT8 (&signature)[16], UINT32 number = 1) {
  return DevicePathBuilder().HardDrive(number, 2048, 204800, signature).Build();
}
DevicePathBytes Then(DevicePathBytes path, const DevicePathBytes &more) {
  return sim::AppendDevicePath(path, more);
}
DevicePathBytes File(const std::u16string &name) {
  return DevicePathBuilder().FilePath(name).Build();
}
// A node of Type/SubType whose length says `length` with `payload` bytes of zero after the header.
DevicePathBytes RawNode(UINT8 type, UINT8 subType, std::vector<UINT8> payload) {
  return DevicePathBuilder().Node(type, subType, payload.data(), payload.size()).Build();
}
DevicePathBytes UsbClass(UINT16 vendor, UINT16 product, UINT8 c, UINT8 s, UINT8 p) {
  return DevicePathBuilder().UsbClass(vendor, product, c, s, p).Build();
}
DevicePathBytes NameNode(const std::u16string &text, size_t extraChars = 0) {
  std::vector<UINT8> data((text.size() + 1 + extraChars) * 2, 0);
  std::memcpy(data.data(), text.data(), text.size() * 2);
  return DevicePathBuilder().Vendor(HARDWARE_DEVICE_PATH, NameNodeGuid, data.data(), data.size()).Build();
}

const RuleCase kRuleCases[] = {
    {"the device's own path", MatchByDevicePath, [](auto &t) { return t.partitionPath; }, false, true},
    {"the device's path and a file", MatchByDevicePath,
     [](auto &t) { return Then(t.partitionPath, File(u"\\EFI\\BOOT\\BOOTX64.EFI")); }, false, true},
    {"the device's path and a firmware file", MatchByDevicePath,
     [](auto &t) { return Then(t.partitionPath, DevicePathBuilder().FvFile(ShellFileGuid).Build()); }, false,
     true},
    {"a path below the device that is not a file", MatchByDevicePath,
     [](auto &t) { return Then(t.partitionPath, DevicePathBuilder().Usb(1, 0).Build()); }, false, false},
    {"the disk's path, not the partition's", MatchByDevicePath, [](auto &t) { return t.usbDisk; }, false,
     false},
    {"the stick at another port", MatchByDevicePath,
     [](auto &t) {
       return Then(
           BootDeviceTest::Extend(BootDeviceTest::Pci(0x14, 0), DevicePathBuilder().Usb(3, 0).Build()),
           Hd(kSignature));
     },
     false, false},

    {"short form with a loader that exists", MatchHdShortForm,
     [](auto &) { return Then(Hd(kSignature), File(u"\\efi\\boot\\bootx64.efi")); }, false, true},
    {"short form with a loader that does not exist", MatchHdShortForm,
     [](auto &) { return Then(Hd(kSignature), File(u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi")); }, false,
     false},
    {"short form without a file", MatchHdShortForm, [](auto &) { return Hd(kSignature); }, false, false},
    {"short form of another partition", MatchHdShortForm,
     [](auto &) { return Then(Hd(kOtherSignature), File(u"\\EFI\\BOOT\\BOOTX64.EFI")); }, false, false},
    {"short form with another partition number", MatchHdShortForm,
     [](auto &) { return Then(Hd(kSignature, 2), File(u"\\EFI\\BOOT\\BOOTX64.EFI")); }, false, false},
    {"hard-drive node too short for its fields", MatchHdShortForm,
     [](auto &) {
       return Then(RawNode(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, std::vector<UINT8>(16, 0)),
                   File(u"\\EFI\\BOOT\\BOOTX64.EFI"));
     },
     false, false},
    {"short form on a device that is not a partition", MatchHdShortForm,
     [](auto &) { return Then(Hd(kSignature), File(u"\\EFI\\BOOT\\BOOTX64.EFI")); }, true, false},

    {"a file that exists", MatchByFilePath, [](auto &) { return File(u"\\EFI\\BOOT\\BOOTX64.EFI"); }, false,
     true},
    {"a file that does not exist", MatchByFilePath, [](auto &) { return File(u"\\EFI\\BOOT\\grubx64.efi"); },
     false, false},
    {"a file name without terminator", MatchByFilePath,
     [](auto &) {
       std::u16string name = u"\\EFI\\BOOT\\BOOTX64.EFI";
       std::vector<UINT8> bytes(name.size() * 2);
       std::memcpy(bytes.data(), name.data(), bytes.size());
       return RawNode(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, bytes);
     },
     false, false},
    {"a file on a device without a file system", MatchByFilePath,
     [](auto &) { return File(u"\\EFI\\BOOT\\BOOTX64.EFI"); }, true, false},

    {"USB class wildcard on a USB device", MatchUsbClassWildcard,
     [](auto &) { return UsbClass(0xFFFF, 0xFFFF, 0xFF, 0xFF, 0xFF); }, false, true},
    {"USB class with a concrete vendor", MatchUsbClassWildcard,
     [](auto &) { return UsbClass(0x0781, 0xFFFF, 0xFF, 0xFF, 0xFF); }, false, false},
    {"USB class with a concrete class", MatchUsbClassWildcard,
     [](auto &) { return UsbClass(0xFFFF, 0xFFFF, 0x08, 0xFF, 0xFF); }, false, false},
    {"USB class wildcard on a network device", MatchUsbClassWildcard,
     [](auto &) { return UsbClass(0xFFFF, 0xFFFF, 0xFF, 0xFF, 0xFF); }, true, false},
    {"USB class node too short for its fields", MatchUsbClassWildcard,
     [](auto &) {
       return RawNode(MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, {0xFF, 0xFF, 0xFF});
     },
     false, false},

    {"a URI alone matches a device with an empty URI", MatchUriPath,
     [](auto &) { return DevicePathBuilder().Uri("http://boot.example/efi/bootx64.efi").Build(); }, true,
     true},
    {"the device's path with other IP addresses and a URI", MatchUriPath,
     [](auto &) {
       return BootDeviceTest::Extend(
           BootDeviceTest::Pci(0x1F, 6),
           DevicePathBuilder().Mac(kMac, 1).Ipv4(kOtherIp, kOtherIp).Uri("http://x/y.efi").Build());
     },
     true, true},
    {"the same through another MAC", MatchUriPath,
     [](auto &) {
       return BootDeviceTest::Extend(
           BootDeviceTest::Pci(0x1F, 6),
           DevicePathBuilder().Mac(kOtherMac, 1).Ipv4(kIp, kServer).Uri("http://x/y.efi").Build());
     },
     true, false},
    {"IPv6 where the device has IPv4", MatchUriPath,
     [](auto &) {
       const UINT8 v6[16] = {0xFE, 0x80};
       return BootDeviceTest::Extend(BootDeviceTest::Pci(0x1F, 6),
                                     DevicePathBuilder().Mac(kMac, 1).Ipv6(v6, v6).Uri("").Build());
     },
     true, false},
    {"a path one node longer than the device's", MatchUriPath,
     [](auto &) {
       return BootDeviceTest::Extend(
           BootDeviceTest::Pci(0x1F, 6),
           DevicePathBuilder().Mac(kMac, 1).Ipv4(kIp, kServer).Uri("").Uri("").Build());
     },
     true, false},
    {"a URI on a device whose path has none", MatchUriPath,
     [](auto &) { return DevicePathBuilder().Uri("").Build(); }, false, false},

    {"the stick's serial in a name node", MatchByDeviceName,
     [](auto &) { return NameNode(u"4C530001230812118273"); }, false, true},
    {"another serial", MatchByDeviceName, [](auto &) { return NameNode(u"4C530001230812118274"); }, false,
     false},
    {"the serial with room for one more character", MatchByDeviceName,
     [](auto &) { return NameNode(u"4C530001230812118273", 1); }, false, false},
    {"a name node too short for its GUID", MatchByDeviceName,
     [](auto &) {
       return RawNode(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {0xEF, 0x47, 0x64, 0x2D});
     },
     false, false},
};

TEST_F(PathMatchRuleTest, EachRuleOnItsPathsAndOnPathsThatMustNotFoolIt) {
  for (const RuleCase &c : kRuleCases) {
    const DevicePathBytes instance = c.instance(*this);
    EXPECT_EQ(Match(c.rule, instance, c.onHttp ? http : partition) != 0, c.matches) << c.what;
  }
}

TEST_F(PathMatchRuleTest, TheRuleTableIsWalkedForKnownPathsOnly) {
  BootDeviceNode device = {nullptr, nullptr, partition, -1, nullptr};
  EXPECT_TRUE(InstanceMatchesDevice(sim::AsDevicePath(partitionPath), &device));
  const DevicePathBytes shortForm = Then(Hd(kSignature), File(u"\\EFI\\BOOT\\BOOTX64.EFI"));
  EXPECT_TRUE(InstanceMatchesDevice(sim::AsDevicePath(shortForm), &device));
  // A node type the boot manager does not know (6) makes the whole instance unknown.
  DevicePathBytes unknown = Then(RawNode(6, 1, {0, 0}), File(u"\\EFI\\BOOT\\BOOTX64.EFI"));
  EXPECT_FALSE(InstanceMatchesDevice(sim::AsDevicePath(unknown), &device));
}

}  // namespace
