// What the console and display hooks keep between steps.
#pragma once

#include "firmware_support/uefi/protocols/driver_binding.h"
#include "firmware_support/uefi/system_table.h"

// One wrapped display driver: pool (boot-services data), kept until the end of boot services
// because the wrapped Start stays in place.
struct GopStartHook {
  GopStartHook *Forward;
  GopStartHook *Back;
  EFI_DRIVER_BINDING_PROTOCOL *Binding;
  decltype(EFI_DRIVER_BINDING_PROTOCOL::Start) SavedStart;
};
static_assert(sizeof(GopStartHook) == 32);

struct DisplayHookState {
  // The boot service the text-input order filter replaced, and whether it is replaced now.
  decltype(EFI_BOOT_SERVICES::LocateHandleBuffer) SavedLocateHandleBuffer;
  BOOLEAN LocateHandleBufferHooked;
  // The wrapped display drivers in the order they were wrapped; empty while First is NULL.
  GopStartHook *FirstGopStartHook;
  GopStartHook *LastGopStartHook;
  BOOLEAN GopHooksInstalled;
  // The registration of the GOP platform protocol watch.
  void *GopPlatformRegistration;
  // The PCD protocol, located on first use.
  void *Pcd;
};

extern DisplayHookState gDisplayHooks;
