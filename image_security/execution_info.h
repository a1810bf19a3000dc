// The UEFI image execution information table: one entry per image that was refused (or, in
// audit mode, per finding), and the one-entry signature lists that go into entries.
#pragma once

#include "firmware_support/uefi/device_path.h"
#include "image_security/signature_list.h"

// EFI_IMAGE_EXECUTION_ACTION values.
inline constexpr UINT32 EFI_IMAGE_EXECUTION_AUTH_UNTESTED = 0;
inline constexpr UINT32 EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED = 1;
inline constexpr UINT32 EFI_IMAGE_EXECUTION_AUTH_SIG_PASSED = 2;
inline constexpr UINT32 EFI_IMAGE_EXECUTION_AUTH_SIG_NOT_FOUND = 3;
inline constexpr UINT32 EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND = 4;
inline constexpr UINT32 EFI_IMAGE_EXECUTION_POLICY_FAILED = 5;
inline constexpr UINT32 EFI_IMAGE_EXECUTION_INITIALIZED = 8;

// Layout: UINTN NumberOfImages, then the entries back to back (no alignment gaps).
inline constexpr UINTN kExecutionTableHeaderSize = sizeof(UINTN);
// Each entry: UINT32 Action, UINT32 InfoSize, name, device path, signature list.
inline constexpr UINTN kExecutionEntryHeaderSize = 8;

// The one-entry list: its header, an all-zero owner, then the data.
inline constexpr UINTN kOneEntryListOverhead = sizeof(EFI_SIGNATURE_LIST) + kSignatureOwnerSize;

// Appends an entry (a NULL name is one 0 character) unless an entry with the same name and the
// same signature list is already there; replaces the installed table with the larger copy.
// Nothing happens for a NULL DevicePath or when memory runs out.
void AddImageExecutionInfo(UINT32 Action, const CHAR16 *Name, const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                           const EFI_SIGNATURE_LIST *Signature, UINTN SignatureSize);

// A zeroed boot-services pool list of Type holding Data; the caller frees it.
EFI_STATUS MakeSignatureList(const UINT8 *Data, UINTN DataSize, const EFI_GUID *Type,
                             EFI_SIGNATURE_LIST **List, UINTN *ListSize);

// List: one byte N, then N packed records { UINT32 Length; UINT64 Address; } naming DER
// certificates. Each certificate is recorded as a one-entry X.509 list with Action.
void RecordCertificateList(const UINT8 *List, UINTN ListSize, UINT32 Action, const CHAR16 *Name,
                           const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
