// The simulated platform's signature service: SignatureServiceProtocol on OpenSSL's libcrypto.
// HashRegions digests a list of memory regions in one pass; VerifyPkcs7 answers the image
// security driver's questions about an Authenticode signature (a PKCS#7 SignedData whose content
// is SPC_INDIRECT_DATA): its digest algorithm, whether it chains to a db entry and signs the
// image digest, whether a dbx entry names its signer chain, its timestamp against a dbt entry,
// and the certificates it carries.
//
// What a verdict does not depend on, as in firmware verifiers: validity periods (firmware has
// no trusted clock), key usage, extended key usage and unknown critical extensions of the
// certificates. Certificate signatures along the chain, issuer names and CA basic constraints
// are checked. Only the primary signer counts: signatures nested in it (1.3.6.1.4.1.311.2.4.1)
// are not looked at; several signatures of an image come as several certificate-table entries.
//
// The EFIAPI members find the service from `This`, so the protocol also serves a real .efi
// driver running in the simulator. Everything parsed from a signature is kept per P7Data
// pointer until operation 0 releases it (or the service is destroyed); the certificate lists of
// operations 17 and 18 point into that state.
#pragma once

#include <array>
#include <map>
#include <memory>

#include "firmware_support/uefi/protocols/signature_service.h"

namespace sim {

class Platform;

struct SignatureServiceCounters {
  static constexpr UINTN kOperations = 19;           // operations 0..18; others count in otherOperations
  UINT64 hashCalls = 0;                              // HashRegions calls, failed ones included
  UINT64 bytesHashed = 0;                            // bytes digested by HashRegions
  std::array<UINT64, kOperations> operationCalls{};  // VerifyPkcs7 calls by operation
  UINT64 otherOperations = 0;                        // VerifyPkcs7 calls with an unknown operation
  UINT64 signaturesParsed = 0;                       // PKCS#7 blobs parsed (once per open signature)
};

class SignatureService {
 public:
  explicit SignatureService(Platform &platform);
  ~SignatureService();
  SignatureService(const SignatureService &) = delete;
  SignatureService &operator=(const SignatureService &) = delete;

  // Installs the protocol on a new handle through the platform's boot services.
  EFI_STATUS Install();
  // Removes it again (the destructor does so while the platform is still current).
  EFI_STATUS Uninstall();
  EFI_HANDLE Handle() const { return handle_; }

  SignatureServiceProtocol *Protocol() { return &embedded_.protocol; }
  // The service behind a protocol pointer this class handed out, or NULL.
  static SignatureService *FromProtocol(SignatureServiceProtocol *protocol);

  const SignatureServiceCounters &Counters() const { return counters_; }
  void ResetCounters() { counters_ = {}; }
  // Signatures parsed and not yet released by operation 0.
  UINTN OpenSignatures() const { return signatures_.size(); }

  // The members, callable directly (the EFIAPI entry points forward here).
  EFI_STATUS VerifyPkcs7(const UINT8 *p7Data, UINTN p7Size, const UINT8 *trustedCert, UINTN trustedCertSize,
                         UINT8 **data, UINTN *dataSize, UINT8 operation, UINT32 flags);
  EFI_STATUS HashRegions(const EFI_GUID *hashAlgorithm, UINTN regionCount, const UINT8 **addresses,
                         const UINTN *lengths, UINT8 *digest);

  struct Signature;  // what is parsed from one PKCS#7 blob

 private:
  // Standard layout with the protocol first: `This` converts back to the embedding.
  struct Embedded {
    SignatureServiceProtocol protocol;
    UINT64 magic;
    SignatureService *self;
  };

  EFI_STATUS Dispatch(const UINT8 *p7Data, UINTN p7Size, const UINT8 *trustedCert, UINTN trustedCertSize,
                      UINT8 **data, UINTN *dataSize, UINT8 operation);
  // The parsed state for this blob: cached by pointer, parsed again when the bytes differ.
  Signature *Open(const UINT8 *p7Data, UINTN p7Size);
  EFI_STATUS CertificateList(const Signature &signature, bool chain, UINT8 **data, UINTN *dataSize);

  Platform &platform_;
  Embedded embedded_{};
  EFI_HANDLE handle_ = nullptr;
  SignatureServiceCounters counters_;
  std::map<const UINT8 *, std::unique_ptr<Signature>> signatures_;
};

}  // namespace sim
