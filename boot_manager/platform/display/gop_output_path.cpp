/*
 * Reads, checks and deletes the stored graphics output path, and compares it with the paths of the
 * live graphics outputs. Validation reads the path, connects it, and then keeps the variable only
 * if some output has exactly that path. A successful read hands a pool buffer to the caller, while
 * a failed one leaves the caller with NULL and nothing to free.
 */
#include "boot_manager/platform/display/gop_output_path.h"

#include "boot_manager/core/consoles/connect_device_path.h"
#include "boot_manager/core/variables/read_variable.h"
#include "boot_manager/platform/display/display_guids.h"
#include "firmware_support/device_path_util.h"
#include "firmware_support/memory.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/graphics_output.h"

EFI_STATUS ReadGopOutputDp(EFI_DEVICE_PATH_PROTOCOL **Path, UINTN *Size) {
  *Path = NULL;
  *Size = 0;
  void *value = NULL;
  UINTN size = 0;
  EFI_STATUS status = ReadVariableInto(u"OrvGopOutputDp", &GopOutputDpGuid, NULL, &size, &value);
  if (EFI_ERROR(status)) {
    PoolFree(value);
    return status;
  }
  auto *path = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(value);
  // The bounded check comes first because measuring the path follows node lengths and could run
  // past a damaged value. The size comparison then rejects extra bytes after the end node.
  if (!IsDevicePathWellFormedWithin(path, size) || GetDevicePathSize(path) != size) {
    PoolFree(value);
    return EFI_COMPROMISED_DATA;
  }
  *Path = path;
  *Size = size;
  return EFI_SUCCESS;
}

void DeleteGopOutputDp() {
  // A SetVariable call with zero attributes and zero size deletes the variable.
  gServices.RuntimeServices->SetVariable(u"OrvGopOutputDp", &GopOutputDpGuid, 0, 0, NULL);
}

BOOLEAN GraphicsOutputHasPath(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size) {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  UINTN count = 0;
  EFI_HANDLE *outputs = NULL;
  if (EFI_ERROR(
          bs->LocateHandleBuffer(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, NULL, &count, &outputs)))
    return FALSE;
  BOOLEAN found = FALSE;
  for (UINTN i = 0; i < count && !found; ++i) {
    void *iface = NULL;
    if (EFI_ERROR(bs->HandleProtocol(outputs[i], &EFI_DEVICE_PATH_PROTOCOL_GUID, &iface))) continue;
    const auto *path = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(iface);
    // Sizes are compared first, so the byte comparison stays inside both paths and a mere prefix
    // does not match.
    found = GetDevicePathSize(path) == Size && CompareBytes(path, Path, Size) == 0;
  }
  PoolFree(outputs);
  return found;
}

void ValidateStoredGopOutput() {
  EFI_DEVICE_PATH_PROTOCOL *path = NULL;
  UINTN size = 0;
  const EFI_STATUS status = ReadGopOutputDp(&path, &size);
  // The read has already freed the damaged value, so there is nothing to release here.
  if (status == EFI_COMPROMISED_DATA) {
    DeleteGopOutputDp();
    return;
  }
  // Other failures do not show that the value is bad, so the variable is left alone.
  if (EFI_ERROR(status)) return;
  // The output handle may exist only once its drivers are connected. Checking before this could
  // delete a usable path.
  ConnectDevicePath(path);
  if (!GraphicsOutputHasPath(path, size)) DeleteGopOutputDp();
  PoolFree(path);
}
