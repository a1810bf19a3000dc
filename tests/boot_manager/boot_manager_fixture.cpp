#include "tests/boot_manager/boot_manager_fixture.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "boot_manager/bios_guard/bios_guard_buffer.h"
#include "boot_manager/core/entry/boot_manager_state.h"
#include "boot_manager/core/entry/library_constructors.h"
#include "boot_manager/core/handoff/handoff_state.h"
#include "boot_manager/core/image_load_policy/image_load_policy.h"
#include "boot_manager/core/load_options/load_option_state.h"
#include "boot_manager/driver_entry.h"
#include "boot_manager/platform/connect_policies/handle_snapshots.h"
#include "boot_manager/platform/display/display_state.h"
#include "boot_manager/platform/usb/usb_prep_state.h"
#include "firmware_support/uefi/protocols/loaded_image.h"

namespace {

// What the driver keeps for the rest of the boot by design: its entry's snapshot of all handles,
// the platform-information copy, the firmware vendor text, the BIOS Guard buffer, the device
// policy entries with their path copies, the tables it installed in the system table; and, until
// the boot flow frees them, the boot option lists with their nodes' copies and the unread
// BootOrder entries step 69 consumes; and, until the fast-boot decision frees them, the handle
// snapshots of steps 2 and 3; the USB controller area handed to the USB stack; the display
// drivers' Start wrappers, which stay in place.
std::vector<const void *> KeptPoolBlocks(const EFI_SYSTEM_TABLE *st) {
  std::vector<const void *> kept = {gBootManager.AllHandlesAtEntry.Handles,
                                    gBmLibrary.PlatformInfo,
                                    st->FirmwareVendor,
                                    gBiosGuard.UpdateBuffer,
                                    gHandoff.FvHandles.Handles,
                                    gConnectPolicies.AllHandlesSnapshot.Handles,
                                    gConnectPolicies.EarlyHandleSnapshot.Handles,
                                    gUsbPrep.ControllerArea};
  const DevicePolicyEntry *head = &gImageLoadPolicy.DevicePolicyList;
  for (const DevicePolicyEntry *entry = head->Forward; entry != nullptr && entry != head;
       entry = entry->Forward) {
    kept.push_back(entry);
    kept.push_back(entry->DevicePath);
  }
  for (UINTN i = 0; i < st->NumberOfTableEntries; ++i) kept.push_back(st->ConfigurationTable[i].VendorTable);
  for (const BootOptionList *list : {&gLoadOptions.BootOptions, &gLoadOptions.SetAsideOptions})
    for (const BootOptionNode *node = list->Head; node != nullptr; node = node->Next)
      kept.insert(kept.end(), {node, node->Description, node->FilePathList, node->OptionalData});
  kept.push_back(gLoadOptions.UnreadEntries);
  for (const GopStartHook *hook = gDisplayHooks.FirstGopStartHook; hook != nullptr; hook = hook->Forward)
    kept.push_back(hook);
  return kept;
}

EFI_STATUS EFIAPI BootManagerImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return BootManagerDriverEntry(ImageHandle, SystemTable);
}

// The package list the .efi carries in its resource section, as the build generated it.
std::vector<UINT8> StringPackageList() {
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

void BootManagerTest::WatchPoolOfCallsFromTests() {
  watchCorePool_ = true;
  corePoolAtWatch_ = platform.Memory().PoolBlocksOf(platform.CoreImageHandle());
}

std::vector<std::string> BootManagerTest::LeakedPoolBlocks() {
  const std::vector<const void *> kept = KeptPoolBlocks(st);
  std::vector<const void *> blocks = platform.Memory().PoolBlocksOf(driverImage);
  if (watchCorePool_) {
    // The core's own copies of the paths of images that are still loaded are not the driver's.
    std::vector<const void *> ofLoadedImages;
    for (const sim::ImageRecord &record : platform.Images().Records()) {
      if (record.handle == nullptr || !platform.Images().IsImage(record.handle)) continue;
      void *loaded = nullptr;
      void *path = nullptr;
      if (bs->HandleProtocol(record.handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &loaded) == EFI_SUCCESS)
        ofLoadedImages.push_back(static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(loaded)->FilePath);
      if (bs->HandleProtocol(record.handle, &EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID, &path) ==
          EFI_SUCCESS)
        ofLoadedImages.push_back(path);
    }
    for (const void *block : platform.Memory().PoolBlocksOf(platform.CoreImageHandle()))
      if (std::find(corePoolAtWatch_.begin(), corePoolAtWatch_.end(), block) == corePoolAtWatch_.end() &&
          std::find(ofLoadedImages.begin(), ofLoadedImages.end(), block) == ofLoadedImages.end())
        blocks.push_back(block);
  }
  std::vector<std::string> leaked;
  for (const void *block : blocks) {
    if (std::find(kept.begin(), kept.end(), block) != kept.end()) continue;
    char line[64];
    std::snprintf(line, sizeof line, "%p", block);
    leaked.push_back(line);
  }
  return leaked;
}

void BootManagerTest::TearDown() {
  if (driverImage != nullptr) {
    const std::vector<std::string> leaked = LeakedPoolBlocks();
    EXPECT_TRUE(leaked.empty()) << leaked.size() << " pool blocks left by the boot manager, first at "
                                << leaked.front();
  }
  EXPECT_TRUE(platform.Misuse().Empty()) << platform.Misuse().Text();
}
