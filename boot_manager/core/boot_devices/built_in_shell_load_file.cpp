#include "boot_manager/core/boot_devices/built_in_shell_load_file.h"

#include "boot_manager/core/boot_devices/boot_device_state.h"
#include "boot_manager/core/boot_devices/built_in_shell_path.h"
#include "boot_manager/core/handoff/handoff_state.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/firmware_volume.h"

namespace {

EFI_LOAD_FILE_PROTOCOL gShellLoadFile = {BuiltInShellLoadFile};

}  // namespace

EFI_STATUS EFIAPI BuiltInShellLoadFile(EFI_LOAD_FILE_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                       BOOLEAN BootPolicy, UINTN *BufferSize, void *Buffer) {
  if (BufferSize == NULL || (*BufferSize != 0 && Buffer == NULL)) return EFI_INVALID_PARAMETER;
  EFI_GUID name = ShellFileGuid;
  if (FilePath != NULL && !IsDevicePathEnd(FilePath)) {
    if (FilePath->Type != MEDIA_DEVICE_PATH || FilePath->SubType != MEDIA_PIWG_FW_FILE_DP ||
        DevicePathNodeLength(FilePath) < sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH))
      return EFI_INVALID_PARAMETER;
    name = reinterpret_cast<const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *>(FilePath)->FvFileName;
  }
  // A caller without a buffer asks for the size: the volume gets a dummy so that it reports the
  // size instead of allocating a buffer of its own.
  UINT8 dummy = 0;
  EFI_STATUS last = EFI_NOT_FOUND;
  for (UINTN i = 0; i < gHandoff.FvHandles.Count; ++i) {
    EFI_FIRMWARE_VOLUME2_PROTOCOL *fv = NULL;
    if (EFI_ERROR(gServices.BootServices->HandleProtocol(gHandoff.FvHandles.Handles[i],
                                                         &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID,
                                                         reinterpret_cast<void **>(&fv))) ||
        fv == NULL)
      continue;
    void *target = Buffer != NULL ? Buffer : &dummy;
    UINT32 authentication = 0;
    last = fv->ReadSection(fv, &name, EFI_SECTION_PE32, 0, &target, BufferSize, &authentication);
    if (!EFI_ERROR(last)) return last == EFI_WARN_BUFFER_TOO_SMALL ? EFI_BUFFER_TOO_SMALL : last;
  }
  return last;
}

EFI_STATUS InstallBuiltInShellLoadFile() {
  if (gBootDevices.ShellLoadFileHandle != NULL) return EFI_SUCCESS;
  // Without the shell in a volume the handle would still be a boot device, and step 56 would make
  // an option for a shell that cannot load.
  UINTN size = 0;
  const EFI_STATUS present = BuiltInShellLoadFile(&gShellLoadFile, NULL, TRUE, &size, NULL);
  if (present != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(present) ? present : EFI_NOT_FOUND;
  return gServices.BootServices->InstallMultipleProtocolInterfaces(
      &gBootDevices.ShellLoadFileHandle, &EFI_LOAD_FILE_PROTOCOL_GUID, &gShellLoadFile,
      &EFI_DEVICE_PATH_PROTOCOL_GUID, const_cast<BuiltInShellDevicePath *>(&kBuiltInShellPath), NULL);
}
