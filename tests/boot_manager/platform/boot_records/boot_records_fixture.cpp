/*
 * Sets up the simulated machine for the boot-record tests and reads the results back. The boot
 * mode and optional capsule go into the HOB list before it is published, and variables are written
 * to and read from the store directly. Disks are made from temporary host folders, which the
 * fixture records and removes at teardown. Small helpers encode and decode the LastBoot record and
 * cut device paths into the pieces the tests compare.
 */
#include "tests/boot_manager/platform/boot_records/boot_records_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "boot_manager/core/load_options/boot_load_option.h"
#include "boot_manager/platform/boot_records/boot_record_steps.h"
#include "boot_manager/platform/boot_records/boot_record_variables.h"
#include "boot_manager/platform/boot_records/last_boot_recorder.h"
#include "platform_sim/dxe/hob_builder.h"
#include "platform_sim/variables/variable_store.h"

namespace boot_records_test {

// Lays the record out byte by byte, low byte first, independently of the struct: number 0x0102
// becomes 02 01, flags sit at byte 2 and the count at bytes 7 to 10. Bytes not written keep
// reservedFill, so a test can see whether they are preserved.
Bytes LastBootBytes(UINT16 number, UINT8 flags, UINT32 repeatCount, UINT8 reservedFill) {
  Bytes bytes(sizeof(LastBootRecord), reservedFill);
  bytes[0] = static_cast<UINT8>(number);
  bytes[1] = static_cast<UINT8>(number >> 8);
  bytes[2] = flags;
  for (int i = 0; i < 4; ++i) bytes[7 + i] = static_cast<UINT8>(repeatCount >> (8 * i));
  return bytes;
}

LastBootRecord ParseLastBoot(const Bytes &bytes) {
  LastBootRecord record{};
  EXPECT_EQ(bytes.size(), sizeof record);
  // Copies at most the smaller size, so a short value fails the check above but is not read past
  // its end; the missing fields stay zero.
  std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
  return record;
}

sim::DevicePathBytes SataDiskPath(UINT16 port) {
  return sim::DevicePathBuilder().PciRoot(0).Pci(0x17, 0).Sata(port, 0xFFFF, 0).Build();
}

// Walks the nodes by the little-endian length in bytes 2 and 3 of each. For SataDiskPath the nodes
// start at 0, 12 and 18 and the end node at 28, so bytes 18 to 27 are returned. A path of only an
// end node gives an empty result.
Bytes LastNode(const sim::DevicePathBytes &path) {
  size_t offset = 0, last = 0;
  while (offset + 4 <= path.size() && path[offset] != END_DEVICE_PATH_TYPE) {
    last = offset;
    offset += path[offset + 2] | path[offset + 3] << 8;
  }
  return Bytes(path.begin() + last, path.begin() + offset);
}

// The end node is four bytes long, a header with no body.
Bytes WithoutEnd(const sim::DevicePathBytes &path) {
  return Bytes(path.begin(), path.end() - 4);
}

}  // namespace boot_records_test

void BootRecordsTest::BuildMachine() {
  platform.Hobs().SetBootMode(early_.bootMode);
  if (early_.capsuleHob)
    capsules.Add(platform.Hobs(), EFI_GUID{0x12345678, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}}, 0);
  // Publishing comes last because the boot mode and the capsule must already be in the list.
  ASSERT_EQ(platform.PublishHobList(), EFI_SUCCESS);
}

void BootRecordsTest::TearDown() {
  // The base class shuts down first, while the folders behind the attached disks still exist.
  LoadOptionStepTest::TearDown();
  std::error_code ignored;
  for (const std::filesystem::path &folder : folders_) std::filesystem::remove_all(folder, ignored);
}

void BootRecordsTest::PutVariable(const std::u16string &name, const EFI_GUID &guid, UINT32 attributes,
                                  const Bytes &value) {
  ASSERT_EQ(platform.Variables().Set(name, guid, attributes, value), EFI_SUCCESS);
}

// Checks for the variable first, so that deleting an absent one does not fail the test.
void BootRecordsTest::Delete(const std::u16string &name, const EFI_GUID &guid) {
  if (platform.Variables().Find(name, guid) != nullptr) {
    ASSERT_EQ(platform.Variables().Set(name, guid, 0, {}), EFI_SUCCESS);
  }
}

// Returns nullopt for an absent variable, which keeps it distinct from one that holds no bytes.
std::optional<BootRecordsTest::Bytes> BootRecordsTest::GetVariableBytes(const std::u16string &name,
                                                                        const EFI_GUID &guid) {
  const sim::Variable *v = platform.Variables().Find(name, guid);
  if (v == nullptr) return std::nullopt;
  return v->data;
}

std::optional<UINT32> BootRecordsTest::VariableAttributes(const std::u16string &name, const EFI_GUID &guid) {
  const sim::Variable *v = platform.Variables().Find(name, guid);
  if (v == nullptr) return std::nullopt;
  return v->attributes;
}

std::optional<BootRecordsTest::Bytes> BootRecordsTest::LastBoot() {
  return GetVariableBytes(u"LastBoot", FastBootVariableGuid);
}

std::optional<BootRecordsTest::Bytes> BootRecordsTest::FastBootOption() {
  return GetVariableBytes(u"FastBootOption", FastBootVariableGuid);
}

std::optional<BootRecordsTest::Bytes> BootRecordsTest::LastBootFailed() {
  return GetVariableBytes(u"LastBootFailed", FastBootVariableGuid);
}

void BootRecordsTest::EnableFastBoot() {
  policy.Policy().FastBootEnabled = 1;
  ASSERT_EQ(policy.Install(), EFI_SUCCESS);
  ASSERT_EQ(fastBootService.Install(), EFI_SUCCESS);
  // Attributes 7 are non-volatile, boot-service and runtime access together.
  PutVariable(u"Setup", boot_records_test::kSetupGuid, 7, Bytes(kSetupVariableSize, 0));
}

// The policy's fast-boot flag is off only while step 20 runs and is put back before the recorder
// is registered. Install is checked with EXPECT because ASSERT cannot be used in a function that
// returns a value.
EFI_STATUS BootRecordsTest::ArmRecorderAsFastPathDoes() {
  const UINT8 enabled = policy.Policy().FastBootEnabled;
  policy.Policy().FastBootEnabled = 0;
  EXPECT_EQ(policy.Install(), EFI_SUCCESS);
  RunStep(20);
  policy.Policy().FastBootEnabled = enabled;
  return RegisterLastBootRecorder();
}

// The call needs its leading "::", since the plain name would find this member and not the global
// function.
void BootRecordsTest::SignalReadyToBoot() {
  ::SignalReadyToBoot(kUnnumberedOption);
}

// The process id keeps parallel test runs apart and the counter keeps folders within one run
// apart.
std::filesystem::path BootRecordsTest::NewFolder() {
  static int made = 0;
  const std::filesystem::path folder =
      std::filesystem::path(testing::TempDir()) /
      ("boot_records_" + std::to_string(getpid()) + "_" + std::to_string(++made));
  folders_.push_back(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

namespace {

void WriteFiles(const std::filesystem::path &folder, const std::vector<std::string> &files) {
  for (const std::string &file : files) {
    const std::filesystem::path full = folder / file;
    std::filesystem::create_directories(full.parent_path());
    // The files hold just these two bytes, so they can be found by path but are not complete
    // images.
    std::ofstream(full, std::ios::binary) << "MZ";
  }
}

std::string Quote(const std::string &text) {
  return "'" + text + "'";
}

}  // namespace

sim::DevicePathBytes BootRecordsTest::AttachWholeDiskFat(const std::vector<std::string> &files, UINT16 port) {
  const std::filesystem::path folder = NewFolder();
  WriteFiles(folder / "src", files);
  // The copy below takes the EFI folder as a whole, so it must exist even when no files are named.
  // Files outside "EFI/" do not reach the image.
  std::filesystem::create_directories(folder / "src" / "EFI");
  const std::string image = (folder / "disk.img").string();
  // One sector per cluster gives the 8 MiB volume roughly 16,000 clusters, well above the 4,085
  // that FAT16 needs.
  const std::string command = "truncate -s 8M " + Quote(image) + " && mkfs.vfat -F 16 -s 1 " + Quote(image) +
                              " >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -s -i " + Quote(image) + " " +
                              Quote((folder / "src" / "EFI").string()) + " ::";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  const sim::DevicePathBytes diskPath = boot_records_test::SataDiskPath(port);
  const sim::storage::AttachResult r = disks.AttachDiskImageFile(image, diskPath);
  EXPECT_TRUE(r) << r.error;
  return diskPath;
}

sim::DevicePathBytes BootRecordsTest::AttachEsp(const std::vector<std::string> &files, UINT16 port) {
  const std::filesystem::path folder = NewFolder();
  WriteFiles(folder, files);
  const sim::storage::AttachResult r =
      disks.AttachEspDirectory(folder.string(), boot_records_test::SataDiskPath(port));
  EXPECT_TRUE(r) << r.error;
  // EXPECT does not stop the function, so a failed attach has to leave here before the disk is
  // used; the caller gets an empty path.
  if (!r) return {};
  return r.disk->partitions.at(0).path;
}
