/*
 * Passes an image to the SMM validation handler through one shared communication buffer.
 * ValidateInSmm fills the piece area and the argument fields, then SmmValidateCall adds the
 * header, function number and preset status, makes the call and reads the status back. The
 * arguments must therefore be in the buffer before each call, and every call reuses the same
 * bytes.
 */
#include "boot_manager/bios_guard/fmp_hook/smm_validation.h"

#include "boot_manager/bios_guard/bios_guard_buffer.h"
#include "firmware_support/memory.h"
#include "firmware_support/services.h"

// A full piece ends exactly at the end of the buffer: 72 + 0x10000 bytes.
static_assert(kSmmValidatePieceAreaOffset + kSmmValidatePieceSize == kBiosGuardUpdateBufferSize);
static_assert(kSmmValidateFunctionOffset == offsetof(EFI_SMM_COMMUNICATE_HEADER, Data));

namespace {

UINT8 *Buffer() {
  return static_cast<UINT8 *>(gBiosGuard.UpdateBuffer);
}

void Put64(UINTN Offset, UINT64 Value) {
  CopyMem(Buffer() + Offset, &Value, sizeof Value);
}

}  // namespace

EFI_STATUS SmmValidateCall(UINT64 Function) {
  if (Buffer() == NULL) return EFI_OUT_OF_RESOURCES;
  if (!gBiosGuard.SmmCommunicationLookedUp) {
    // Set before the lookup, so a failed lookup is not repeated.
    gBiosGuard.SmmCommunicationLookedUp = TRUE;
    void *iface = NULL;
    EFI_STATUS status =
        gServices.BootServices->LocateProtocol(&EFI_SMM_COMMUNICATION_PROTOCOL_GUID, NULL, &iface);
    if (EFI_ERROR(status)) return status;
    gBiosGuard.SmmCommunication = static_cast<EFI_SMM_COMMUNICATION_PROTOCOL *>(iface);
  }
  if (gBiosGuard.SmmCommunication == NULL) return kSmmValidateNoAnswer;

  auto *header = reinterpret_cast<EFI_SMM_COMMUNICATE_HEADER *>(Buffer());
  header->HeaderGuid = SmmValidateGuid;
  header->MessageLength = kSmmValidateMessageLength;
  Put64(kSmmValidateFunctionOffset, Function);
  // The buffer still holds the status of the previous call. Without this preset, a call that no
  // handler picked up could be read as that earlier success.
  Put64(kSmmValidateStatusOffset, kSmmValidateNoAnswer);
  // Covers the whole buffer, piece area included, while MessageLength counts only the message: 24
  // header bytes and 0x30 message bytes reach offset 72, where the piece begins.
  UINTN size = kBiosGuardUpdateBufferSize;
  EFI_STATUS status = gBiosGuard.SmmCommunication->Communicate(gBiosGuard.SmmCommunication, Buffer(), &size);
  if (EFI_ERROR(status)) return status;
  return ReadUnaligned64(Buffer() + kSmmValidateStatusOffset);
}

EFI_STATUS ValidateInSmm(const void *Image, UINTN ImageSize) {
  if (Buffer() == NULL) return EFI_OUT_OF_RESOURCES;
  const auto *bytes = static_cast<const UINT8 *>(Image);
  // An image of 0x18000 bytes goes out as 0x10000 bytes at offset 0 and 0x8000 at offset 0x10000.
  // An empty image sends no piece and goes straight to the final call.
  for (UINTN offset = 0; offset < ImageSize; offset += kSmmValidatePieceSize) {
    const UINTN remaining = ImageSize - offset;
    const UINTN length = remaining < kSmmValidatePieceSize ? remaining : kSmmValidatePieceSize;
    CopyMem(Buffer() + kSmmValidatePieceAreaOffset, bytes + offset, length);
    Put64(kSmmValidateAddressOffset, reinterpret_cast<UINTN>(Buffer() + kSmmValidatePieceAreaOffset));
    Put64(kSmmValidateOffsetOrSizeOffset, offset);
    Put64(kSmmValidateLengthOffset, length);
    EFI_STATUS status = SmmValidateCall(kSmmValidateFunctionStorePiece);
    if (EFI_ERROR(status)) return status;
  }
  Put64(kSmmValidateAddressOffset, reinterpret_cast<UINTN>(Image));
  // The field that carried each piece's offset now carries the total size, and the address is that
  // of the caller's image instead of the piece area.
  Put64(kSmmValidateOffsetOrSizeOffset, ImageSize);
  return SmmValidateCall(kSmmValidateFunctionValidate);
}
