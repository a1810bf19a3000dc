/*
 * Connects the devices named by the console variables, installs the console-ready markers and
 * copies the device variables into the stored ones. Values are read into pool buffers that the
 * function asking for them frees. The stored variables are written as non-volatile, so the devices
 * found in this boot are what the next one reads.
 */
#include "boot_manager/core/consoles/console_variables.h"

#include "boot_manager/core/consoles/connect_device_path.h"
#include "boot_manager/core/device_paths/known_device_path.h"
#include "boot_manager/core/variables/read_variable.h"
#include "firmware_support/device_path_util.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/console_ready.h"

namespace {

inline constexpr UINT32 kNonVolatileAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Without the non-volatile bit the variable is gone after a reset, which suits a list of the
// devices present now.
inline constexpr UINT32 kVolatileAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Stored is the variable written, InUse the one it is copied from.
struct ConsolePair {
  const CHAR16 *Stored;
  const CHAR16 *InUse;
};
constexpr ConsolePair kConsolePairs[] = {{u"ConOut", u"ConOutDev"}, {u"ConIn", u"ConInDev"}};

// The value of Name, or NULL; *Size its bytes. The caller frees it.
void *ReadGlobal(const CHAR16 *Name, UINTN *Size, EFI_STATUS *Status) {
  void *buffer = NULL;
  *Size = 0;
  *Status = ReadVariableInto(Name, &EFI_GLOBAL_VARIABLE_GUID, NULL, Size, &buffer);
  if (EFI_ERROR(*Status)) {
    PoolFree(buffer);
    return NULL;
  }
  return buffer;
}

void WriteGlobal(const CHAR16 *Name, UINT32 Attributes, UINTN Size, void *Data) {
  gServices.RuntimeServices->SetVariable(Name, &EFI_GLOBAL_VARIABLE_GUID, Attributes, Size, Data);
}

}  // namespace

void ConnectConsoleVariable(const CHAR16 *Name) {
  UINTN size = 0;
  EFI_STATUS status = EFI_SUCCESS;
  void *value = ReadGlobal(Name, &size, &status);
  if (value == NULL) return;
  const auto *path = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(value);
  // The walk is bounded by what was read: an OS may have written any bytes here.
  if (IsDevicePathWellFormedWithin(path, size) && !EFI_ERROR(IsKnownDevicePath(path, size)))
    ConnectDevicePath(path);
  PoolFree(value);
}

void PublishReadyMarker(const CHAR16 *Name, const EFI_GUID *Marker) {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  if (Name != NULL) {
    UINTN size = 0;
    // With no buffer and a size of 0, an existing variable answers EFI_BUFFER_TOO_SMALL.
    // EFI_NOT_FOUND alone holds the marker back; other errors count as present.
    if (gServices.RuntimeServices->GetVariable(Name, &EFI_GLOBAL_VARIABLE_GUID, NULL, &size, NULL) ==
        EFI_NOT_FOUND)
      return;
  }
  void *iface = NULL;
  if (!EFI_ERROR(bs->LocateProtocol(Marker, NULL, &iface))) return;
  // InstallProtocolInterface takes the address of a handle, so it gets a local copy of the image
  // handle.
  EFI_HANDLE handle = gServices.ImageHandle;
  bs->InstallProtocolInterface(&handle, Marker, EFI_NATIVE_INTERFACE, NULL);
}

void SyncConsoleVariablesWithDevices() {
  // Passing no name skips the variable test, so both markers appear even if no console device was
  // recorded.
  PublishReadyMarker(NULL, &ConOutReadyGuid);
  PublishReadyMarker(NULL, &ConInReadyGuid);

  for (const ConsolePair &pair : kConsolePairs) {
    UINTN size = 0;
    EFI_STATUS status = EFI_SUCCESS;
    void *value = ReadGlobal(pair.InUse, &size, &status);
    // A device variable that cannot be read leaves its stored partner as it was.
    if (value == NULL) continue;
    WriteGlobal(pair.Stored, kNonVolatileAttributes, size, value);
    PoolFree(value);
  }

  UINTN size = 0;
  EFI_STATUS status = EFI_SUCCESS;
  void *errors = ReadGlobal(u"ErrOutDev", &size, &status);
  // Just a missing variable is created from "ConOutDev". After any other read error errors is NULL
  // and "ErrOut" stays untouched.
  if (status == EFI_NOT_FOUND) {
    errors = ReadGlobal(u"ConOutDev", &size, &status);
    if (errors == NULL) return;
    WriteGlobal(u"ErrOutDev", kVolatileAttributes, size, errors);
  }
  if (errors == NULL) return;
  WriteGlobal(u"ErrOut", kNonVolatileAttributes, size, errors);
  PoolFree(errors);
}
