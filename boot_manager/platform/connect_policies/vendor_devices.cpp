/*
 * Finds the handles carrying the vendor device protocol, sets a flag byte in the first node of
 * each matching device path, and connects those handles recursively. The flag is written straight
 * into the installed path, before the connect, so drivers started by the connect can already see
 * it.
 */
#include "boot_manager/platform/connect_policies/vendor_devices.h"

#include "firmware_support/memory.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/vendor_device.h"

namespace {

inline constexpr UINTN kVendorNodeGuidOffset = sizeof(EFI_DEVICE_PATH_PROTOCOL);
// A 4-byte node header plus a 16-byte GUID makes 20 bytes the shortest node whose GUID may be
// compared.
inline constexpr UINTN kVendorNodeMinLength = kVendorNodeGuidOffset + sizeof(EFI_GUID);

}  // namespace

BOOLEAN MarkVendorDeviceNode(EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == NULL || Path->Type != HARDWARE_DEVICE_PATH || Path->SubType != HW_VENDOR_DP) return FALSE;
  const UINTN length = ReadUnaligned16(Path->Length);
  if (length < kVendorNodeMinLength) return FALSE;
  UINT8 *node = reinterpret_cast<UINT8 *>(Path);
  if (CompareBytes(node + kVendorNodeGuidOffset, &VendorDeviceNodeGuid, sizeof(EFI_GUID)) != 0) return FALSE;
  // The offset is an index, so the length must exceed it. A shorter node still returns TRUE and
  // its handle is still connected.
  if (length > kVendorDeviceConnectFlagOffset) node[kVendorDeviceConnectFlagOffset] = 1;
  return TRUE;
}

void ConnectVendorDevices() {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  UINTN count = 0;
  EFI_HANDLE *handles = NULL;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &VendorDeviceProtocolGuid, NULL, &count, &handles)))
    return;
  for (UINTN i = 0; i < count; ++i) {
    void *path = NULL;
    if (EFI_ERROR(bs->HandleProtocol(handles[i], &EFI_DEVICE_PATH_PROTOCOL_GUID, &path))) continue;
    if (!MarkVendorDeviceNode(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(path))) continue;
    bs->ConnectController(handles[i], NULL, NULL, TRUE);
  }
  if (handles != NULL) PoolFree(handles);
}
