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
// Operations (Flags are not looked at; Data and DataSize must be given except for operation 0):
// - 6: (*Data)[0] = the indirect data's digest algorithm, kPkcs7Sha1..kPkcs7Sha512; another
//   algorithm is EFI_UNSUPPORTED.
// - 1: success when the signer's signature over the SpcIndirectDataContent (its content bytes,
//   without the outer tag and length, as Authenticode hashes them) verifies, the signer chains to
//   TrustedCert (a DER certificate: a root, an intermediate or the signer itself) through the
//   carried certificates, and the indirect data's digest is the *DataSize bytes at *Data.
// - 12: TrustedCertSize 48, 64 or 80: a to-be-signed digest (SHA-256, -384, -512 by size) and
//   a 16-byte revocation time; success when the digest of the to-be-signed part of a certificate
//   in the signer's chain equals it. Any other size: a DER certificate; success when it is in the
//   signer's chain or the chain leads to it (a revoked root the signature does not carry).
// - 16: success when an RFC 3161 timestamp (unsigned attribute 1.3.6.1.4.1.311.3.3.1) or an
//   Authenticode countersignature (1.2.840.113549.1.9.6) over the signer's signature value
//   verifies and its TSA chains to TrustedCert; *DataSize = the time, seconds since 1970.
// - 17, 18: *Data = a pool buffer (EfiBootServicesData) with the signer's chain (signer first,
//   then its issuers among the carried certificates) or the other carried certificates: one
//   byte N (at most 255), then N {UINT32 Length; UINT64 Address} records.
// - 0: drops the state of P7Data. Unknown operations: EFI_UNSUPPORTED. A blob that is not an
//   Authenticode SignedData with one signer whose certificate it carries: EFI_SECURITY_VIOLATION.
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
  struct Hashing;  // the four digests fetched once and a reusable digest context
  std::unique_ptr<Hashing> hashing_;
};

}  // namespace sim
