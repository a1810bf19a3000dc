// OS-loader option steps on a machine with real EFI system partitions: host directories served
// as the FAT volume of a GPT disk, so that the loaders' files open as they would on a laptop,
// and the Boot#### variables an installer leaves for them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform_sim/storage/disks.h"
#include "tests/boot_manager/core/load_options/load_option_step_fixture.h"
#include "tests/platform_sim/storage/disk_tools.h"

class OsLoaderStepTest : public LoadOptionStepTest {
 protected:
  void TearDown() override;

  // A GPT disk on NVMe (fixed) or USB (removable) whose one partition holds `files` (paths like
  // "EFI/debian/shimx64.efi"); `seed` tells the disks' GUIDs apart.
  const sim::storage::AttachedVolume &AttachEsp(const std::vector<std::string> &files, UINT8 seed = 1,
                                                bool removable = false);

  // The partition's hard-drive node, and the short form HD(...)/File(file) of a loader on it.
  static Bytes HardDriveNode(const sim::storage::AttachedVolume &volume);
  static Bytes ShortForm(const sim::storage::AttachedVolume &volume, const std::u16string &file);
  // The whole path: the partition's own path and the file node.
  static Bytes FullPath(const sim::storage::AttachedVolume &volume, const std::u16string &file);
  // A hard-drive node of a partition no disk has: GPT (MBR type 2) or MBR (1).
  static Bytes VanishedPartitionPath(const std::u16string &file, UINT8 mbrType);

  void PutBoot(UINT16 number, const Bytes &option);
  std::optional<Bytes> GetBoot(UINT16 number);

  std::unique_ptr<sim::storage::Disks> disks = std::make_unique<sim::storage::Disks>(platform);
  storage_test::Scratch scratch;

 private:
  std::vector<std::unique_ptr<sim::storage::AttachedDisk>> attached_;
  int espCount_ = 0;
};

std::u16string BootName(UINT16 number);
