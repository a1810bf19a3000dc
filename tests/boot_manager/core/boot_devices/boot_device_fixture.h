// A laptop's bootable devices built from the simulator's device models, for the enumeration,
// naming and description tests: handles with the protocols their drivers would install, the HII
// database, and drivers that name what they manage.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "boot_manager/core/boot_devices/named_device.h"
#include "platform_sim/boot/device_path_bytes.h"
#include "platform_sim/devices/ata_disk.h"
#include "platform_sim/devices/hii_database.h"
#include "platform_sim/devices/media_devices.h"
#include "platform_sim/devices/named_driver.h"
#include "platform_sim/devices/nvme_controller.h"
#include "platform_sim/devices/usb_device.h"
#include "tests/boot_manager/step_fixture.h"

class BootDeviceTest : public BootStepTest {
 public:
  // Public, so that case tables can build their machines through these.
  using Protocols = std::vector<std::pair<const EFI_GUID *, void *>>;

  // The HII database, unless a test wants a platform without one.
  void BuildMachine() override;
  virtual bool WithHiiDatabase() const { return true; }

  // A handle at `path` (kept alive by the fixture) with `protocols` besides its device path.
  EFI_HANDLE AddHandle(const sim::DevicePathBytes &path, Protocols protocols = {});
  // A handle with a simple file system at `path` (the interface is never called here).
  EFI_HANDLE AddFileSystem(const sim::DevicePathBytes &path, bool removable, bool partition = true);

  // A driver that names what it manages (installed).
  sim::NamedDriver &AddNamedDriver(sim::NamedDriver::Versions versions = {},
                                   std::string languages2 = "en-US;en");

  // Step 44's registration of the driver's strings.
  void RegisterStrings();

  // What providers and builders read of an option matched with `handle`.
  static NamedDevice DeviceAt(EFI_HANDLE handle);
  // A provider's or builder's text, and the text's length reported.
  static std::u16string TextOf(DeviceTextProvider provider, const NamedDevice &device,
                               UINTN *length = nullptr);

  std::unique_ptr<sim::HiiDatabase> hii;
  sim::MediaDevices media{platform};

  // Paths of the laptop's buses.
  static sim::DevicePathBytes Pci(UINT8 device, UINT8 function);
  static sim::DevicePathBytes Extend(const sim::DevicePathBytes &path, const sim::DevicePathBytes &nodes);
  static sim::DevicePathBytes Partition(const sim::DevicePathBytes &disk, UINT32 number);

 private:
  std::deque<sim::DevicePathBytes> paths_;
  std::deque<std::unique_ptr<sim::NamedDriver>> drivers_;
  std::deque<std::vector<UINT8>> fileSystems_;
};

std::string Utf8(const std::u16string &text);
