// Every structure of module state the boot manager keeps, and the one place that resets them all.
//
// Owners, and who frees what:
// - gBootManager (core/entry/boot_manager_state.h): values of the boot phase; AllHandlesAtEntry's
//   buffer belongs to it for the whole boot.
// - gBmLibrary (core/entry/library_constructors.h): cached protocols and the platform-information
//   copy (pool, kept for the life of the driver).
// - gImageLoadPolicy (core/image_load_policy/image_load_policy.h): the device policy list, which
//   owns its entries and their path copies.
// - gBootPerfStamp (core/entry/boot_performance_stamp.h): the cached vendor performance record.
// - gHandoff (core/handoff/handoff_state.h): the cached status code protocol and FvHandles, whose
//   buffer is kept for the rest of the boot.
// - gConsoles (core/consoles/console_state.h): the ISA/LPC bridge last connected; its path is the
//   bridge's own protocol instance, never freed here.
// - gMemoryTypeUpdate (core/memory_and_capsules/memory_type_update.h): whether the memory type
//   information update ran, its two events until each has run, the cached PCD protocol.
// - gSecureBootState (core/memory_and_capsules/secure_boot_state.h): the "SecureBoot" byte once
//   read.
// - gCapsuleProcessing (core/memory_and_capsules/capsules.h): whether capsule processing ended.
//   The capsule tables it installs are runtime pool owned by the configuration table.
// - gLoadOptions (core/load_options/load_option_state.h): the boot option list, which owns its
//   nodes and their description, path-list and optional-data copies from step 46 until the
//   boot flow frees it node by node (FreeBootOptionList); the set-aside list, owned the same way
//   by the option-order policies that fill and empty it; the unread BootOrder entries (one pool
//   array), freed by step 69.
// - gConnectPolicies (platform/connect_policies/handle_snapshots.h): the handle snapshots of
//   steps 2 and 3, held until the fast-boot decision of step 20 ends (the fast path takes the
//   early one over and frees it), then freed.
// - gUsbPrep (platform/usb/usb_prep_state.h): the controllers step 11 prepared; its controller
//   area and page blocks are handed to the USB stack and kept for the boot.
// - gBootDevices (core/boot_devices/boot_device_state.h): the boot device list of steps 49-56,
//   which owns its nodes and is empty once step 56 has run, the cached HII string protocol and
//   the driver's HII handle (the package stays in the database for the rest of the boot).
// - gSetupItemSync (platform/option_order/setup_item_sync.h): the notification on the setup-item
//   provider, kept for the rest of boot services.
// - gNewOptionPaths (platform/option_order/new_option_paths.h): the pool array of the options
//   created this boot (pointers into the option list's nodes, not owned), filled by the OS-loader
//   policies and freed when the new options are placed (step 65).
// - gBootRecords (platform/boot_records/boot_records_state.h): the located fast-boot policy (the
//   provider's record, never freed here), the "Setup" copy, the decision's outcome and what
//   step 47 noted about BootNext for step 67. The ready-to-boot recorder's event closes itself.
// - gFastPath (platform/fast_path/fast_path_state.h): whether the fast path started the recorded
//   image.
// - gDisplayHooks (platform/display/display_state.h): the boot service the text-input order
//   filter replaced while it is replaced; the GOP start hooks (pool), kept until the end of boot
//   services because the wrapped Start stays in place; the cached PCD protocol.
// - gBiosGuard (bios_guard/bios_guard_buffer.h): the runtime-pool update buffer, kept for the
//   firmware-management hook after boot services.
#pragma once

// Back to the state of a freshly loaded driver. Called once, first thing at the driver's entry;
// memory of an earlier run is not freed (a driver image is loaded once per boot).
void ResetModuleState();
