/*
 * Registers the driver's entry point as a native image, starts it through the boot services, and
 * gives tests the same services to raise event groups and install protocols on the simulated
 * machine.
 */
#include "image_security_fixture.h"

#include "image_security/driver_entry.h"

namespace {

EFI_STATUS EFIAPI ImageSecurityImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return ImageSecurityDriverEntry(ImageHandle, SystemTable);
}

void EFIAPI IgnoreNotify(EFI_EVENT, void *) {}

}  // namespace

std::vector<UINT8> ImageSecurityTest::DriverImage() {
  // Registered once per test; later calls return copies of the same image.
  if (image_.empty())
    image_ = platform.RegisterNativeImage("ImageSecurityDxe", ImageSecurityImageEntry).buffer;
  return image_;
}

EFI_STATUS ImageSecurityTest::StartDriver(const sim::DevicePathBytes &path) {
  std::vector<UINT8> image = DriverImage();
  if (path.empty()) return platform.LoadAndStart(image, {}, &driverImage);
  sim::DevicePathBytes copy = path;
  // With no source buffer, LoadImage has to read the file that the path names.
  EFI_STATUS status =
      bs->LoadImage(FALSE, platform.CoreImageHandle(), sim::AsDevicePath(copy), nullptr, 0, &driverImage);
  if (EFI_ERROR(status)) return status;
  return bs->StartImage(driverImage, nullptr, nullptr);
}

void ImageSecurityTest::SignalGroup(const EFI_GUID &group) {
  // Signalling one member of a group notifies the whole group, so this short-lived event with an
  // empty notify function is enough.
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreNotify, nullptr, &group, &event),
            EFI_SUCCESS);
  ASSERT_EQ(bs->SignalEvent(event), EFI_SUCCESS);
  ASSERT_EQ(bs->CloseEvent(event), EFI_SUCCESS);
}

EFI_HANDLE ImageSecurityTest::InstallOnNewHandle(const EFI_GUID &protocol, void *iface) {
  // A null handle asks the boot services to create a new one.
  EFI_HANDLE handle = nullptr;
  EXPECT_EQ(bs->InstallProtocolInterface(&handle, &protocol, EFI_NATIVE_INTERFACE, iface), EFI_SUCCESS);
  return handle;
}

EFI_HANDLE ImageSecurityTest::InstallSignal(const EFI_GUID &protocol) {
  return InstallOnNewHandle(protocol, nullptr);
}
