/*
 * Turns disk content into handles on the simulated platform. An image goes through partition table
 * parsing and a FAT probe of each volume; a host directory instead gets a synthesized GPT disk,
 * with its files served straight from the host. Both paths fill an Attached record and hand it to
 * Install, which builds the block devices and file systems and registers the protocols. Installed
 * pointers lead into that record, so it is kept until the Disks object has uninstalled them.
 */
#include "platform_sim/storage/disks.h"

#include <cstring>

#include "firmware_support/uefi/protocols/block_io.h"
#include "platform_sim/platform.h"
#include "platform_sim/storage/block_device.h"
#include "platform_sim/storage/fat_volume.h"
#include "platform_sim/storage/gpt_writer.h"
#include "platform_sim/storage/host_directory_tree.h"
#include "platform_sim/storage/simple_file_system.h"

namespace sim::storage {
namespace {

constexpr UINT64 kMiB = 1 << 20;
constexpr UINT32 kEspBlockSize = 512;
constexpr UINT64 kEspFirstLba = 2048;  // 1 MiB, where partitioning tools start the first partition
constexpr UINT64 kEspMinimumBytes = 64 * kMiB;

// Appends a hard-drive node to the disk's path. Schemes other than GPT are described as MBR, with
// mbrSignature as an input to the node's signature.
DevicePathBytes PartitionPath(const DevicePathBytes &diskPath, const Partition &p, PartitionScheme scheme,
                              UINT32 mbrSignature) {
  HARDDRIVE_DEVICE_PATH node{};
  node.PartitionNumber = p.number;
  node.PartitionStart = p.startLba;
  node.PartitionSize = p.blockCount;
  p.Signature(scheme, mbrSignature, node.Signature);
  const bool gpt = scheme == PartitionScheme::Gpt;
  node.MBRType = gpt ? kHardDriveMbrTypeGpt : kHardDriveMbrTypePcAt;
  node.SignatureType = gpt ? kHardDriveSignatureGuid : kHardDriveSignatureMbr;
  // Node receives the type and subtype as arguments, so the payload begins after the node's own
  // header, which stays zero here.
  const auto *payload = reinterpret_cast<const UINT8 *>(&node) + sizeof(EFI_DEVICE_PATH_PROTOCOL);
  return DevicePathBuilder()
      .Append(diskPath)
      .Node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, payload, sizeof node - sizeof(EFI_DEVICE_PATH_PROTOCOL))
      .Build();
}

std::string VolumeName(const Partition &p) {
  return p.number == 0 ? std::string("whole disk") : "partition " + std::to_string(p.number);
}

// A GUID of the simulator's own for the n-th synthesized disk (`kind` tells disk from partition).
EFI_GUID SynthesizedGuid(UINT8 kind, UINT32 n) {
  // The counter fills the last four bytes, highest first: n = 258 ends in 00 00 01 02. The kind
  // sits in the low byte of the first field, so a disk and its partition differ even with the same
  // n.
  return FW_GUID(0x53494D00U | kind, 0x4449, 0x4B53, 0x80, 0x00, 0x00, 0x00, static_cast<UINT8>(n >> 24),
                 static_cast<UINT8>(n >> 16), static_cast<UINT8>(n >> 8), static_cast<UINT8>(n));
}

}  // namespace

// One attached disk with all that its handles refer to. It lives on the heap and does not move
// once installed. Index i means the same volume in blocks, fileSystems and trees, with 0 for the
// whole disk, so a volume without a file system still takes a null entry.
struct Disks::Attached {
  std::shared_ptr<DiskBytes> bytes;
  UINT32 blockSize = 512;
  bool removable = false;
  // The device path protocol points into the path buffers in here, so neither they nor the list of
  // partitions may change after Install.
  AttachedDisk disk;
  // Per volume, [0] the whole disk, then the partitions in table order.
  std::vector<std::unique_ptr<BlockDevice>> blocks;
  std::vector<std::unique_ptr<SimpleFileSystem>> fileSystems;  // null where there is none
  std::vector<std::unique_ptr<FileTree>> trees;                // given to fileSystems on install
  std::vector<std::pair<EFI_HANDLE, std::vector<std::pair<const EFI_GUID *, void *>>>> installed;
};

Disks::Disks(Platform &platform) : platform_(platform) {}
Disks::~Disks() {
  // Runs before the members are destroyed, so the protocols are gone from the handles while the
  // objects behind them still exist.
  for (auto &disk : disks_)
    for (auto &[handle, protocols] : disk->installed)
      platform_.Handles().UninstallMultiple(handle, protocols);
}

namespace {

// The file system of one volume: a FAT tree, or none. A volume whose boot sector is FAT but
// whose tree is damaged, or an EFI system partition without FAT, is an error when `refuse` is
// set. Otherwise it is a warning, and a volume that mounts is served as it is, as a firmware's
// driver would serve it: its damage shows when a file is read (EFI_VOLUME_CORRUPTED).
bool ProbeFat(const std::shared_ptr<const DiskBytes> &disk, UINT64 offset, UINT64 size, const Partition &p,
              bool refuse, std::unique_ptr<FileTree> *tree, std::string *type,
              std::vector<std::string> *warnings, std::string *error) {
  EFI_STATUS status = EFI_SUCCESS;
  std::string reason;
  std::unique_ptr<FatVolume> fat = FatVolume::Mount(disk, offset, size, &status, &reason);
  // A failed check keeps the mounted volume: it can still be served when damage is tolerated. Only
  // the status and reason change.
  if (fat != nullptr && EFI_ERROR(fat->Check())) {
    status = EFI_VOLUME_CORRUPTED;
    reason = fat->LastError();
  }
  // EFI_UNSUPPORTED means there is no FAT here, which is fine for other partitions. For an EFI
  // system partition it becomes corruption, so that the test below refuses it or warns about it.
  if (status == EFI_UNSUPPORTED && p.IsEfiSystemPartition()) {
    status = EFI_VOLUME_CORRUPTED;
    reason = "an EFI system partition without a FAT file system (" + reason + ")";
  }
  if (EFI_ERROR(status) && status != EFI_UNSUPPORTED) {
    const std::string what = VolumeName(p) + ": " + reason;
    if (refuse) {
      *error = what;
      return false;
    }
    warnings->push_back(what + (fat != nullptr ? "; served as it is" : "; no file system"));
  }
  // Without a mounted volume, tree and type are left as the caller passed them, and the result is
  // still true: no file system is not an error.
  if (fat != nullptr) {
    *type = fat->TypeName();
    *tree = std::move(fat);
  }
  return true;
}

}  // namespace

AttachResult Disks::AttachDiskImage(std::vector<UINT8> image, const DevicePathBytes &diskPath,
                                    const DiskOptions &options) {
  return AttachDisk(DiskBytes(std::move(image)), diskPath, options);
}

AttachResult Disks::AttachDisk(DiskBytes content, const DevicePathBytes &diskPath,
                               const DiskOptions &options) {
  if (DevicePathSize(AsDevicePath(diskPath)) != diskPath.size() || diskPath.empty())
    return {std::nullopt, "the disk's device path is malformed"};
  // Everything is gathered in this record first and the platform is touched only by Install, so a
  // refusal on the way leaves no handle behind.
  auto attached = std::make_unique<Attached>();
  attached->bytes = std::make_shared<DiskBytes>(std::move(content));
  attached->blockSize = options.blockSize;
  attached->removable = options.removable;
  const DiskBytes &bytes = *attached->bytes;
  PartitionTableResult read = ReadPartitionTable(bytes, options.blockSize);
  if (!read.table) return {std::nullopt, "partition table: " + read.error};
  AttachedDisk &disk = attached->disk;
  disk.table = std::move(*read.table);
  disk.warnings = disk.table.warnings;
  disk.whole.path = diskPath;

  std::unique_ptr<FileTree> tree;
  std::string error;
  // The whole disk is probed for FAT only when it has no partition table; otherwise the partitions
  // hold the file systems and tree stays null.
  if (disk.table.scheme == PartitionScheme::None &&
      !ProbeFat(attached->bytes, 0, bytes.Size(), disk.whole.partition, options.refuseDamagedVolumes, &tree,
                &disk.whole.fileSystem, &disk.warnings, &error))
    return {std::nullopt, error};
  // Pushed even when null, to keep slot 0 for the whole disk. The move also leaves tree null for
  // the next probe, so a partition without FAT cannot inherit an earlier tree.
  attached->trees.push_back(std::move(tree));
  for (const Partition &p : disk.table.partitions) {
    AttachedVolume volume;
    volume.partition = p;
    volume.path = PartitionPath(diskPath, p, disk.table.scheme, disk.table.mbrSignature);
    // Block numbers become byte positions: a partition at block 2048 of a disk with 512-byte
    // blocks is probed from byte 1048576.
    if (!ProbeFat(attached->bytes, p.startLba * options.blockSize, p.blockCount * options.blockSize, p,
                  options.refuseDamagedVolumes, &tree, &volume.fileSystem, &disk.warnings, &error))
      return {std::nullopt, error};
    attached->trees.push_back(std::move(tree));
    disk.partitions.push_back(std::move(volume));
  }
  return Install(std::move(attached));
}

AttachResult Disks::AttachDiskImageFile(const std::string &imagePath, const DevicePathBytes &diskPath,
                                        const DiskOptions &options) {
  std::string error;
  std::optional<DiskBytes> image = DiskBytes::MapFile(imagePath, &error);
  if (!image) return {std::nullopt, imagePath + ": " + error};
  AttachResult result = AttachDisk(std::move(*image), diskPath, options);
  if (!result) result.error = imagePath + ": " + result.error;
  return result;
}

// The reusable result of synthesizing a disk. Each attachment shares bytes and tree through these
// pointers and copies only the table.
struct EspDirectoryDisk {
  std::shared_ptr<DiskBytes> bytes;
  PartitionTable table;
  std::shared_ptr<HostDirectoryTree> tree;
};

namespace {

// The directory's tree, shared by every platform the disk is attached to: it keeps nothing of
// a boot (a file's bytes are read from the host when asked for).
class SharedTree : public FileTree {
 public:
  explicit SharedTree(std::shared_ptr<HostDirectoryTree> tree) : tree_(std::move(tree)) {}
  FileTreeEntry Root() override { return tree_->Root(); }
  EFI_STATUS List(const FileTreeEntry &directory, std::vector<FileTreeEntry> *entries) override {
    return Forward(tree_->List(directory, entries));
  }
  EFI_STATUS Read(const FileTreeEntry &file, UINT64 offset, std::span<uint8_t> out) override {
    return Forward(tree_->Read(file, offset, out));
  }
  EFI_STATUS Facts(VolumeFacts *facts) override { return Forward(tree_->Facts(facts)); }

 private:
  // A failure is recorded again on this wrapper together with the shared tree's text, because
  // callers ask the wrapper, not the shared tree, for the last error.
  EFI_STATUS Forward(EFI_STATUS status) { return EFI_ERROR(status) ? Fail(status, tree_->LastError()) : status; }
  std::shared_ptr<HostDirectoryTree> tree_;
};

}  // namespace

AttachResult Disks::AttachEspDirectory(const std::string &hostDirectory, const DevicePathBytes &diskPath,
                                       const EspDirectoryOptions &options,
                                       std::shared_ptr<const EspDirectoryDisk> *made) {
  if (DevicePathSize(AsDevicePath(diskPath)) != diskPath.size() || diskPath.empty())
    return {std::nullopt, "the disk's device path is malformed"};
  // A disk already kept in *made skips the whole synthesis below; hostDirectory, the label and the
  // GUID options then have no effect, and only removable is still read.
  std::shared_ptr<const EspDirectoryDisk> esp = made != nullptr ? *made : nullptr;
  // Counts reused disks and failed attempts too, so a default GUID depends on how many calls came
  // before. The first call uses 1.
  ++synthesized_;
  if (esp == nullptr) {
    std::string error;
    std::shared_ptr<HostDirectoryTree> tree = HostDirectoryTree::Open(hostDirectory, options.label, &error);
    if (tree == nullptr) return {std::nullopt, error};
    // Twice the data, but at least 64 MiB, then rounded up to a whole MiB: 10 MiB of files give 64
    // MiB, and one byte more than 40 MiB gives 81 MiB.
    UINT64 partitionBytes = std::max(kEspMinimumBytes, tree->DataBytes() * 2);
    partitionBytes = (partitionBytes + kMiB - 1) / kMiB * kMiB;
    tree->SetVolumeSize(partitionBytes);
    Partition partition;
    partition.number = 1;
    partition.startLba = kEspFirstLba;
    // Divides evenly because the size is a whole number of MiB: 64 MiB are 131072 blocks.
    partition.blockCount = partitionBytes / kEspBlockSize;
    partition.typeGuid = kEfiSystemPartitionType;
    partition.uniqueGuid =
        options.partitionGuid == EFI_GUID{} ? SynthesizedGuid(1, synthesized_) : options.partitionGuid;
    partition.name = u"EFI system partition";
    const EFI_GUID diskGuid =
        options.diskGuid == EFI_GUID{} ? SynthesizedGuid(0, synthesized_) : options.diskGuid;
    // The partition, then room for the backup table, rounded to whole MiB as tools leave it.
    auto bytes = std::make_shared<DiskBytes>(kEspFirstLba * kEspBlockSize + partitionBytes + kMiB);
    WriteGpt(*bytes, kEspBlockSize, diskGuid, {partition});
    // The table is taken from the parser rather than built by hand, so this disk describes itself
    // just as an image with the same bytes would.
    PartitionTableResult read = ReadPartitionTable(*bytes, kEspBlockSize);
    if (!read.table || read.table->partitions.size() != 1)
      return {std::nullopt, "the synthesized partition table does not read back: " + read.error};
    esp = std::make_shared<const EspDirectoryDisk>(
        EspDirectoryDisk{std::move(bytes), std::move(*read.table), std::move(tree)});
    // Stored only once the table has read back, so a failed attempt leaves the caller's pointer
    // empty and the next call starts afresh.
    if (made != nullptr) *made = esp;
  }

  auto attached = std::make_unique<Attached>();
  attached->bytes = esp->bytes;
  attached->blockSize = kEspBlockSize;
  attached->removable = options.removable;
  AttachedDisk &disk = attached->disk;
  disk.table = esp->table;
  disk.whole.path = diskPath;
  AttachedVolume volume;
  // Exactly one partition is there: the read-back check above let no other table into an
  // EspDirectoryDisk.
  volume.partition = disk.table.partitions[0];
  volume.path = PartitionPath(diskPath, volume.partition, PartitionScheme::Gpt, 0);
  volume.fileSystem = "host directory";
  disk.partitions.push_back(std::move(volume));
  // Slot 0, the whole disk, has no file system; the directory belongs to the partition in slot 1.
  // SharedTree is made anew for each attachment because Install gives it away to the file system.
  attached->trees.push_back(nullptr);
  attached->trees.push_back(std::make_unique<SharedTree>(esp->tree));
  return Install(std::move(attached));
}

AttachResult Disks::Install(std::unique_ptr<Attached> attached) {
  AttachedDisk &disk = attached->disk;
  // These pointers reach into the record itself, so the handles set below land in the kept disk.
  // The list of partitions must not grow while they are in use.
  std::vector<AttachedVolume *> volumes{&disk.whole};
  for (AttachedVolume &p : disk.partitions) volumes.push_back(&p);
  // Rounds down, so a tail shorter than a block is out of reach: 1049000 bytes give 2048 blocks of
  // 512 and leave out 424 bytes.
  const UINT64 diskBlocks = attached->bytes->Size() / attached->blockSize;
  auto &installed = attached->installed;
  for (size_t i = 0; i < volumes.size(); ++i) {
    AttachedVolume &v = *volumes[i];
    const bool whole = i == 0;
    BlockWindow window{whole ? 0 : v.partition.startLba, whole ? diskBlocks : v.partition.blockCount,
                       attached->blockSize, !whole, attached->removable};
    attached->blocks.push_back(std::make_unique<BlockDevice>(attached->bytes, window));
    std::unique_ptr<SimpleFileSystem> fs;
    if (attached->trees[i] != nullptr) fs = std::make_unique<SimpleFileSystem>(std::move(attached->trees[i]));
    std::vector<std::pair<const EFI_GUID *, void *>> protocols{
        {&EFI_BLOCK_IO_PROTOCOL_GUID, attached->blocks.back()->Protocol()},
        {&EFI_DEVICE_PATH_PROTOCOL_GUID, v.path.data()}};
    // The protocol is offered only on volumes with a tree. Moving fs into the list afterwards
    // keeps the pointer good, as only ownership changes and not the object's place.
    if (fs != nullptr) protocols.push_back({&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, fs->Protocol()});
    attached->fileSystems.push_back(std::move(fs));
    EFI_HANDLE handle = nullptr;
    // A disk is attached whole or not at all: the handles of the earlier volumes are taken back,
    // and the record is freed on return. The failed volume is not in installed yet, so it is not
    // uninstalled.
    if (EFI_ERROR(platform_.Handles().InstallMultiple(&handle, protocols))) {
      for (auto &[h, list] : installed) platform_.Handles().UninstallMultiple(h, list);
      return {std::nullopt, VolumeName(v.partition) + ": its handle could not be installed"};
    }
    v.handle = handle;
    installed.emplace_back(handle, std::move(protocols));
  }
  // The caller gets a copy, made after the handles were filled in and before the record is moved
  // away. The installed device paths point at the kept record, so the caller may change or drop
  // the copy freely.
  AttachResult result{disk, {}};
  disks_.push_back(std::move(attached));
  return result;
}

}  // namespace sim::storage
