// The ordered table of authentication handlers behind the Security and Security2 protocols.
#pragma once

#include "firmware_support/uefi/device_path.h"

inline constexpr UINT32 AUTH_OP_VERIFY = 0x00000001;
inline constexpr UINT32 AUTH_OP_DEFER = 0x00000002;
inline constexpr UINT32 AUTH_OP_MEASURE = 0x00000004;
inline constexpr UINT32 AUTH_OP_CONNECT_POLICY = 0x00000008;
inline constexpr UINT32 AUTH_OP_STATE = 0x00000010;
inline constexpr UINT32 AUTH_OP_NEEDS_IMAGE = 0x80000000;

// Handlers of these operations run for an image (a file buffer) ...
inline constexpr UINT32 AUTH_OP_IMAGE_GROUP = AUTH_OP_VERIFY | AUTH_OP_DEFER | AUTH_OP_MEASURE;
// ... and these for a request without one (a controller connection, an authentication state).
inline constexpr UINT32 AUTH_OP_NO_IMAGE_GROUP = AUTH_OP_CONNECT_POLICY | AUTH_OP_STATE;

inline constexpr UINTN kAuthHandlerTableGrowth = 16;

using AuthHandler = EFI_STATUS (*)(UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL *File,
                                   void *FileBuffer, UINTN FileSize, BOOLEAN BootPolicy);

struct AuthHandlerEntry {
  UINT32 Operations;
  AuthHandler Handler;
};

// Entries with AUTH_OP_MEASURE come after all others; each group keeps registration order.
struct AuthHandlerTable {
  AuthHandlerEntry *Entries;
  UINTN Count;
  UINTN Capacity;
  UINTN MeasureCount;
};

extern AuthHandlerTable gAuthHandlers;

// Empties the table (its array is dropped, not freed: tests start over on a fresh pool).
void ResetAuthHandlerTable();

// EFI_SUCCESS; EFI_OUT_OF_RESOURCES when the table is full and cannot grow (the handler is not
// added and the table is unchanged).
EFI_STATUS AddAuthHandler(AuthHandler Handler, UINT32 Operations);

// Runs, in table order, each handler eligible for the request (image group with a file
// buffer, no-image group without) whose operations meet OperationMask; the first error ends
// the walk and is returned. EFI_INVALID_PARAMETER when File and FileBuffer are both NULL.
EFI_STATUS RunAuthHandlers(UINT32 OperationMask, UINT32 AuthenticationStatus,
                           const EFI_DEVICE_PATH_PROTOCOL *File, void *FileBuffer, UINTN FileSize,
                           BOOLEAN BootPolicy);
