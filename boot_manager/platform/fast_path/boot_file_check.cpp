/*
 * Confirms that the recorded UEFI boot can still go ahead, then gives the user a last chance to
 * interrupt it. CheckBootFileReady takes the path from RecordedBootPath, prepares the shell or
 * opens the file, and only then runs the BootFileChecks table, so a file that fails to open is
 * reported without the wait. PollFastBootInterrupt needs gFastPath.FastBootService and the policy
 * in gBootRecords to be set beforehand.
 */
#include "boot_manager/platform/fast_path/boot_file_check.h"

#include "boot_manager/core/boot_devices/built_in_shell_load_file.h"
#include "boot_manager/core/boot_devices/built_in_shell_path.h"
#include "boot_manager/core/consoles/connect_device_path.h"
#include "boot_manager/platform/boot_records/boot_records_state.h"
#include "boot_manager/platform/fast_path/fast_path_state.h"
#include "boot_manager/platform/fast_path/open_boot_file.h"
#include "boot_manager/platform/fast_path/recorded_boot.h"
#include "firmware_support/device_path_util.h"
#include "firmware_support/memory.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/block_io.h"

namespace {

using BootFileCheck = BOOLEAN (*)();
// The loop in CheckBootFileReady stops at the NULL, so a new entry goes before it; an entry that
// returns TRUE ends the check with EFI_NOT_FOUND.
const BootFileCheck BootFileChecks[] = {PollFastBootInterrupt, NULL};

// Storage connected these already (ConnectBootStorage); connecting them again costs a bus scan.
BOOLEAN HoldsSataOrAtapiNode(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  for (const EFI_DEVICE_PATH_PROTOCOL *node = Path; !IsDevicePathEnd(node); node = NextDevicePathNode(node))
    if (node->Type == MESSAGING_DEVICE_PATH &&
        (node->SubType == MSG_SATA_DP || node->SubType == MSG_ATAPI_DP))
      return TRUE;
  return FALSE;
}

}  // namespace

BOOLEAN IsShellPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  // The length is tested before the GUID is read: a vendor node needs 4 + 16 = 20 bytes to hold
  // one.
  if (Path == NULL || Path->Type != MEDIA_DEVICE_PATH || Path->SubType != MEDIA_VENDOR_DP ||
      DevicePathNodeLength(Path) < sizeof(VENDOR_DEVICE_PATH))
    return FALSE;
  const auto *vendor = reinterpret_cast<const VENDOR_DEVICE_PATH *>(Path);
  return CompareBytes(&vendor->Guid, &BuiltInShellPathGuid, sizeof(EFI_GUID)) == 0;
}

BOOLEAN PollFastBootInterrupt() {
  FastBootServiceProtocol *service = gFastPath.FastBootService;
  UINT32 left = gBootRecords.Policy->InterruptPollTimeout;
  UINT64 out1 = 0, out2 = 0;
  while (EFI_ERROR(service->CheckInterrupt(&out1, &out2))) {
    gServices.BootServices->Stall(kInterruptPollStallMicroseconds);
    // Clamped so that the unsigned count cannot wrap. From 120 the count goes 70, 20, 0, which
    // makes three queries and three stalls; a timeout of 0 still asks once and stalls once.
    left = left < kInterruptPollStepMilliseconds ? 0 : left - kInterruptPollStepMilliseconds;
    if (left == 0) return FALSE;
  }
  return TRUE;
}

EFI_STATUS CheckBootFileReady() {
  if (gBootRecords.Policy->BootIsUefi != kFastBootRecordIsUefi) return EFI_SUCCESS;
  const EFI_DEVICE_PATH_PROTOCOL *path = RecordedBootPath();
  if (path == NULL) return EFI_NOT_FOUND;
  if (IsShellPath(path)) {
    InstallBuiltInShellLoadFile();
  } else {
    if (!HoldsSataOrAtapiNode(path)) ConnectDevicePath(path);
    // LocateDevicePath advances this pointer, while path stays at the start because OpenBootFile
    // is given the whole path.
    auto *remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(path);
    EFI_HANDLE device = NULL;
    EFI_STATUS status =
        gServices.BootServices->LocateDevicePath(&EFI_BLOCK_IO_PROTOCOL_GUID, &remaining, &device);
    if (EFI_ERROR(status)) return status;
    status = OpenBootFile(device, path);
    if (EFI_ERROR(status)) return status;
  }
  for (const BootFileCheck *check = BootFileChecks; *check != NULL; ++check)
    if ((*check)()) return EFI_NOT_FOUND;
  return EFI_SUCCESS;
}
