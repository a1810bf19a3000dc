// A fresh simulated machine per test with the image security driver started on it as the
// dispatcher would start it, and helpers for the signals other firmware gives it.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform_sim/devices/media_devices.h"
#include "platform_sim/platform.h"

class ImageSecurityTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(platform.Misuse().Empty()) << platform.Misuse().Text(); }

  // Loads and starts the driver from a buffer (path given: from that file, which must exist).
  EFI_STATUS StartDriver(const sim::DevicePathBytes &path = {});
  // The driver's image as a native image, for a firmware volume file.
  std::vector<UINT8> DriverImage();

  // Signals an event group as its producer would (a notify event created, signalled, closed).
  void SignalGroup(const EFI_GUID &group);
  // Installs a protocol with a NULL interface on a new handle, the way signals are given.
  EFI_HANDLE InstallSignal(const EFI_GUID &protocol);
  EFI_HANDLE InstallOnNewHandle(const EFI_GUID &protocol, void *iface);

  template <typename T>
  T *Locate(const EFI_GUID &guid) {
    void *iface = nullptr;
    if (EFI_ERROR(bs->LocateProtocol(&guid, nullptr, &iface))) return nullptr;
    return static_cast<T *>(iface);
  }

  sim::Platform platform;
  EFI_SYSTEM_TABLE *st = platform.SystemTable();
  EFI_BOOT_SERVICES *bs = platform.BootServices();
  sim::MediaDevices media{platform};
  EFI_HANDLE driverImage = nullptr;

 private:
  std::vector<UINT8> image_;
};
