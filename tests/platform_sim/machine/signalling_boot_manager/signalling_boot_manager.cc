// A stand-in for the boot manager as a host module (its file is BootManagerDxe.so, its entry the
// boot manager's): its BDS Entry gives the hand-off signals the scenario's "BdsGives" variable
// asks for (bit 0: variables ready, bit 1: end of DXE), as boot manager steps would, so a test
// can see that the machine does not give them a second time.
#include "firmware_support/uefi/protocols/bds_arch.h"
#include "firmware_support/uefi/protocols/dxe_signals.h"

namespace {

constexpr EFI_GUID kFixtureVendor =
    FW_GUID(0x0B5D1E7A, 0x3C42, 0x4E9B, 0x8F, 0x61, 0x2A, 0x7C, 0x90, 0xD4, 0x13, 0x58);
constexpr UINT8 kGivesVariablesReady = 1, kGivesEndOfDxe = 2;

EFI_SYSTEM_TABLE *gSystemTable = nullptr;

void EFIAPI IgnoreNotify(EFI_EVENT, void *) {}

void EFIAPI BdsEntry(EFI_BDS_ARCH_PROTOCOL *) {
  EFI_BOOT_SERVICES *bs = gSystemTable->BootServices;
  UINT8 gives = 0;
  UINTN size = sizeof gives;
  CHAR16 name[] = u"BdsGives";
  if (gSystemTable->RuntimeServices->GetVariable(name, &kFixtureVendor, nullptr, &size, &gives) !=
      EFI_SUCCESS)
    return;
  if (gives & kGivesVariablesReady) {
    EFI_HANDLE handle = nullptr;
    if (bs->InstallProtocolInterface(&handle, &VariablesReadySignalProtocolGuid, EFI_NATIVE_INTERFACE,
                                     nullptr) == EFI_SUCCESS)
      bs->UninstallProtocolInterface(handle, &VariablesReadySignalProtocolGuid, nullptr);
  }
  if (gives & kGivesEndOfDxe) {
    EFI_EVENT event = nullptr;
    if (bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreNotify, nullptr,
                          &EFI_END_OF_DXE_EVENT_GROUP_GUID, &event) == EFI_SUCCESS) {
      bs->SignalEvent(event);
      bs->CloseEvent(event);
    }
  }
}

EFI_BDS_ARCH_PROTOCOL gBds = {BdsEntry};

}  // namespace

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI
BootManagerEntryPoint(EFI_HANDLE, EFI_SYSTEM_TABLE *systemTable) {
  gSystemTable = systemTable;
  EFI_HANDLE handle = nullptr;
  return systemTable->BootServices->InstallProtocolInterface(&handle, &EFI_BDS_ARCH_PROTOCOL_GUID,
                                                             EFI_NATIVE_INTERFACE, &gBds);
}
