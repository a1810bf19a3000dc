// Booting options: the last-resort walk over BootOrder (step 76) and BootLoadOption with its
// partition search and removable-media fallback, on disks made of Block I/O stand-ins whose
// files the simulated core's LoadImage reads by their full device path.
#include "boot_manager/core/load_options/boot_load_option.h"

#include <algorithm>

#include "boot_manager/core/load_options/load_option_steps.h"
#include "firmware_support/uefi/protocols/block_io.h"
#include "firmware_support/uefi/protocols/loaded_image.h"
#include "firmware_support/uefi/protocols/security.h"
#include "platform_sim/dxe/status_code.h"
#include "tests/boot_manager/core/load_options/load_option_step_fixture.h"

namespace {

using namespace load_option_test;

// What each started test application saw of its loaded image.
struct Started {
  Bytes loadOptions;
  std::optional<Bytes> bootCurrent;
};
std::vector<Started> gStarted;

EFI_STATUS EFIAPI RecordingApp(EFI_HANDLE Image, EFI_SYSTEM_TABLE *SystemTable) {
  void *protocol = nullptr;
  SystemTable->BootServices->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &protocol);
  auto *loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(protocol);
  Started s;
  if (loaded->LoadOptions != nullptr) {
    const auto *p = static_cast<const UINT8 *>(loaded->LoadOptions);
    s.loadOptions.assign(p, p + loaded->LoadOptionsSize);
  }
  UINT8 current[2];
  UINTN size = sizeof current;
  UINT32 attributes = 0;
  if (SystemTable->RuntimeServices->GetVariable(u"BootCurrent", &EFI_GLOBAL_VARIABLE_GUID, &attributes, &size,
                                                current) == EFI_SUCCESS)
    s.bootCurrent = Bytes(current, current + size);
  gStarted.push_back(s);
  return EFI_SUCCESS;
}

int gReadyToBootSignals = 0;
void EFIAPI CountReadyToBoot(EFI_EVENT, void *) {
  ++gReadyToBootSignals;
}

EFI_STATUS EFIAPI RefuseEveryFile(const EFI_SECURITY2_ARCH_PROTOCOL *, const EFI_DEVICE_PATH_PROTOCOL *,
                                  void *, UINTN, BOOLEAN) {
  return EFI_SECURITY_VIOLATION;
}

// A disk or partition: Block I/O with its media and a device path.
struct BlockDevice {
  EFI_BLOCK_IO_MEDIA media{};
  EFI_BLOCK_IO_PROTOCOL blockIo{};
  Bytes path;
};

const UINT8 kSignatureA[16] = {0xA0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const UINT8 kSignatureB[16] = {0xB0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

Bytes Sata(UINT16 port) {
  return sim::DevicePathBuilder().PciRoot(0).Pci(0x17, 0).Sata(port, 0xFFFF, 0).Build();
}
Bytes Partition(const Bytes &disk, UINT32 number, UINT64 start, const UINT8 (&signature)[16]) {
  return sim::DevicePathBuilder().Append(disk).HardDrive(number, start, 0x100000, signature).Build();
}
Bytes WithFile(const Bytes &device, const std::u16string &file) {
  return sim::DevicePathBuilder().Append(device).FilePath(file).Build();
}
Bytes ShortForm(UINT32 number, UINT64 start, const UINT8 (&signature)[16], const std::u16string &file) {
  return sim::DevicePathBuilder().HardDrive(number, start, 0x100000, signature).FilePath(file).Build();
}

const std::u16string kGrub = u"\\EFI\\debian\\grubx64.efi";
const std::u16string kRemovable = u"\\EFI\\BOOT\\BOOTX64.EFI";

class BootLoadOptionTest : public LoadOptionStepTest {
 protected:
  void SetUp() override {
    LoadOptionStepTest::SetUp();
    gStarted.clear();
    gReadyToBootSignals = 0;
    ASSERT_EQ(platform.PublishStatusCodeProtocol(), EFI_SUCCESS);
    const EFI_GUID readyToBootGroup =
        FW_GUID(0x7CE88FB3, 0x4BD7, 0x4679, 0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B);
    ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountReadyToBoot, nullptr, &readyToBootGroup,
                                &readyToBoot),
              EFI_SUCCESS);
  }
  void TearDown() override {
    bs->CloseEvent(readyToBoot);
    LoadOptionStepTest::TearDown();
  }

  // An application named `name` that LoadImage finds at `path`.
  void AddApp(const Bytes &path, const std::string &name, UINT16 subsystem = sim::kSubsystemApplication) {
    sim::NativeImage image = platform.RegisterNativeImage(name, RecordingApp, subsystem);
    platform.AddFile(path, image.buffer);
  }
  BlockDevice &AddBlockDevice(const Bytes &path, bool logicalPartition) {
    auto device = std::make_unique<BlockDevice>();
    device->media.MediaPresent = TRUE;
    device->media.LogicalPartition = logicalPartition;
    device->media.BlockSize = 512;
    device->blockIo.Media = &device->media;
    device->path = path;
    EFI_HANDLE handle = InstallOnNewHandle(EFI_BLOCK_IO_PROTOCOL_GUID, &device->blockIo);
    EXPECT_EQ(bs->InstallProtocolInterface(&handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                           device->path.data()),
              EFI_SUCCESS);
    devices.push_back(std::move(device));
    return *devices.back();
  }
  EFI_STATUS Boot(const Bytes &path, UINT16 number = 1, Bytes optionalData = {}) {
    return BootLoadOption(AsPath(path), number, optionalData.empty() ? nullptr : optionalData.data(),
                          static_cast<UINT32>(optionalData.size()));
  }
  static const EFI_DEVICE_PATH_PROTOCOL *AsPath(const Bytes &bytes) {
    return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(bytes.data());
  }
  // Every image loaded so far is gone again (applications unload when they return).
  void ExpectNothingLeftLoaded() {
    for (const sim::ImageRecord &r : platform.Images().Records())
      if (r.handle != nullptr && r.name != "BootManagerDxe") EXPECT_TRUE(r.unloaded) << r.name;
  }

  EFI_EVENT readyToBoot = nullptr;
  std::vector<std::unique_ptr<BlockDevice>> devices;
};

// The images started, in order, other than the boot manager itself.
std::vector<std::string> StartedImageNames(const std::vector<sim::ImageRecord> &records) {
  std::vector<std::string> out;
  for (const sim::ImageRecord &r : records)
    if (r.started && r.name != "BootManagerDxe") out.push_back(r.name);
  return out;
}

// The option names its loader on a partition by a short-form path (hard-drive node first) and
// the partition has moved on the disk: the partition is found by number and signature, and the
// loader the option names is booted, not the disk's removable-media file.
TEST_F(BootLoadOptionTest, FindsAMovedPartitionAndBootsTheLoaderTheOptionNames) {
  const Bytes disk = Sata(0);
  const Bytes partition = Partition(disk, 1, 4096, kSignatureA);
  AddBlockDevice(Partition(Sata(1), 1, 4096, kSignatureA),
                 /*logicalPartition=*/false);                      // not a partition's media
  AddBlockDevice(Partition(Sata(2), 1, 4096, kSignatureB), true);  // another disk's partition 1
  AddBlockDevice(disk, false);
  AddBlockDevice(partition, true);
  AddApp(WithFile(partition, kGrub), "grub");
  AddApp(WithFile(partition, kRemovable), "removable");
  AddApp(WithFile(Partition(Sata(1), 1, 4096, kSignatureA), kGrub), "wrong disk");

  EXPECT_EQ(Boot(ShortForm(1, 2048, kSignatureA, kGrub), 7, {0x41, 0x00}), EFI_SUCCESS);
  EXPECT_EQ(StartedImageNames(platform.Images().Records()), (std::vector<std::string>{"grub"}));
  ASSERT_EQ(gStarted.size(), 1u);
  EXPECT_EQ(gStarted[0].loadOptions, (Bytes{0x41, 0x00}));
  EXPECT_EQ(gStarted[0].bootCurrent, (Bytes{7, 0}));
  EXPECT_EQ(gReadyToBootSignals, 1);
  ExpectNothingLeftLoaded();
}

// Without the named file the removable-media file is tried: on the partition found, or on the
// option's own device path.
TEST_F(BootLoadOptionTest, FallsBackToTheRemovableMediaFile) {
  const Bytes partition = Partition(Sata(0), 2, 4096, kSignatureA);
  AddBlockDevice(partition, true);
  AddApp(WithFile(partition, kRemovable), "on the partition");
  const Bytes usb = UsbPath(3);
  AddApp(WithFile(usb, kRemovable), "on the stick");

  EXPECT_EQ(Boot(ShortForm(2, 2048, kSignatureA, u"\\EFI\\gone.efi")), EFI_SUCCESS);
  EXPECT_EQ(Boot(usb, 0xFFFF), EFI_SUCCESS);
  EXPECT_EQ(StartedImageNames(platform.Images().Records()),
            (std::vector<std::string>{"on the partition", "on the stick"}));
  // Number 0xFFFF: BootCurrent is not written.
  EXPECT_EQ(gStarted[1].bootCurrent, (Bytes{1, 0}));
  EXPECT_EQ(Boot(UsbPath(9)), EFI_NOT_FOUND);
  ExpectNothingLeftLoaded();
}

// An image that is loaded and then not started is unloaded: a driver instead of a loader, or
// one the security policy let load but not run.
TEST_F(BootLoadOptionTest, UnloadsAnImageItDoesNotStart) {
  const Bytes usb = UsbPath(4);
  AddApp(WithFile(usb, kRemovable), "driver", sim::kSubsystemBootServiceDriver);
  EXPECT_EQ(Boot(usb), EFI_UNSUPPORTED);
  ExpectNothingLeftLoaded();

  const Bytes stick = UsbPath(5);
  AddApp(stick, "refused");
  EFI_SECURITY2_ARCH_PROTOCOL security2{RefuseEveryFile};
  InstallOnNewHandle(EFI_SECURITY2_ARCH_PROTOCOL_GUID, &security2);
  EXPECT_EQ(Boot(stick), EFI_NOT_FOUND);  // the removable-media file tried after it does not exist
  EXPECT_TRUE(gStarted.empty());
  EXPECT_EQ(gReadyToBootSignals, 0);
  ExpectNothingLeftLoaded();
}

TEST_F(BootLoadOptionTest, RefusesAPathThatIsNotAKnownDevicePath) {
  const Bytes unknown = Concat({Bytes{0x06, 0x01, 0x04, 0x00}, Bytes{0x7F, 0xFF, 0x04, 0x00}});
  EXPECT_EQ(Boot(unknown), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(platform.Images().Records().size() <= 1);
}

// Step 76 boots every entry of BootOrder in turn from its variable: legacy options are skipped,
// inactive UEFI options are booted too, an option that is not a valid load option is never
// handed on, and each loader gets the optional data exactly as stored.
TEST_F(BootLoadOptionTest, Step76BootsEveryValidUefiEntryOnceWithItsStoredData) {
  const Bytes inactivePath = UsbPath(1);
  const Bytes firmwarePath = UsbPath(2);
  const Bytes lowerPath = UsbPath(3);
  AddApp(inactivePath, "inactive");
  AddApp(firmwarePath, "firmware");
  AddApp(lowerPath, "lower case");
  Put(u"Boot0001", LoadOption(1, u"legacy", BbsPath(2)));
  Put(u"Boot0002", LoadOption(0, u"inactive", inactivePath));
  // FilePathListLength runs into the optional data: read as stored, its optional-data size
  // would wrap.
  Put(u"Boot0003",
      LoadOption(1, u"lying", firmwarePath, {0xEE, 0xEE}, static_cast<int>(firmwarePath.size()) + 8));
  Put(u"Boot0004", LoadOption(1, u"fw", firmwarePath, Concat({FirmwarePrefix(), {0x11, 0x22}})));
  Put(u"Boot000b", LoadOption(1, u"lower", lowerPath));
  // Here any failure of the upper-case name has the lower-case one read.
  const Bytes unreadablePath = UsbPath(4);
  AddApp(unreadablePath, "lower case after an error");
  Put(u"Boot000C", LoadOption(1, u"upper", UsbPath(9)));
  Put(u"Boot000c", LoadOption(1, u"lower", unreadablePath));
  FailReads(u"Boot000C", EFI_DEVICE_ERROR);
  PutBootOrder({1, 2, 3, 4, 2, 0xB, 5, 0xC});
  RunStep(76);

  EXPECT_EQ(StartedImageNames(platform.Images().Records()),
            (std::vector<std::string>{"inactive", "firmware", "lower case", "lower case after an error"}));
  ASSERT_EQ(gStarted.size(), 4u);
  EXPECT_EQ(gStarted[0].loadOptions, Bytes{});
  EXPECT_EQ(gStarted[1].loadOptions, Concat({FirmwarePrefix(), {0x11, 0x22}}));
  EXPECT_EQ(gStarted[2].bootCurrent, (Bytes{0x0B, 0}));
  EXPECT_EQ(gReadyToBootSignals, 4);
  const auto &reports = platform.StatusCodes().Reports();
  EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                          [](const sim::StatusCodeReport &r) {
                            return r.type == EFI_PROGRESS_CODE && r.value == 0x03051001;
                          }),
            4);
  UINT32 attributes = 0;
  Bytes current;
  ASSERT_EQ(GetVariable(u"BootCurrent", EFI_GLOBAL_VARIABLE_GUID, &attributes, &current), EFI_SUCCESS);
  EXPECT_EQ(attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
  ExpectNothingLeftLoaded();
}

}  // namespace
