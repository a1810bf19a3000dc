/*
 * Builds one simulated machine for the whole process and translates between fuzz input bytes and
 * device paths on it. The first call of Tree() runs Build, which creates volumes, PCI functions
 * and media devices, records their handles' paths in handlePaths, and lists paths with their
 * expected origin in knownPaths. DecodeInput starts a path from one of handlePaths and appends the
 * nodes the input spells out; EncodeInput does the reverse. Both index handlePaths by position, so
 * its order is part of the input format, and reordering it changes what saved inputs mean.
 */
#include "origin_tree.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image_security/driver_entry.h"
#include "platform_sim/devices/firmware_volume.h"
#include "platform_sim/devices/media_devices.h"
#include "platform_sim/devices/pci.h"
#include "platform_sim/devices/rom_layout.h"
#include "platform_sim/dxe/hob_builder.h"
#include "platform_sim/platform.h"

namespace isfuzz {
namespace {

using sim::DevicePathBuilder;
using sim::DevicePathBytes;
using sim::FirmwareVolume;
using sim::FvPathKind;

constexpr EFI_GUID kTrustedFvName = FW_GUID(0xF1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1);
constexpr EFI_GUID kUntrustedFvName = FW_GUID(0xF2, 0x2, 0x2, 0x2, 0x2, 0x2, 0x2, 0x2, 0x2, 0x2, 0x2);
constexpr EFI_GUID kMappedFvName = FW_GUID(0xF3, 0x3, 0x3, 0x3, 0x3, 0x3, 0x3, 0x3, 0x3, 0x3, 0x3);
// Shared by the extracted and the inner volume and absent from the ROM layout, so neither is
// listed as trusted itself: the first is tied to the trusted volume by its HOB, the second by its
// parent path.
constexpr EFI_GUID kInnerFvName = FW_GUID(0xF4, 0x4, 0x4, 0x4, 0x4, 0x4, 0x4, 0x4, 0x4, 0x4, 0x4);
constexpr EFI_GUID kImageFile = FW_GUID(0xE1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1);
constexpr UINT8 kSignature[16] = {0x5A, 1, 2, 3};
constexpr UINT8 kMac[6] = {0, 0x11, 0x22, 0x33, 0x44, 0x55};
// An end node is a bare header, so this is also the size of the node that closes a path.
constexpr size_t kNodeHeader = sizeof(EFI_DEVICE_PATH_PROTOCOL);
// Far below the simulator's limit for a path, whatever the input length.
constexpr size_t kMaxDecodedSize = 0x8000;

EFI_STATUS EFIAPI ImageSecurityImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return ImageSecurityDriverEntry(ImageHandle, SystemTable);
}

[[noreturn]] void Fail(const char *what) {
  std::fprintf(stderr, "origin tree: %s\n", what);
  std::abort();
}

void Check(EFI_STATUS status, const char *what) {
  if (EFI_ERROR(status)) Fail(what);
}

// The devices live as long as the process.
struct Devices {
  // One buffer serves twice: it is started as the driver and stored as the image file of the
  // trusted and untrusted volumes.
  std::vector<UINT8> driverImage;
  std::unique_ptr<FirmwareVolume> trusted, untrusted, mapped, extracted, inner;
  std::unique_ptr<sim::MediaDevices> media;
};

std::unique_ptr<FirmwareVolume> Volume(sim::Platform &platform, const EFI_GUID &name, FvPathKind kind,
                                       const DevicePathBytes &parentPath = {}) {
  sim::FirmwareVolumeSpec shape;
  shape.name = name;
  shape.pathKind = kind;
  shape.parentPath = parentPath;
  return std::make_unique<FirmwareVolume>(platform, shape);
}

// Makes a path only; no such file is created. Known paths put this same tail on different devices,
// so their differing origins come from the device part.
DevicePathBytes File(const DevicePathBytes &device) {
  return DevicePathBuilder().Append(device).FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI").Build();
}

// The order matters: the HOBs need the volumes' addresses, the driver starts after the HOB list is
// published, and the media paths extend those of the PCI functions.
void Build(OriginTree &tree, Devices &d) {
  sim::Platform &platform = *tree.platform;
  d.driverImage = platform.RegisterNativeImage("ImageSecurityDxe", ImageSecurityImageEntry).buffer;

  // Volumes first, so that the HOBs can name the memory behind them.
  d.trusted = Volume(platform, kTrustedFvName, FvPathKind::Named);
  d.trusted->AddImageFile(kImageFile, d.driverImage);
  // Holds the same file name and bytes as the trusted volume, so the two known paths differ in
  // origin by volume alone.
  d.untrusted = Volume(platform, kUntrustedFvName, FvPathKind::Named);
  d.untrusted->AddImageFile(kImageFile, d.driverImage);
  d.mapped = Volume(platform, kMappedFvName, FvPathKind::MemoryMapped);
  d.extracted = Volume(platform, kInnerFvName, FvPathKind::MemoryMapped);
  d.inner = Volume(platform, kInnerFvName, FvPathKind::Named, d.trusted->DevicePath());

  // The ROM layout arrives as a HOB: one area trusted by name, one by address, one not trusted.
  std::vector<UINT8> layout =
      sim::RomLayoutHobData({{kTrustedFvName, 0, 0, sim::kRomAreaTrustedAttribute},
                             {kMappedFvName, d.mapped->Base(), static_cast<UINT32>(d.mapped->Length()),
                              sim::kRomAreaTrustedAttribute},
                             {kUntrustedFvName, 0, 0, 0}});
  platform.Hobs().AddGuidHob(sim::kRomLayoutGuid, layout);
  platform.Hobs().AddFirmwareVolume3(d.extracted->Base(), d.extracted->Length(), 0, true, kTrustedFvName,
                                     kImageFile);
  Check(platform.PublishHobList(), "HOB list");
  Check(platform.LoadAndStart(d.driverImage), "driver start");

  // Published after the driver's start, as the dispatcher would: tracking sees each one.
  for (FirmwareVolume *v :
       {d.trusted.get(), d.untrusted.get(), d.mapped.get(), d.extracted.get(), d.inner.get()}) {
    Check(v->Publish(), "volume publish");
    // Volumes take indexes 0 to 4 of handlePaths, the root bridge 5, the PCI functions 6 to 13,
    // block devices 14 to 18 and load-file devices 19 and 20.
    tree.handlePaths.push_back(v->DevicePath());
  }

  sim::PciBus &pci = platform.Pci();
  sim::PciRootBridge &root = pci.AddRootBridge(0);
  sim::PciFunctionSpec plain;
  sim::PciFunction &bridge = pci.AddBridge(root, 0x1C, 0, 1, plain);
  sim::PciFunctionSpec card;
  // 55 AA is the option ROM signature and the third byte counts 512-byte units, so 01 agrees with
  // the resize to 512 below.
  card.option_rom = {0x55, 0xAA, 0x01, 0x00};
  card.option_rom.resize(512);
  sim::PciFunction &cardFn = pci.AddFunction(bridge, 0, 0, card);
  sim::PciFunctionSpec embedded = card;
  // Same ROM contents as the card, but flagged as embedded and placed directly on the root bridge;
  // its known path is expected to be trusted firmware instead of an option ROM.
  embedded.embedded_rom = true;
  sim::PciFunction &embeddedFn = pci.AddFunction(root, 0x02, 0, embedded);
  // No block or load-file device is put on this function, which makes it the parent for the known
  // path that must stay of unknown origin.
  sim::PciFunction &lpc = pci.AddFunction(root, 0x1F, 0, plain);
  sim::PciFunction &usb = pci.AddFunction(root, 0x14, 0, plain);
  sim::PciFunction &sata = pci.AddFunction(root, 0x17, 0, plain);
  sim::PciFunction &nvme = pci.AddFunction(root, 0x1D, 0, plain);
  sim::PciFunction &nic = pci.AddFunction(root, 0x1F, 6, plain);
  Check(pci.Publish(), "PCI publish");
  tree.handlePaths.push_back(sim::CopyDevicePath(root.DevicePath()));
  for (sim::PciFunction *f : {&bridge, &cardFn, &embeddedFn, &lpc, &usb, &sata, &nvme, &nic})
    tree.handlePaths.push_back(sim::CopyDevicePath(f->DevicePath()));
  const DevicePathBytes lpcPath = sim::CopyDevicePath(lpc.DevicePath());

  d.media = std::make_unique<sim::MediaDevices>(platform);
  const DevicePathBytes usbDisk =
      DevicePathBuilder().Append(sim::CopyDevicePath(usb.DevicePath())).Usb(3, 0).Build();
  const DevicePathBytes usbPartition =
      DevicePathBuilder().Append(usbDisk).HardDrive(1, 2048, 4096, kSignature).Build();
  // Port multiplier value 0xFFFF means the disk is attached directly to the controller port.
  const DevicePathBytes sataDisk =
      DevicePathBuilder().Append(sim::CopyDevicePath(sata.DevicePath())).Sata(0, 0xFFFF, 0).Build();
  const DevicePathBytes sataPartition =
      DevicePathBuilder().Append(sataDisk).HardDrive(2, 2048, 4096, kSignature).Build();
  // A 4-byte little-endian namespace ID of 1, then an 8-byte EUI-64 left zero: the 12 bytes an
  // NVMe namespace node carries after its header.
  const UINT8 namespaceId[12] = {1};
  const DevicePathBytes nvmeNamespace =
      DevicePathBuilder()
          .Append(sim::CopyDevicePath(nvme.DevicePath()))
          .Node(MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, namespaceId, sizeof namespaceId)
          .Build();
  const DevicePathBytes nicMac =
      DevicePathBuilder().Append(sim::CopyDevicePath(nic.DevicePath())).Mac(kMac, 1).Build();
  const DevicePathBytes loadFileRoot =
      DevicePathBuilder().Vendor(MEDIA_DEVICE_PATH, LOAD_FILE_IMAGE_VENDOR_GUID).Build();
  struct Block {
    const DevicePathBytes &path;
    bool removable;
    sim::BlockInterface interface;
  };
  // Each partition is a block device of its own beside its disk and repeats the disk's removable
  // flag, which is set by hand here and not inherited.
  const Block blocks[] = {{usbDisk, true, sim::BlockInterface::BlockIo},
                          {usbPartition, true, sim::BlockInterface::BlockIo},
                          {sataDisk, false, sim::BlockInterface::BlockIo},
                          {sataPartition, false, sim::BlockInterface::BlockIo},
                          {nvmeNamespace, false, sim::BlockInterface::BlockIo2Only}};
  for (const Block &b : blocks) {
    if (d.media->AddBlockDevice(b.path, b.removable, b.interface) == nullptr) Fail("block device");
    tree.handlePaths.push_back(b.path);
  }
  for (const DevicePathBytes *p : {&nicMac, &loadFileRoot}) {
    if (d.media->AddLoadFile(*p) == nullptr) Fail("load file");
    tree.handlePaths.push_back(*p);
  }

  // The fuzz target's initializer aborts unless each entry classifies as stated and survives
  // EncodeInput followed by DecodeInput. A new entry must therefore be a single-instance path
  // whose nodes after the longest matching handle path fit a one-byte payload length.
  tree.knownPaths = {
      {"file of the volume trusted by name", d.trusted->FilePath(kImageFile), OriginTrustedFirmware},
      {"file of the untrusted volume", d.untrusted->FilePath(kImageFile), OriginUnknown},
      {"file of the volume trusted by address", d.mapped->FilePath(kImageFile), OriginTrustedFirmware},
      {"file of the volume extracted from the trusted one", d.extracted->FilePath(kImageFile),
       OriginTrustedFirmware},
      {"file of the volume below the trusted one", d.inner->FilePath(kImageFile), OriginTrustedFirmware},
      {"trusted volume without a file node", d.trusted->DevicePath(), OriginUnknown},
      {"card option ROM", sim::OptionRomPath(cardFn), OriginOptionRom},
      {"embedded option ROM", sim::OptionRomPath(embeddedFn), OriginTrustedFirmware},
      {"offset node below no PCI I/O", sim::OptionRomPath(DevicePathBuilder().PciRoot(7).Build()),
       OriginUnknown},
      {"USB disk", File(usbDisk), OriginRemovableMedia},
      {"USB partition", File(usbPartition), OriginRemovableMedia},
      {"SATA disk", File(sataDisk), OriginFixedMedia},
      {"SATA partition", File(sataPartition), OriginFixedMedia},
      {"NVMe namespace behind Block I/O 2 only", File(nvmeNamespace), OriginFixedMedia},
      {"file path on no block device", File(lpcPath), OriginUnknown},
      {"network boot", File(nicMac), OriginRemovableMedia},
      {"load-file vendor node alone", loadFileRoot, OriginTrustedFirmware},
      {"load-file vendor node with a volume file",
       DevicePathBuilder().Append(loadFileRoot).FvFile(kImageFile).Build(), OriginTrustedFirmware},
      {"load-file vendor node with a file path", File(loadFileRoot), OriginUnknown},
      {"PCI function alone", lpcPath, OriginUnknown},
  };
}

}  // namespace

// Later calls return the same tree, so state left by one input is seen by the next. Neither the
// tree nor its devices are freed, and a failed step in Build aborts, so no half-built tree is
// handed out.
OriginTree &Tree() {
  static OriginTree *tree = nullptr;
  if (tree == nullptr) {
    static Devices *devices = new Devices;
    tree = new OriginTree{new sim::Platform(), {}, {}};
    Build(*tree, *devices);
  }
  return *tree;
}

// Byte 0 picks the starting handle path; then come records of type, subtype, payload length and
// payload. Bytes 4, 4, 3, 'a', 0, 'b' give a file path node: the payload is cut to 2 bytes, a
// 2-byte terminator is added, and the node is 8 bytes long.
DevicePathBytes DecodeInput(const OriginTree &tree, const uint8_t *data, size_t size) {
  if (size == 0) return {};
  DevicePathBuilder builder;
  // The extra value means no starting path. With 21 handles, byte 20 picks the last one, 21 picks
  // none and 22 wraps to the first. Adding a handle changes the modulus, so 21 would then name the
  // new one.
  const size_t choice = data[0] % (tree.handlePaths.size() + 1);
  if (choice < tree.handlePaths.size()) builder.Append(tree.handlePaths[choice]);
  size_t decoded = 0;
  for (size_t at = 1; at < size && decoded < kMaxDecodedSize;) {
    const UINT8 type = data[at];
    const UINT8 subType = at + 1 < size ? data[at + 1] : 0;
    const size_t wanted = at + 2 < size ? data[at + 2] : 0;
    // A record cut off by the end of the input is still used: missing header bytes read as 0 and
    // the payload shrinks to what is left.
    const size_t start = at + 3 < size ? at + 3 : size;
    const size_t end = start + (wanted < size - start ? wanted : size - start);
    std::vector<UINT8> payload(data + start, data + end);
    // Moves on by at least the three header bytes, even past the end of the input, so the loop
    // always finishes.
    at = end > at + 3 ? end : at + 3;
    // Whatever its subtype, an end record becomes an end-of-instance node and its payload is
    // skipped, so input cannot close the whole path early.
    if (type == END_DEVICE_PATH_TYPE) {
      builder.Node(END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE);
      decoded += kNodeHeader;
      continue;
    }
    if (type == MEDIA_DEVICE_PATH && subType == MEDIA_FILEPATH_DP) {
      // Rounds down to whole CHAR16 units, so the terminator added next is aligned with the text.
      payload.resize(payload.size() & ~size_t{1});
      payload.push_back(0);
      payload.push_back(0);
    }
    builder.Node(type, subType, payload.data(), payload.size());
    decoded += kNodeHeader + payload.size();
  }
  return builder.Build();
}

// Returns an empty vector for a path it cannot express, which DecodeInput turns into an empty
// path, so a round-trip check on it fails.
std::vector<uint8_t> EncodeInput(const OriginTree &tree, const DevicePathBytes &path) {
  size_t best = tree.handlePaths.size(), bestBody = 0;
  for (size_t k = 0; k < tree.handlePaths.size(); ++k) {
    const DevicePathBytes &handle = tree.handlePaths[k];
    const size_t body = handle.size() - kNodeHeader;
    // The longest match wins: a file on the USB partition also begins with the paths of its disk,
    // USB function and root bridge. The size test comes before memcmp to keep the comparison
    // inside path.
    if (body > bestBody && body <= path.size() && std::memcmp(handle.data(), path.data(), body) == 0) {
      best = k;
      bestBody = body;
    }
  }
  std::vector<uint8_t> input{static_cast<uint8_t>(best)};
  for (size_t at = bestBody; at + kNodeHeader <= path.size();) {
    const auto *node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path.data() + at);
    const size_t length = DevicePathNodeLength(node);
    if (IsDevicePathEnd(node)) return input;
    // Besides broken lengths, this turns away end-of-instance nodes, so multi-instance paths are
    // not encoded although DecodeInput can produce them.
    if (length < kNodeHeader || at + length > path.size() || node->Type == END_DEVICE_PATH_TYPE) return {};
    size_t payload = length - kNodeHeader;
    // The decoder appends a file path's terminator.
    if (node->Type == MEDIA_DEVICE_PATH && node->SubType == MEDIA_FILEPATH_DP) payload -= sizeof(CHAR16);
    // The length must fit one byte. For the path made by File, 21 characters and a terminator are
    // 44 bytes, stored as 42. A file path node with under two payload bytes wraps to a huge value
    // above and is rejected here.
    if (payload > 0xFF) return {};
    input.insert(input.end(), {node->Type, node->SubType, static_cast<uint8_t>(payload)});
    input.insert(input.end(), path.data() + at + kNodeHeader, path.data() + at + kNodeHeader + payload);
    at += length;
  }
  // Reached when the bytes run out before an end node.
  return {};
}

}  // namespace isfuzz
