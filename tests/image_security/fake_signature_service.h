// A scriptable stand-in for the platform's signature service (SignatureServiceProtocol) in the
// image security driver's unit tests.
//
// HashRegions really hashes (OpenSSL SHA-1/256/384/512, chosen by the service's hash GUID) and
// records every call: the algorithm and each (address, length) range, in order. A test can make
// it fail instead (hashStatus).
//
// VerifyPkcs7 records every call (operation, flags, signature bytes, trusted-certificate bytes,
// the Data / DataSize arguments and the bytes *Data pointed to over *DataSize for operations 1,
// 12 and 16) and answers from a script: the first rule whose operation matches (and whose
// trustedCert, when not empty, equals the TrustedCert bytes; and whose p7, when not empty,
// equals the signature bytes) gives the answer. Without a matching rule the answer is
// defaultStatus (EFI_SECURITY_VIOLATION: "no match" for 1/12/16, an error for 6/17/18).
// Operation 0 always succeeds unless a rule says otherwise.
//
// What a successful answer writes back:
//   operation 6:      (*Data)[0] = algorithm
//   operation 16:     *DataSize = dataSizeOut (the signing time in its low 32 bits)
//   operations 17/18: *Data = a pool block (gServices.BootServices->AllocatePool, so the caller
//                     frees it with FreePool) holding certificateList, *DataSize its size
//
// Usage:
//   istest::FakeSignatureService service;
//   service.Answer(kPkcs7DigestAlgorithm, {.algorithm = kPkcs7Sha256});
//   service.Answer(kPkcs7VerifyDb, {.status = EFI_SUCCESS}, dbCertificateBytes);
//   gVerifier.SignatureService = service.Protocol();
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "firmware_support/uefi/protocols/signature_service.h"

namespace istest {

struct HashRange {
  const UINT8 *address;
  UINTN length;
  bool operator==(const HashRange &) const = default;
};

struct HashCall {
  EFI_GUID algorithm;
  std::vector<HashRange> ranges;
  std::vector<uint8_t> digest;  // what was written to Digest (empty when the call failed)
};

struct Pkcs7Call {
  UINT8 operation;
  UINT32 flags;
  const UINT8 *p7Data;
  std::vector<uint8_t> p7;
  const UINT8 *trustedCertData;
  std::vector<uint8_t> trustedCert;  // TrustedCertSize bytes of TrustedCert
  UINTN trustedCertSize;
  UINT8 **dataArgument;           // Data as passed (NULL for operation 0)
  UINTN *dataSizeArgument;        // DataSize as passed
  const UINT8 *dataIn;            // *Data on entry (NULL when Data is NULL)
  UINTN dataSizeIn;               // *DataSize on entry (0 when DataSize is NULL)
  std::vector<uint8_t> digestIn;  // operations 1, 12, 16: *DataSize bytes of *Data
};

struct Pkcs7Answer {
  EFI_STATUS status = EFI_SUCCESS;
  UINT8 algorithm = kPkcs7Sha256;        // operation 6
  UINT64 dataSizeOut = 0;                // operation 16
  std::vector<uint8_t> certificateList;  // operations 17, 18
};

class FakeSignatureService {
 public:
  FakeSignatureService();
  FakeSignatureService(const FakeSignatureService &) = delete;
  FakeSignatureService &operator=(const FakeSignatureService &) = delete;

  SignatureServiceProtocol *Protocol() { return &binding_.protocol; }

  // Adds a rule (rules are tried in the order added).
  void Answer(UINT8 operation, Pkcs7Answer answer, std::vector<uint8_t> trustedCert = {},
              std::vector<uint8_t> p7 = {});
  // Replaces the rules: called for every VerifyPkcs7 after it is recorded.
  void Script(std::function<Pkcs7Answer(const Pkcs7Call &)> script) { script_ = std::move(script); }
  void ClearRules() {
    rules_.clear();
    script_ = nullptr;
  }

  // Calls of one operation, in order.
  std::vector<Pkcs7Call> CallsOf(UINT8 operation) const;

  EFI_STATUS defaultStatus = EFI_SECURITY_VIOLATION;
  EFI_STATUS hashStatus = EFI_SUCCESS;  // an error here makes HashRegions fail without hashing
  std::vector<HashCall> hashCalls;
  std::vector<Pkcs7Call> pkcs7Calls;

 private:
  struct Rule {
    UINT8 operation;
    std::vector<uint8_t> trustedCert;
    std::vector<uint8_t> p7;
    Pkcs7Answer answer;
  };
  struct Binding {
    SignatureServiceProtocol protocol;  // first: the thunks find the owner from This
    FakeSignatureService *owner;
  };

  static EFI_STATUS EFIAPI VerifyPkcs7Thunk(SignatureServiceProtocol *This, const UINT8 *P7Data, UINTN P7Size,
                                            const UINT8 *TrustedCert, UINTN TrustedCertSize, UINT8 **Data,
                                            UINTN *DataSize, UINT8 Operation, UINT32 Flags);
  static EFI_STATUS EFIAPI HashRegionsThunk(SignatureServiceProtocol *This, const EFI_GUID *HashAlgorithm,
                                            UINTN RegionCount, const UINT8 **Addresses, const UINTN *Lengths,
                                            UINT8 *Digest);
  Pkcs7Answer Decide(const Pkcs7Call &call) const;

  Binding binding_;
  std::vector<Rule> rules_;
  std::function<Pkcs7Answer(const Pkcs7Call &)> script_;
};

// The SHA-1/256/384/512 digest of bytes with the algorithm the service's hash GUID names, as
// the fake computes it; empty for an unknown GUID.
std::vector<uint8_t> FakeServiceDigest(const EFI_GUID &algorithm, const std::vector<uint8_t> &bytes);

}  // namespace istest
