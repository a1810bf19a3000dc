#include "tests/boot_manager/kept_pool_blocks.h"

#include <algorithm>

#include "boot_manager/bios_guard/bios_guard_buffer.h"
#include "boot_manager/core/entry/boot_manager_state.h"
#include "boot_manager/core/entry/library_constructors.h"
#include "boot_manager/core/handoff/handoff_state.h"
#include "boot_manager/core/image_load_policy/image_load_policy.h"
#include "boot_manager/core/load_options/load_option_state.h"
#include "boot_manager/platform/connect_policies/handle_snapshots.h"
#include "boot_manager/platform/display/display_state.h"
#include "boot_manager/platform/usb/usb_prep_state.h"
#include "firmware_support/uefi/protocols/loaded_image.h"

// What the driver keeps for the rest of the boot by design: its entry's snapshot of all handles,
// the platform-information copy, the firmware vendor text, the BIOS Guard buffer, the device
// policy entries with their path copies, the tables it installed in the system table; and, until
// the boot flow frees them, the boot option lists with their nodes' copies and the unread
// BootOrder entries step 69 consumes; and, until the fast-boot decision frees them, the handle
// snapshots of steps 2 and 3; the USB controller area handed to the USB stack; the display
// drivers' Start wrappers, which stay in place.
std::vector<const void *> BootManagerKeptPoolBlocks(const EFI_SYSTEM_TABLE *st) {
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

std::vector<const void *> BootManagerLeftPoolBlocks(sim::Platform &platform, EFI_HANDLE driverImage,
                                                    const std::vector<const void *> *coreBlocksBefore) {
  std::vector<const void *> kept = BootManagerKeptPoolBlocks(platform.SystemTable());
  std::vector<const void *> blocks = platform.Memory().PoolBlocksOf(driverImage);
  if (coreBlocksBefore != nullptr) {
    // The core's own copies of the paths of images that are still loaded are not the driver's.
    std::vector<const void *> notTheDrivers = *coreBlocksBefore;
    EFI_BOOT_SERVICES *bs = platform.BootServices();
    for (const sim::ImageRecord &record : platform.Images().Records()) {
      if (record.handle == nullptr || !platform.Images().IsImage(record.handle)) continue;
      void *loaded = nullptr;
      void *path = nullptr;
      if (bs->HandleProtocol(record.handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &loaded) == EFI_SUCCESS)
        notTheDrivers.push_back(static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(loaded)->FilePath);
      if (bs->HandleProtocol(record.handle, &EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID, &path) == EFI_SUCCESS)
        notTheDrivers.push_back(path);
    }
    std::sort(notTheDrivers.begin(), notTheDrivers.end());
    for (const void *block : platform.Memory().PoolBlocksOf(platform.CoreImageHandle()))
      if (!std::binary_search(notTheDrivers.begin(), notTheDrivers.end(), block)) blocks.push_back(block);
  }
  std::sort(kept.begin(), kept.end());
  std::erase_if(blocks, [&](const void *block) { return std::binary_search(kept.begin(), kept.end(), block); });
  return blocks;
}
