// The boot devices' identities on a machine: the HII database every platform has, the USB, ATA
// and NVMe models behind the disks and controllers, network cards with their MAC, Wi-Fi and
// boot children, the drivers that name what they manage, a legacy BIOS and the built-in shell.
#include <deque>

#include "boot_manager/core/boot_devices/built_in_shell_path.h"
#include "firmware_support/uefi/protocols/disk_info.h"
#include "firmware_support/uefi/protocols/pci_io.h"
#include "firmware_support/uefi/protocols/usb_io.h"
#include "platform_sim/devices/ata_disk.h"
#include "platform_sim/devices/hii_database.h"
#include "platform_sim/devices/legacy_bios.h"
#include "platform_sim/devices/named_driver.h"
#include "platform_sim/devices/nvme_controller.h"
#include "platform_sim/devices/usb_descriptors.h"
#include "platform_sim/devices/usb_device.h"
#include "platform_sim/machine/machine_parts.h"
#include "platform_sim/variables/text.h"

namespace sim {

namespace {

// The simple network protocol a network driver puts on the MAC handle; the boot manager only
// sees that a driver opened it, so its members are never called.
constexpr EFI_GUID kSimpleNetworkProtocolGuid =
    FW_GUID(0xA19832B9, 0xAC25, 0x11D3, 0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D);

// Copies each char into one UTF-16 unit and decodes nothing, so the text has to be ASCII.
std::u16string Wide(const std::string &ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// Starts from a complete mass-storage set made from the IDs and names, then lays the scenario's
// raw descriptors over it, so a scenario gives only the parts it wants to differ.
UsbDevice::Descriptors UsbDescriptors(const ScenarioUsbDevice &u) {
  UsbDevice::Descriptors d = UsbDevice::MassStorage(u.vendor_id, u.product_id, Wide(u.manufacturer),
                                                    Wide(u.product), Wide(u.serial));
  if (u.device_descriptor) d.device = *u.device_descriptor;
  if (u.configuration_descriptor) d.configuration = *u.configuration_descriptor;
  if (u.languages) d.languages = *u.languages;
  // Keyed by language and index: an entry replaces the generated string with the same pair, a new
  // pair is added, and of two equal pairs the later one wins.
  for (const auto &s : u.strings) d.strings[{s.language, s.index}] = s.bytes;
  return d;
}

}  // namespace

// Owns the objects whose interface pointers are installed on the platform's handles, so it has to
// live as long as those can be used. The containers are deques because appending to a deque leaves
// earlier elements where they are; a vector could move them and leave installed pointers dangling.
struct BootDeviceModels {
  HiiDatabase hii;
  std::deque<UsbDevice> usb;
  std::deque<AtaDisk> ata;
  std::deque<NvmeController> nvme;
  std::deque<NamedDriver> drivers;
  std::deque<DevicePathBytes> paths;  // the device paths of the handles made here
  UINT8 simple_network = 0;           // the interface of every MAC handle
  std::unique_ptr<LegacyBios> legacy_bios;

  explicit BootDeviceModels(Platform &platform) : hii(platform) {}
};

// Defined here, where the type is complete, so that code knowing only its declaration can still
// own one.
void BootDeviceModelsDeleter::operator()(BootDeviceModels *models) const {
  delete models;
}

namespace {

// Puts the models on handles and turns a failed status into a MachineError that names the scenario
// item. It holds only references; what must outlast the build goes into the BootDeviceModels.
class DeviceBuilder {
 public:
  DeviceBuilder(Platform &platform, BootDeviceModels &models) : platform_(platform), models_(models) {}

  // The handle whose device path is exactly `path` and that carries `protocol`, or NULL.
  EFI_HANDLE ExactHandle(const DevicePathBytes &path, const EFI_GUID &protocol) {
    // LocateDevicePath finds the closest handle along the path and moves `rest` past the part that
    // matched. Only a full match leaves `rest` on the end node. If just a parent of the disk
    // carried the protocol, `rest` would stop at the disk's own node and the result would be NULL.
    DevicePathBytes copy = path;
    EFI_DEVICE_PATH_PROTOCOL *rest = AsDevicePath(copy);
    EFI_HANDLE handle = nullptr;
    if (EFI_ERROR(platform_.BootServices()->LocateDevicePath(&protocol, &rest, &handle))) return nullptr;
    return (rest->Type == END_DEVICE_PATH_TYPE) ? handle : nullptr;
  }

  // The handle must already exist: given NULL, the service would create a new one, and since the
  // handle is passed by value the caller would not learn of it.
  void Install(EFI_HANDLE handle, const EFI_GUID &protocol, void *interface, const std::string &what) {
    const EFI_STATUS s = platform_.BootServices()->InstallProtocolInterface(&handle, &protocol,
                                                                            EFI_NATIVE_INTERFACE, interface);
    if (EFI_ERROR(s)) throw MachineError(what + ": could not be installed", s);
  }

  // A handle of its own with a device path (kept alive here) and one more protocol.
  EFI_HANDLE NewHandle(const DevicePathBytes &path, const EFI_GUID &protocol, void *interface,
                       const std::string &what) {
    // Stored before the install because the protocol is installed by pointer: the handle refers to
    // these bytes, not to the caller's path, which may be a local.
    models_.paths.push_back(path);
    EFI_HANDLE handle = nullptr;
    const EFI_STATUS s = platform_.BootServices()->InstallMultipleProtocolInterfaces(
        &handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, AsDevicePath(models_.paths.back()), &protocol, interface,
        nullptr);
    if (EFI_ERROR(s)) throw MachineError(what + ": could not be installed", s);
    return handle;
  }

  // Makes a new driver on each call. A component_name of 2 sets only name2, 1 only name1, and
  // another value neither. The reference stays valid when more drivers are appended.
  NamedDriver &Driver(const ScenarioControllerName &name, const std::string &what) {
    NamedDriver::Versions versions;
    versions.name2 = name.component_name == 2;
    versions.name1 = name.component_name == 1;
    models_.drivers.emplace_back(platform_, versions);
    const EFI_STATUS s = models_.drivers.back().Install();
    if (EFI_ERROR(s)) throw MachineError(what + ": its driver's component name could not be installed", s);
    return models_.drivers.back();
  }

  void Check(EFI_STATUS s, const std::string &what) {
    if (EFI_ERROR(s)) throw MachineError(what, s);
  }

 private:
  Platform &platform_;
  BootDeviceModels &models_;
};

}  // namespace

// Runs after the PCI functions and disks are built, since it looks up their handles and adds
// protocols to them. A MachineError from here makes Build() discard the whole half-built machine.
void Machine::BuildDevices() {
  Built &b = *built_;
  b.device_models.reset(new BootDeviceModels(*b.platform));
  BootDeviceModels &m = *b.device_models;
  DeviceBuilder builder(*b.platform, m);
  builder.Check(m.hii.Install(), "the HII database could not be installed");
  const Scenario &sc = inputs_.scenario;
  const ScenarioDeviceModels &models = sc.device_models;

  // The models match the PCI functions row for row; functions past the end of a shorter model list
  // stay plain.
  for (size_t i = 0; i < sc.pci_functions.size() && i < models.pci.size(); ++i) {
    const ScenarioPciDevice &d = models.pci[i];
    PciFunction &function = *b.pci_functions[i];
    const std::string what = "devices: " + sc.pci_functions[i].name;
    if (d.nvme) {
      std::vector<UINT64> namespaces;
      // One entry for each NVMe disk on this function, so two such disks give a list of two and
      // none gives an empty list.
      for (const auto &disk : sc.disks)
        if (disk.nvme && disk.pci_function == i) namespaces.push_back(0x100000);
      m.nvme.emplace_back(d.nvme->vendor_id, d.nvme->serial, d.nvme->model, namespaces);
      builder.Install(function.Handle(), EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID, m.nvme.back().PassThru(),
                      what + ": NVMe pass-through");
    }
    if (d.network) {
      const ScenarioNetwork &net = *d.network;
      UINT8 mac[6];
      std::copy(net.mac.begin(), net.mac.end(), mac);
      const DevicePathBytes macPath =
          DevicePathBuilder().Append(CopyDevicePath(function.DevicePath())).Mac(mac, net.if_type).Build();
      EFI_HANDLE macHandle =
          builder.NewHandle(macPath, kSimpleNetworkProtocolGuid, &m.simple_network, what + ": MAC handle");
      if (net.controller_name)
        builder.Check(builder.Driver(*net.controller_name, what)
                          .Manage(macHandle, kSimpleNetworkProtocolGuid, Wide(net.controller_name->text)),
                      what + ": the network driver could not open its controller");
      // Boot children hang below the innermost link: the MAC node on a wired card, the Wi-Fi node
      // when an SSID is given.
      DevicePathBytes linkPath = macPath;
      if (net.wifi_ssid) {
        // The Wi-Fi connection's own handle, below the MAC handle.
        linkPath = DevicePathBuilder().Append(macPath).Wifi(*net.wifi_ssid).Build();
        builder.NewHandle(linkPath, kSimpleNetworkProtocolGuid, &m.simple_network, what + ": Wi-Fi handle");
      }
      static constexpr UINT8 kNoAddress4[4] = {};
      static constexpr UINT8 kNoAddress6[16] = {};
      for (const ScenarioNetworkBoot &boot : net.boot) {
        // As a network stack makes them before DHCP: no addresses yet, and an empty URI.
        DevicePathBuilder child;
        // Nodes are appended from parent to child. An IPv6 HTTP entry on a Wi-Fi card gives the
        // PCI path, then MAC, Wi-Fi, IPv6 and URI; without HTTP the path ends at the IP node.
        child.Append(linkPath);
        if (boot.ipv6) {
          child.Ipv6(kNoAddress6, kNoAddress6);
        } else {
          child.Ipv4(kNoAddress4, kNoAddress4);
        }
        if (boot.http) child.Uri("");
        b.media_devices->AddLoadFile(child.Build());
      }
    }
  }

  for (size_t i = 0; i < sc.disks.size() && i < models.disks.size(); ++i) {
    const ScenarioDiskDevice &d = models.disks[i];
    const ScenarioDisk &disk = sc.disks[i];
    const std::string what = "devices: disk " + disk.name;
    EFI_HANDLE whole = builder.ExactHandle(WholeDiskPath(*b.pci_functions[disk.pci_function], disk),
                                           EFI_BLOCK_IO_PROTOCOL_GUID);
    // A missing handle is an error only when the scenario has something to attach to it; a disk
    // without USB, ATA or driver name is passed over.
    if (whole == nullptr) {
      if (d.usb || d.ata || d.controller_name)
        throw MachineError(what + ": no whole-disk handle to describe");
      continue;
    }
    if (d.usb) {
      m.usb.emplace_back(*b.platform, UsbDescriptors(*d.usb));
      builder.Install(whole, EFI_USB_IO_PROTOCOL_GUID, m.usb.back().UsbIo(), what + ": USB I/O");
    }
    if (d.ata) {
      m.ata.emplace_back(d.ata->ahci ? AtaInterface::Ahci : AtaInterface::Ide, d.ata->serial, d.ata->model);
      builder.Install(whole, EFI_DISK_INFO_PROTOCOL_GUID, m.ata.back().DiskInfo(),
                      what + ": disk information");
    }
    if (d.controller_name) {
      // Comes after the USB I/O install above, because the driver of a USB disk is given that
      // protocol on the same handle to manage.
      NamedDriver &driver = builder.Driver(*d.controller_name, what);
      const std::u16string name = Wide(d.controller_name->text);
      // A USB mass-storage driver manages the device it sits on; an AHCI or NVMe driver names
      // the disks it made as children of its PCI controller.
      const EFI_STATUS s = d.usb ? driver.Manage(whole, EFI_USB_IO_PROTOCOL_GUID, name)
                                 : driver.ManageChild(b.pci_functions[disk.pci_function]->Handle(),
                                                      EFI_PCI_IO_PROTOCOL_GUID, whole, name);
      builder.Check(s, what + ": its driver could not open the disk");
    }
  }

  if (models.legacy_bios) {
    m.legacy_bios = std::make_unique<LegacyBios>(*b.platform);
    // Bus, device and function come from the entry's own PCI function, the handle from its disk. A
    // negative disk index means no disk and leaves the handle NULL; index 0 is the first disk.
    for (const ScenarioBbsEntry &e : models.legacy_bios->entries) {
      const ScenarioPciFunction &f = sc.pci_functions[e.pci_function];
      EFI_HANDLE handle = nullptr;
      if (e.disk >= 0) {
        const ScenarioDisk &disk = sc.disks[static_cast<size_t>(e.disk)];
        handle = builder.ExactHandle(WholeDiskPath(*b.pci_functions[disk.pci_function], disk),
                                     EFI_BLOCK_IO_PROTOCOL_GUID);
      }
      m.legacy_bios->AddEntry(e.device_type, f.bus, f.device, f.function, e.description, handle,
                              e.boot_priority);
    }
    // Installed last, so the table is already filled when the protocol appears.
    builder.Check(m.legacy_bios->Install(), "legacy_bios: the legacy BIOS protocol could not be installed");
  }
}

// Called while the firmware volume is being filled, after it is created and before it is
// published. The image comes from the stored inputs, so a Reset() adds the same bytes again.
void Machine::AddBuiltInShellFile() {
  Built &b = *built_;
  if (!inputs_.scenario.device_models.built_in_shell) return;
  b.dxe_volume->AddImageFile(ShellFileGuid, inputs_.built_in_shell_image);
}

}  // namespace sim
