// Misbehaves as its load options ask: wild pointers, undefined instructions, a division by zero,
// a write to read-only data, Exit from a nested call, a reset, a halt, an unknown MSR, an MMIO
// access by an instruction the simulator does not decode, and callbacks (a notification
// function, driver-binding members) that fault or reset when the core calls them. The host tests check that
// each ends the image with a report naming it, or goes where the service sends it.
#include "firmware_support/cpu_access.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/driver_binding.h"
#include "firmware_support/uefi/protocols/loaded_image.h"
#include "tests/efi_apps/test_app_interface.h"

namespace {

const volatile UINT32 kReadOnly = 0x1234;
volatile UINT32 gDivisor = 0;

__attribute__((noinline)) void ExitFromDeep(EFI_HANDLE image) {
  gServices.BootServices->Exit(image, EFI_ABORTED, 0, nullptr);
}

UINT32 gCallbackMode = kFaultNone;

void Misbehave() {
  if (gCallbackMode == kResetInCallbacks)
    gServices.RuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  *reinterpret_cast<volatile UINT32 *>(static_cast<UINTN>(0x10)) = 2;
}

void EFIAPI MisbehavingNotify(EFI_EVENT, void *) {
  Misbehave();
}
EFI_STATUS EFIAPI MisbehavingSupported(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE,
                                       EFI_DEVICE_PATH_PROTOCOL *) {
  Misbehave();
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI MisbehavingStart(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *) {
  Misbehave();
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI MisbehavingStop(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, UINTN, EFI_HANDLE *) {
  Misbehave();
  return EFI_SUCCESS;
}

// Hands a misbehaving event and driver binding to the host, then takes both back.
EFI_STATUS RunCallbacks(EFI_HANDLE image, UINT32 mode) {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  gCallbackMode = mode;
  FaultAppHostProtocol *host = nullptr;
  EFI_STATUS status =
      bs->LocateProtocol(&kFaultAppHostProtocolGuid, nullptr, reinterpret_cast<void **>(&host));
  if (EFI_ERROR(status)) return status;
  EFI_EVENT event = nullptr;
  status = bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, MisbehavingNotify, nullptr, &event);
  if (EFI_ERROR(status)) return status;
  EFI_DRIVER_BINDING_PROTOCOL binding = {
      MisbehavingSupported, MisbehavingStart, MisbehavingStop, 0x10, image, nullptr};
  EFI_HANDLE bindingHandle = nullptr;
  status = bs->InstallProtocolInterface(&bindingHandle, &EFI_DRIVER_BINDING_PROTOCOL_GUID,
                                        EFI_NATIVE_INTERFACE, &binding);
  if (!EFI_ERROR(status)) {
    binding.DriverBindingHandle = bindingHandle;
    status = host->Call(host, event, bindingHandle);
    bs->UninstallProtocolInterface(bindingHandle, &EFI_DRIVER_BINDING_PROTOCOL_GUID, &binding);
  }
  bs->CloseEvent(event);
  return status;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI FaultAppEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitializeFirmwareServices(ImageHandle, SystemTable);
  EFI_LOADED_IMAGE_PROTOCOL *loaded = nullptr;
  if (EFI_ERROR(gServices.BootServices->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                                       reinterpret_cast<void **>(&loaded))))
    return EFI_DEVICE_ERROR;
  UINT32 mode = kFaultNone;
  if (loaded->LoadOptionsSize >= sizeof mode) mode = *static_cast<const UINT32 *>(loaded->LoadOptions);
  switch (mode) {
    case kFaultWildWrite:
      *reinterpret_cast<volatile UINT32 *>(static_cast<UINTN>(0x10)) = 1;
      break;
    case kFaultWildRead:
      return *reinterpret_cast<volatile UINT64 *>(static_cast<UINTN>(0xDEAD000000000000ULL));
    case kFaultUndefined:
      __asm__ __volatile__("ud2");
      break;
    case kFaultBreakpoint:
      __asm__ __volatile__("int3");
      break;
    case kFaultDivide:
      return 100 / gDivisor;
    case kFaultReadOnlyWrite:
      *const_cast<volatile UINT32 *>(&kReadOnly) = 0;
      break;
    case kFaultExit:
      ExitFromDeep(ImageHandle);
      return EFI_DEVICE_ERROR;  // Exit does not return
    case kFaultReset:
      gServices.RuntimeServices->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
      return EFI_DEVICE_ERROR;
    case kFaultHalt:
      CpuHaltForever();
    case kFaultUnknownMsr:
      return ReadMsr(0xDEAD);
    case kFaultUndecodedMmio:
      __asm__ __volatile__("lock orl $1, (%0)" : : "r"(static_cast<UINTN>(0xFE100000)) : "memory");
      break;
    case kFaultInCallbacks:
    case kResetInCallbacks:
      return RunCallbacks(ImageHandle, mode);
    default:
      break;
  }
  return EFI_SUCCESS;
}
