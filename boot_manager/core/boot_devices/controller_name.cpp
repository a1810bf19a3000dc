/*
 * Finds a controller's name by asking the drivers that have its protocols open. AskDriver puts the
 * question to one driver, AskOpeners picks the drivers from the open records of one handle, and
 * ControllerNameOf decides which handles to try: first the controller itself, then the handles at
 * ever shorter prefixes of its device path. The open lists and path copies made on the way are
 * freed here, while the name found is only borrowed from its driver.
 */
#include "boot_manager/core/boot_devices/controller_name.h"

#include "boot_manager/core/boot_devices/device_path_walk.h"
#include "firmware_support/memory.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/component_name.h"
#include "firmware_support/uefi/protocols/disk_io.h"

namespace {

BOOLEAN SameGuid(const EFI_GUID *A, const EFI_GUID *B) {
  return CompareBytes(A, B, sizeof(EFI_GUID)) == 0;
}

// The agent's own answer: Component Name 2 in "en-US" then "en", else Component Name in "eng".
BOOLEAN AskDriver(EFI_HANDLE Agent, EFI_HANDLE Controller, EFI_HANDLE Child, CHAR16 **Name) {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  EFI_COMPONENT_NAME2_PROTOCOL *name2 = NULL;
  if (!EFI_ERROR(
          bs->HandleProtocol(Agent, &EFI_COMPONENT_NAME2_PROTOCOL_GUID, reinterpret_cast<void **>(&name2))) &&
      name2 != NULL) {
    // A driver may offer the protocol yet lack the language or not manage this controller, so an
    // error only moves on to the next attempt.
    if (!EFI_ERROR(name2->GetControllerName(name2, Controller, Child, "en-US", Name))) return TRUE;
    if (!EFI_ERROR(name2->GetControllerName(name2, Controller, Child, "en", Name))) return TRUE;
  }
  EFI_COMPONENT_NAME_PROTOCOL *name1 = NULL;
  if (!EFI_ERROR(
          bs->HandleProtocol(Agent, &EFI_COMPONENT_NAME_PROTOCOL_GUID, reinterpret_cast<void **>(&name1))) &&
      name1 != NULL) {
    if (!EFI_ERROR(name1->GetControllerName(name1, Controller, Child, "eng", Name))) return TRUE;
  }
  return FALSE;
}

enum class OpenKind { ByDriver, ByChildController };

// Walks the opens of Handle's protocols. ByDriver: every driver's open, asking for Handle's own
// name. ByChildController: the opens for Child, asking for Child's name; *Opened tells whether
// any such open was seen.
BOOLEAN AskOpeners(EFI_HANDLE Handle, OpenKind Kind, EFI_HANDLE Child, CHAR16 **Name, BOOLEAN *Opened) {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  EFI_GUID **protocols = NULL;
  UINTN protocolCount = 0;
  if (EFI_ERROR(bs->ProtocolsPerHandle(Handle, &protocols, &protocolCount))) return FALSE;
  BOOLEAN named = FALSE;
  // Ends at the first name given; the inner loop stops on the same flag, so both buffers are still
  // freed.
  for (UINTN p = 0; p < protocolCount && !named; ++p) {
    if (SameGuid(protocols[p], &EFI_DISK_IO_PROTOCOL_GUID)) continue;
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *opens = NULL;
    UINTN openCount = 0;
    if (EFI_ERROR(bs->OpenProtocolInformation(Handle, protocols[p], &opens, &openCount))) continue;
    for (UINTN o = 0; o < openCount && !named; ++o) {
      if (Kind == OpenKind::ByDriver) {
        if ((opens[o].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) == 0) continue;
        named = AskDriver(opens[o].AgentHandle, Handle, NULL, Name);
      } else {
        if ((opens[o].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) == 0) continue;
        // The parent may have other children open, and their drivers say nothing about this one.
        if (opens[o].ControllerHandle != Child) continue;
        *Opened = TRUE;
        named = AskDriver(opens[o].AgentHandle, Handle, Child, Name);
      }
    }
    // OpenProtocolInformation allocates the list for its caller, once per protocol.
    PoolFree(opens);
  }
  PoolFree(protocols);
  return named;
}

}  // namespace

BOOLEAN ControllerNameOf(EFI_HANDLE Controller, CHAR16 **Name) {
  if (Controller == NULL || Name == NULL) return FALSE;
  *Name = NULL;
  BOOLEAN opened = FALSE;
  if (AskOpeners(Controller, OpenKind::ByDriver, NULL, Name, &opened)) return TRUE;

  UINTN size = 0;
  const EFI_DEVICE_PATH_PROTOCOL *path = DevicePathOfHandle(Controller, &size);
  if (path == NULL) return FALSE;
  // Each round drops the last node of the remaining prefix; a prefix without nodes is the root,
  // where the walk stops.
  UINTN cut = LastNodeOffsetBefore(path, size, size - sizeof(EFI_DEVICE_PATH_PROTOCOL));
  // The offset cut is where the dropped node starts. With nodes of 12, 6 and 6 bytes before the
  // end node, the prefixes tried are 18 and then 12 bytes long; the next cut is 0 and ends the
  // loop.
  while (cut > 0) {
    EFI_DEVICE_PATH_PROTOCOL *prefix = CopyPathPrefix(path, cut);
    if (prefix == NULL) return FALSE;
    EFI_HANDLE parent = HandleAtExactPath(&EFI_DEVICE_PATH_PROTOCOL_GUID, prefix);
    PoolFree(prefix);
    // A prefix that no handle carries exactly is skipped, and the walk goes on upwards.
    if (parent != NULL && parent != Controller) {
      opened = FALSE;
      const BOOLEAN named = AskOpeners(parent, OpenKind::ByChildController, Controller, Name, &opened);
      // A parent that has the controller open as a child settles the matter even when its drivers
      // give no name; handles further up are not asked.
      if (opened) return named;
    }
    cut = LastNodeOffsetBefore(path, size, cut);
  }
  return FALSE;
}
