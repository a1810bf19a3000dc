// Misbehaves as its load options ask: wild pointers, undefined instructions, a division by zero,
// a write to read-only data, Exit from a nested call, a reset, a halt, an unknown MSR and an MMIO
// access by an instruction the simulator does not decode. The host tests check that each ends
// the image with a report naming it, or goes where the service sends it.
#include "firmware_support/cpu_access.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/loaded_image.h"
#include "tests/efi_apps/test_app_interface.h"

namespace {

const volatile UINT32 kReadOnly = 0x1234;
volatile UINT32 gDivisor = 0;

__attribute__((noinline)) void ExitFromDeep(EFI_HANDLE image) {
  gServices.BootServices->Exit(image, EFI_ABORTED, 0, nullptr);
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
    default:
      break;
  }
  return EFI_SUCCESS;
}
