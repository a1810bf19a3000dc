#include "boot_manager_fixture.h"

#include "boot_manager/core/driver_entry.h"

namespace {

EFI_STATUS EFIAPI BootManagerImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return BootManagerDriverEntry(ImageHandle, SystemTable);
}

}  // namespace

EFI_STATUS BootManagerTest::StartDriver() {
  sim::NativeImage image = platform.RegisterNativeImage("BootManagerDxe", BootManagerImageEntry);
  return platform.LoadAndStart(image.buffer, {}, &driverImage);
}

void BootManagerTest::StartDriverAndRunBdsPhase() {
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  auto *bds = Locate<EFI_BDS_ARCH_PROTOCOL>(EFI_BDS_ARCH_PROTOCOL_GUID);
  ASSERT_NE(bds, nullptr);
  bds->Entry(bds);
}

EFI_HANDLE BootManagerTest::InstallOnNewHandle(const EFI_GUID &guid, void *iface) {
  EFI_HANDLE handle = nullptr;
  EXPECT_EQ(bs->InstallProtocolInterface(&handle, &guid, EFI_NATIVE_INTERFACE, iface), EFI_SUCCESS);
  return handle;
}

EFI_STATUS BootManagerTest::SetVariable(const std::u16string &name, const EFI_GUID &guid, UINT32 attributes,
                                        const std::vector<UINT8> &data) {
  return rt->SetVariable(name.c_str(), &guid, attributes, data.size(), data.data());
}

EFI_STATUS BootManagerTest::GetVariable(const std::u16string &name, const EFI_GUID &guid, UINT32 *attributes,
                                        std::vector<UINT8> *data) {
  data->clear();
  *attributes = 0;
  UINTN size = 0;
  EFI_STATUS status = rt->GetVariable(name.c_str(), &guid, attributes, &size, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL) return status;
  data->resize(size);
  return rt->GetVariable(name.c_str(), &guid, attributes, &size, data->data());
}
