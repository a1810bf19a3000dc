// The disks of a machine, by kind: a new kind of disk is one more case here.
#include <cstring>
#include <optional>

#include "platform_sim/machine/machine_parts.h"
#include "platform_sim/storage/disks.h"
#include "platform_sim/variables/text.h"

namespace sim {

namespace {

// A block device for the disk (and its partition); its files are ones LoadImage reads through
// their paths.
BuiltMedium BuildFileListDisk(sim::Platform &platform, MediaDevices &media, DevicePathBuilder disk,
                              const ScenarioDisk &d, size_t index,
                              const std::vector<std::vector<UINT8>> &files) {
  if (d.partition != 0) {
    // The whole disk has block I/O of its own beside its partition's, as a partition driver
    // leaves it; its partition table is found through it.
    const DevicePathBytes whole = disk.Build();
    if (media.AddBlockDevice(whole, d.removable) == nullptr)
      throw MachineError("devices: disk " + d.name + " could not be installed");
    UINT8 signature[16] = {};
    if (d.partition_signature) {
      std::memcpy(signature, d.partition_signature->data(), sizeof signature);
    } else {
      signature[0] = static_cast<UINT8>(index + 1);  // one GPT disk signature per scenario disk
      signature[15] = static_cast<UINT8>(d.partition);
    }
    disk.HardDrive(d.partition, 2048, 0x100000, signature);
  }
  BuiltMedium medium{disk.Build(), {}};
  if (media.AddBlockDevice(medium.path, d.removable) == nullptr)
    throw MachineError("devices: disk " + d.name + " could not be installed");
  for (size_t i = 0; i < d.files.size(); ++i) {
    const std::string where = "devices: disk " + d.name + ": files[" + std::to_string(i) + "]";
    const std::optional<std::u16string> name = Utf8ToUtf16(d.files[i].path);
    if (!name) throw MachineError(where + ": not valid UTF-8");
    try {
      medium.files.push_back(DevicePathBuilder().Append(medium.path).FilePath(*name).Build());
    } catch (const DevicePathNodeTooLong &e) {
      throw MachineError(where + ": " + e.what());
    }
    // A path the platform would take for a malformed one is no path to load from.
    if (DevicePathSize(AsDevicePath(medium.files.back())) == 0)
      throw MachineError(where + ": its device path is longer than the platform takes (" +
                         std::to_string(kMaxDevicePathSize) + " bytes)");
    platform.AddFile(medium.files.back(), files[i]);
  }
  return medium;
}

// A disk whose contents are its own: a raw image or a host directory served as an ESP, each
// with Block I/O for the whole disk and every partition and a file system on FAT volumes.
BuiltMedium BuildStorageDisk(storage::Disks &disks, const DevicePathBytes &disk, const ScenarioDisk &d,
                             const std::string &host, std::shared_ptr<const storage::EspDirectoryDisk> *esp) {
  storage::AttachResult attached;
  if (d.kind == ScenarioDisk::Kind::kImageFile) {
    attached = disks.AttachDiskImageFile(host, disk, {.removable = d.removable});
  } else {
    storage::EspDirectoryOptions options;
    options.removable = d.removable;
    if (d.disk_guid) options.diskGuid = *d.disk_guid;
    if (d.partition_guid) options.partitionGuid = *d.partition_guid;
    attached = disks.AttachEspDirectory(host, disk, options, esp);
  }
  if (!attached) throw MachineError("devices: disk " + d.name + ": " + attached.error);
  return BuiltMedium{attached.disk->whole.path, {}};
}

}  // namespace

DevicePathBytes WholeDiskPath(const PciFunction &function, const ScenarioDisk &d) {
  DevicePathBuilder disk;
  disk.Append(CopyDevicePath(function.DevicePath()));
  if (d.nvme) {
    struct {
      UINT32 namespaceId;
      UINT8 eui64[8];
    } __attribute__((packed)) nvme = {d.port, {}};
    disk.Node(MESSAGING_DEVICE_PATH, 0x17, &nvme, sizeof nvme);  // NVMe namespace
  } else if (d.usb) {
    disk.Usb(d.port, 0);
  } else {
    disk.Sata(d.port, 0xFFFF, 0);
  }
  return disk.Build();
}

// Disks behind their PCI functions.
void Machine::BuildDisks() {
  Built &b = *built_;
  b.media_devices = std::make_unique<MediaDevices>(*b.platform);
  const auto &sc = inputs_.scenario;
  esp_disks_.resize(sc.disks.size());
  for (size_t i = 0; i < sc.disks.size(); ++i) {
    const auto &d = sc.disks[i];
    DevicePathBuilder disk;
    disk.Append(WholeDiskPath(*b.pci_functions[d.pci_function], d));
    switch (d.kind) {
      case ScenarioDisk::Kind::kFileList:
        b.media.push_back(
            BuildFileListDisk(*b.platform, *b.media_devices, disk, d, i, inputs_.disk_files.at(i)));
        break;
      case ScenarioDisk::Kind::kImageFile:
      case ScenarioDisk::Kind::kEspDirectory:
        if (!b.disks) b.disks = std::make_unique<storage::Disks>(*b.platform);
        b.media.push_back(BuildStorageDisk(*b.disks, disk.Build(), d, inputs_.disk_sources.at(i), &esp_disks_[i]));
        break;
    }
    const BuiltMedium &medium = b.media.back();
    b.AddOrigin(AsDevicePath(medium.path), d.removable ? "removable media" : "fixed media");
    for (size_t f = 0; f < d.files.size(); ++f) {
      if (d.files[f].load_during_dispatch) b.dispatch_files.push_back(medium.files[f]);
      if (d.files[f].load_after_bds) b.after_bds_files.push_back(medium.files[f]);
    }
  }
}

}  // namespace sim
