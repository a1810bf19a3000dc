#include "image_security/secure_boot_verifier.h"

#include "firmware_support/services.h"
#include "image_security/auth_handlers.h"
#include "image_security/image_origin.h"
#include "image_security/policy_protocols.h"

VerifierState gVerifier;

namespace {

constexpr UINT32 kSecureBootAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// A one-byte global variable; Attributes may be NULL.
EFI_STATUS ReadByteVariable(const CHAR16 *Name, UINT8 *Value, UINT32 *Attributes) {
  UINTN size = sizeof *Value;
  return gServices.RuntimeServices->GetVariable(Name, &EFI_GLOBAL_VARIABLE_GUID, Attributes, &size, Value);
}

}  // namespace

void ResetVerifierState() {
  gVerifier = VerifierState{};
}

void EFIAPI OnVariablesReady(EFI_EVENT, void *) {
  UINT8 secureBoot = 0;
  UINT32 attributes = 0;
  EFI_STATUS status = ReadByteVariable(u"SecureBoot", &secureBoot, &attributes);
  gVerifier.SecureBootState = EFI_ERROR(status) || attributes != kSecureBootAttributes ? 1 : secureBoot;
  void *service = NULL;
  if (EFI_ERROR(gServices.BootServices->LocateProtocol(&SIGNATURE_SERVICE_PROTOCOL_GUID, NULL, &service)))
    service = NULL;
  gVerifier.SignatureService = service;
  AddAuthHandler(SecureBootVerifier, AUTH_OP_NEEDS_IMAGE | AUTH_OP_VERIFY);
}

EFI_STATUS SecureBootVerifier(UINT32, const EFI_DEVICE_PATH_PROTOCOL *File, void *, UINTN, BOOLEAN) {
  if (File != NULL && ClassifyImage(File) == OriginTrustedFirmware) return EFI_SUCCESS;
  UINT8 auditMode = 0;
  if (EFI_ERROR(ReadByteVariable(u"AuditMode", &auditMode, NULL))) auditMode = 0;
  gVerifier.AuditModeState = auditMode;
  if (gVerifier.SecureBootState == 0 && gVerifier.AuditModeState == 0) return EFI_SUCCESS;
  return gVerifier.AuditModeState == 1 ? EFI_SUCCESS : EFI_ACCESS_DENIED;
}
