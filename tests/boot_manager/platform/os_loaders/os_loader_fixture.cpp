/*
 * Builds the simulated disks and the exact option bytes that the loader tests compare against.
 * AttachEsp writes files to a scratch directory, serves it as the partition of a new disk and
 * returns that volume. The path helpers then cut the hard-drive node out of the volume's path, or
 * take the path whole, and add a file node and one end node. Each helper strips the end node that
 * a built path carries, since an end node in the middle would cut the path short. PutBoot and
 * GetBoot store and read options under the name BootName makes.
 */
#include "tests/boot_manager/platform/os_loaders/os_loader_fixture.h"

#include "boot_manager/platform/option_order/new_option_paths.h"

namespace {

using load_option_test::Bytes;
using load_option_test::Concat;

// The last node before the end of a whole path.
Bytes LastNode(const Bytes &path) {
  // Each node holds its length in bytes 2 and 3, low byte first, and `last` trails `at` by one
  // node. For nodes of 12, 6, 16 and 42 bytes, `at` stops at 76 on the end node with `last` at 34,
  // so the 42-byte hard-drive node is returned. An empty path gives an empty result.
  size_t at = 0, last = 0;
  while (at + 4 <= path.size() && path[at] != END_DEVICE_PATH_TYPE) {
    last = at;
    at += path[at + 2] | (path[at + 3] << 8);
  }
  return Bytes(path.begin() + last, path.begin() + at);
}

Bytes FileNode(const std::u16string &file) {
  Bytes path = sim::DevicePathBuilder().FilePath(file).Build();
  path.resize(path.size() - 4);
  return path;
}

const Bytes kEnd = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};

}  // namespace

// Four upper-case hexadecimal digits, highest first: 0x000B gives "Boot000B". A test that needs
// lower-case digits has to store its variable with Put.
std::u16string BootName(UINT16 number) {
  static const char digits[] = "0123456789ABCDEF";
  std::u16string name = u"Boot";
  for (int shift = 12; shift >= 0; shift -= 4) name += static_cast<char16_t>(digits[(number >> shift) & 0xF]);
  return name;
}

void OsLoaderStepTest::TearDown() {
  // The remembered paths are in a global and would otherwise carry over into the next test.
  ForgetNewOptions(&gNewOptionPaths);
  LoadOptionStepTest::TearDown();
  disks.reset();
}

const sim::storage::AttachedVolume &OsLoaderStepTest::AttachEsp(const std::vector<std::string> &files,
                                                                UINT8 seed, bool removable) {
  const std::string dir = "esp" + std::to_string(espCount_++);
  for (const std::string &file : files)
    scratch.WriteFile(dir + "/" + file, storage_test::PatternBytes(64, seed));
  // Without any file nothing would be written under the directory, so an empty volume gets a file
  // that is no loader.
  if (files.empty()) scratch.WriteFile(dir + "/readme.txt", {});
  sim::storage::EspDirectoryOptions options;
  options.removable = removable;
  options.diskGuid =
      FW_GUID(0xD15C0000u + seed, 0x1111, 0x2222, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, seed);
  // This GUID becomes the signature in the partition's hard-drive node. Volumes whose short forms
  // must differ therefore need different seeds.
  options.partitionGuid =
      FW_GUID(0xE5B00000u + seed, 0x1111, 0x2222, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, seed);
  const sim::DevicePathBytes diskPath =
      removable ? sim::DevicePathBuilder().PciRoot(0).Pci(0x14, 0).Usb(seed, 0).Build()
                : sim::DevicePathBuilder().PciRoot(0).Pci(0x1D, seed).NvmeNamespace(1, 0).Build();
  sim::storage::AttachResult r = disks->AttachEspDirectory(scratch.Path(dir), diskPath, options);
  EXPECT_TRUE(r) << r.error;
  // Held by pointer so that growth of the vector leaves the disks in place and the references
  // returned earlier stay valid.
  attached_.push_back(std::make_unique<sim::storage::AttachedDisk>(std::move(*r.disk)));
  return attached_.back()->partitions.at(0);
}

Bytes OsLoaderStepTest::HardDriveNode(const sim::storage::AttachedVolume &volume) {
  return LastNode(volume.path);
}

Bytes OsLoaderStepTest::ShortForm(const sim::storage::AttachedVolume &volume, const std::u16string &file) {
  return Concat({HardDriveNode(volume), FileNode(file), kEnd});
}

Bytes OsLoaderStepTest::FullPath(const sim::storage::AttachedVolume &volume, const std::u16string &file) {
  Bytes path(volume.path.begin(), volume.path.end() - 4);
  return Concat({path, FileNode(file), kEnd});
}

Bytes OsLoaderStepTest::VanishedPartitionPath(const std::u16string &file, UINT8 mbrType) {
  const UINT8 signature[16] = {0xAA, 0xBB, 0xCC, 0xDD, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  Bytes hd = sim::DevicePathBuilder().HardDrive(1, 2048, 409600, signature).Build();
  // Removing the end node leaves the 42-byte hard-drive node, whose last two bytes are the
  // partition table type (40) and the signature type (41).
  hd.resize(hd.size() - 4);
  hd[40] = mbrType;
  hd[41] = mbrType == 2 ? 2 : 1;  // GUID signature on GPT, a 32-bit one on MBR
  return Concat({hd, FileNode(file), kEnd});
}

void OsLoaderStepTest::PutBoot(UINT16 number, const Bytes &option) {
  Put(BootName(number), option);
}

std::optional<load_option_test::Bytes> OsLoaderStepTest::GetBoot(UINT16 number) {
  return Get(BootName(number));
}
