/*
 * Starts the boot manager on the simulated machine, drives it through its installed protocol, and
 * checks at the end what it left behind. The image handle that StartDriver() records is the link
 * between these parts: TearDown() looks for leaked pool blocks only when it is set. Variable and
 * protocol helpers go through the machine's own service tables, so a test sees the results the
 * driver would see.
 */
#include "tests/boot_manager/boot_manager_fixture.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "boot_manager/driver_entry.h"
#include "firmware_support/uefi/protocols/loaded_image.h"
#include "tests/boot_manager/kept_pool_blocks.h"

namespace {

EFI_STATUS EFIAPI BootManagerImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return BootManagerDriverEntry(ImageHandle, SystemTable);
}

// The package list the .efi carries in its resource section, as the build generated it.
std::vector<UINT8> StringPackageList() {
  // Binary mode keeps the bytes unchanged. A file that cannot be opened yields an empty list, not
  // an error.
  std::ifstream in(BM_STRING_PACKAGE_LIST, std::ios::binary);
  return std::vector<UINT8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

EFI_STATUS BootManagerTest::StartDriver() {
  sim::NativeImage image = platform.RegisterNativeImage(
      "BootManagerDxe", BootManagerImageEntry, sim::kSubsystemBootServiceDriver, StringPackageList());
  return platform.LoadAndStart(image.buffer, {}, &driverImage);
}

void BootManagerTest::StartDriverAndRunBdsPhase() {
  // A failed ASSERT returns from this helper only; the calling test carries on unless it checks
  // for the failure.
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  auto *bds = Locate<EFI_BDS_ARCH_PROTOCOL>(EFI_BDS_ARCH_PROTOCOL_GUID);
  ASSERT_NE(bds, nullptr);
  bds->Entry(bds);
}

EFI_HANDLE BootManagerTest::InstallOnNewHandle(const EFI_GUID &guid, void *iface) {
  // A null handle asks the service to create a new one.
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
  // The first call offers no room, so an existing variable with data answers BUFFER_TOO_SMALL and
  // reports its size. The second call then fetches the data. Another status goes straight back
  // with the data still empty.
  UINTN size = 0;
  EFI_STATUS status = rt->GetVariable(name.c_str(), &guid, attributes, &size, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL) return status;
  data->resize(size);
  return rt->GetVariable(name.c_str(), &guid, attributes, &size, data->data());
}

void BootManagerTest::WatchPoolOfCallsFromTests() {
  // The snapshot marks what the core image already owned, so that only blocks taken later can
  // count as leaks.
  watchCorePool_ = true;
  corePoolAtWatch_ = platform.Memory().PoolBlocksOf(platform.CoreImageHandle());
}

std::vector<std::string> BootManagerTest::LeakedPoolBlocks() {
  std::vector<std::string> leaked;
  for (const void *block :
       BootManagerLeftPoolBlocks(platform, driverImage, watchCorePool_ ? &corePoolAtWatch_ : nullptr)) {
    char line[64];
    std::snprintf(line, sizeof line, "%p", block);
    leaked.push_back(line);
  }
  return leaked;
}

void BootManagerTest::TearDown() {
  if (driverImage != nullptr) {
    const std::vector<std::string> leaked = LeakedPoolBlocks();
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(leaked.empty()) << leaked.size() << " pool blocks left by the boot manager, first at "
                                << leaked.front();
  }
  EXPECT_TRUE(platform.Misuse().Empty()) << platform.Misuse().Text();
}
