// A host module loaded by the simulator's host image format: its entry installs a marker
// protocol on a new handle, as a driver entry would.
#include "firmware_support/uefi/system_table.h"

namespace {

constexpr EFI_GUID kMarkerProtocol =
    FW_GUID(0x5E1F7E57, 0x0D0C, 0x4A11, 0x9B, 0x2E, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66);
UINT32 gMarker = 0x600DF00D;

}  // namespace

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI
TestDriverEntry(EFI_HANDLE image, EFI_SYSTEM_TABLE *systemTable) {
  EFI_HANDLE handle = nullptr;
  return systemTable->BootServices->InstallProtocolInterface(&handle, &kMarkerProtocol, EFI_NATIVE_INTERFACE,
                                                             &gMarker);
}
