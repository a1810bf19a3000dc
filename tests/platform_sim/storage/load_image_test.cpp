// LoadImage by a device path that ends on a volume: the core finds the volume's file system and
// reads the file through it, from a FAT image made by mkfs.vfat and mcopy and from a host
// directory, and starts what it read.
#include <gtest/gtest.h>

#include "disk_tools.h"
#include "storage_test_util.h"

namespace storage_test {
namespace {

int g_started = 0;
EFI_STATUS EFIAPI CountStart(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  ++g_started;
  return EFI_SUCCESS;
}

class LoadFromVolume : public testing::Test {
 protected:
  void SetUp() override {
    g_started = 0;
    image_ = platform_.RegisterNativeImage("FromDisk", CountStart, sim::kSubsystemApplication);
    scratch_.WriteFile("esp/EFI/BOOT/BOOTX64.EFI", image_.buffer);
    scratch_.WriteFile("esp/EFI/BOOT/empty", {});
  }
  void TearDown() override { EXPECT_TRUE(platform_.Misuse().Empty()) << platform_.Misuse().Text(); }

  EFI_STATUS Load(const sim::DevicePathBytes &volume, const std::u16string &file, EFI_HANDLE *handle) {
    sim::DevicePathBytes path = sim::DevicePathBuilder().Append(volume).FilePath(file).Build();
    return platform_.BootServices()->LoadImage(TRUE, platform_.CoreImageHandle(), sim::AsDevicePath(path),
                                               nullptr, 0, handle);
  }
  void LoadsAndStarts(const sim::DevicePathBytes &volume) {
    EFI_HANDLE handle = nullptr;
    ASSERT_EQ(Load(volume, u"\\efi\\boot\\bootx64.efi", &handle), EFI_SUCCESS);
    EXPECT_EQ(platform_.BootServices()->StartImage(handle, nullptr, nullptr), EFI_SUCCESS);
    EXPECT_EQ(g_started, 1);
    EXPECT_EQ(Load(volume, u"\\EFI\\BOOT\\BOOTIA32.EFI", &handle), EFI_NOT_FOUND);
    EXPECT_EQ(Load(volume, u"\\EFI\\BOOT", &handle), EFI_NOT_FOUND);           // a directory
    EXPECT_EQ(Load(volume, u"\\EFI\\BOOT\\empty", &handle), EFI_UNSUPPORTED);  // read, but no image
  }

  sim::Platform platform_;
  sim::storage::Disks disks_{platform_};
  sim::NativeImage image_;
  Scratch scratch_;
};

TEST_F(LoadFromVolume, AFatImageMadeByTheTools) {
  const std::string image = scratch_.Path("disk.img");
  const CommandResult made =
      Shell("truncate -s 8M " + Quote(image) + " && sgdisk -n 1:2048:0 -t 1:ef00 " + Quote(image) +
            " >/dev/null && mkfs.vfat -F 12 --offset 2048 " + Quote(image) + " 3072 >/dev/null 2>&1" +
            " && MTOOLS_SKIP_CHECK=1 mcopy -s -i " + Quote(image + "@@1M") + " " +
            Quote(scratch_.Path("esp/EFI")) + " ::");
  ASSERT_EQ(made.status, 0) << made.out;
  const sim::storage::AttachResult r = disks_.AttachDiskImageFile(image, SataDiskPath());
  ASSERT_TRUE(r) << r.error;
  LoadsAndStarts(r.disk->partitions[0].path);
  // The whole disk holds no file system: nothing is found through it.
  EFI_HANDLE handle = nullptr;
  EXPECT_EQ(Load(r.disk->whole.path, u"\\EFI\\BOOT\\BOOTX64.EFI", &handle), EFI_NOT_FOUND);
}

TEST_F(LoadFromVolume, AHostDirectory) {
  const sim::storage::AttachResult r = disks_.AttachEspDirectory(scratch_.Path("esp"), SataDiskPath());
  ASSERT_TRUE(r) << r.error;
  LoadsAndStarts(r.disk->partitions[0].path);
}

}  // namespace
}  // namespace storage_test
