/*
 * Hashes regions with OpenSSL and answers PKCS#7 requests from a script or a list of rules,
 * keeping a record of both kinds of call. The thunks receive only the protocol pointer and recover
 * the object from it. VerifyPkcs7Thunk records the call first, then asks Decide for the answer,
 * and writes outputs only when that answer is not an error. HashRegionsThunk and FakeServiceDigest
 * share one hashing routine, so a test can compare their results directly.
 */
#include "fake_signature_service.h"

#include <openssl/evp.h>

#include <cstring>

#include "firmware_support/services.h"

namespace istest {

namespace {

// An unknown GUID gives null, which HashRegionsThunk turns into EFI_UNSUPPORTED and
// FakeServiceDigest into an empty vector.
const EVP_MD *DigestOf(const EFI_GUID &algorithm) {
  if (algorithm == SIGNATURE_SERVICE_HASH_SHA1_GUID) return EVP_sha1();
  if (algorithm == SIGNATURE_SERVICE_HASH_SHA256_GUID) return EVP_sha256();
  if (algorithm == SIGNATURE_SERVICE_HASH_SHA384_GUID) return EVP_sha384();
  if (algorithm == SIGNATURE_SERVICE_HASH_SHA512_GUID) return EVP_sha512();
  return nullptr;
}

bool DigestsRegions(const EVP_MD *md, UINTN count, const UINT8 **addresses, const UINTN *lengths,
                    std::vector<uint8_t> &out) {
  EVP_MD_CTX *context = EVP_MD_CTX_new();
  // Once a step fails, ok skips the remaining ones, and control still reaches the single free at
  // the end.
  bool ok = context != nullptr && EVP_DigestInit_ex(context, md, nullptr) == 1;
  for (UINTN k = 0; ok && k < count; ++k) ok = EVP_DigestUpdate(context, addresses[k], lengths[k]) == 1;
  unsigned int size = 0;
  // The final step needs room for the largest digest; the vector is then cut to the real length,
  // such as 32 bytes for SHA-256, or to nothing on failure.
  out.assign(EVP_MAX_MD_SIZE, 0);
  ok = ok && EVP_DigestFinal_ex(context, out.data(), &size) == 1;
  out.resize(ok ? size : 0);
  EVP_MD_CTX_free(context);
  return ok;
}

}  // namespace

std::vector<uint8_t> FakeServiceDigest(const EFI_GUID &algorithm, const std::vector<uint8_t> &bytes) {
  const EVP_MD *md = DigestOf(algorithm);
  std::vector<uint8_t> out;
  if (md == nullptr) return out;
  const UINT8 *address = bytes.data();
  const UINTN length = bytes.size();
  // The result needs no check because a failure leaves out empty.
  DigestsRegions(md, 1, &address, &length, out);
  return out;
}

FakeSignatureService::FakeSignatureService() {
  binding_.protocol = SignatureServiceProtocol{nullptr, nullptr, VerifyPkcs7Thunk, HashRegionsThunk};
  // The protocol carries this object's address, so the object must outlive every user of
  // Protocol().
  binding_.owner = this;
}

void FakeSignatureService::Answer(UINT8 operation, Pkcs7Answer answer, std::vector<uint8_t> trustedCert,
                                  std::vector<uint8_t> p7) {
  // An empty trustedCert or p7 matches everything, so a rule for one certificate must be added
  // before a general rule for the same operation.
  rules_.push_back(Rule{operation, std::move(trustedCert), std::move(p7), std::move(answer)});
}

std::vector<Pkcs7Call> FakeSignatureService::CallsOf(UINT8 operation) const {
  std::vector<Pkcs7Call> calls;
  // The copies keep the caller's raw pointers as well as the bytes; the pointers may be stale by
  // the time a test looks at them.
  for (const Pkcs7Call &call : pkcs7Calls)
    if (call.operation == operation) calls.push_back(call);
  return calls;
}

Pkcs7Answer FakeSignatureService::Decide(const Pkcs7Call &call) const {
  // A script takes over completely: neither the rules nor defaultStatus are consulted while it is
  // set.
  if (script_) return script_(call);
  for (const Rule &rule : rules_) {
    if (rule.operation != call.operation) continue;
    if (!rule.trustedCert.empty() && rule.trustedCert != call.trustedCert) continue;
    if (!rule.p7.empty() && rule.p7 != call.p7) continue;
    return rule.answer;
  }
  Pkcs7Answer none;
  none.status = call.operation == kPkcs7Release ? EFI_SUCCESS : defaultStatus;
  return none;
}

EFI_STATUS EFIAPI FakeSignatureService::VerifyPkcs7Thunk(SignatureServiceProtocol *This, const UINT8 *P7Data,
                                                         UINTN P7Size, const UINT8 *TrustedCert,
                                                         UINTN TrustedCertSize, UINT8 **Data, UINTN *DataSize,
                                                         UINT8 Operation, UINT32 Flags) {
  // This cast works only while protocol is the first member of Binding.
  FakeSignatureService &self = *reinterpret_cast<Binding *>(This)->owner;
  Pkcs7Call call{};
  call.operation = Operation;
  call.flags = Flags;
  call.p7Data = P7Data;
  if (P7Data != nullptr) call.p7.assign(P7Data, P7Data + P7Size);
  call.trustedCertData = TrustedCert;
  call.trustedCertSize = TrustedCertSize;
  if (TrustedCert != nullptr) call.trustedCert.assign(TrustedCert, TrustedCert + TrustedCertSize);
  call.dataArgument = Data;
  call.dataSizeArgument = DataSize;
  call.dataIn = Data != nullptr ? *Data : nullptr;
  call.dataSizeIn = DataSize != nullptr ? *DataSize : 0;
  // For these operations *Data and *DataSize are read as an input buffer, so *DataSize bytes must
  // be readable there. For the others the bytes are left alone.
  const bool carriesDigest =
      Operation == kPkcs7VerifyDb || Operation == kPkcs7MatchDbx || Operation == kPkcs7VerifyTimestamp;
  if (carriesDigest && call.dataIn != nullptr)
    call.digestIn.assign(call.dataIn, call.dataIn + call.dataSizeIn);
  // Recorded before the decision, so refused calls and calls with bad arguments are counted too.
  self.pkcs7Calls.push_back(call);

  const Pkcs7Answer answer = self.Decide(call);
  if (EFI_ERROR(answer.status)) return answer.status;
  switch (Operation) {
    case kPkcs7DigestAlgorithm:
      if (Data == nullptr || *Data == nullptr) return EFI_INVALID_PARAMETER;
      (*Data)[0] = answer.algorithm;
      break;
    case kPkcs7VerifyTimestamp:
      if (DataSize == nullptr) return EFI_INVALID_PARAMETER;
      *DataSize = static_cast<UINTN>(answer.dataSizeOut);
      break;
    case kPkcs7SignerChain:
    case kPkcs7OtherCertificates: {
      if (Data == nullptr || DataSize == nullptr) return EFI_INVALID_PARAMETER;
      void *block = nullptr;
      // An empty list still allocates one byte: the caller gets a block it can free, with a
      // reported size of 0.
      const UINTN size = answer.certificateList.size();
      EFI_STATUS status =
          gServices.BootServices->AllocatePool(EfiBootServicesData, size == 0 ? 1 : size, &block);
      if (EFI_ERROR(status)) return status;
      if (size != 0) std::memcpy(block, answer.certificateList.data(), size);
      *Data = static_cast<UINT8 *>(block);
      *DataSize = size;
      break;
    }
    default:
      break;
  }
  return answer.status;
}

EFI_STATUS EFIAPI FakeSignatureService::HashRegionsThunk(SignatureServiceProtocol *This,
                                                         const EFI_GUID *HashAlgorithm, UINTN RegionCount,
                                                         const UINT8 **Addresses, const UINTN *Lengths,
                                                         UINT8 *Digest) {
  FakeSignatureService &self = *reinterpret_cast<Binding *>(This)->owner;
  HashCall call{};
  call.algorithm = HashAlgorithm != nullptr ? *HashAlgorithm : EFI_GUID{};
  for (UINTN k = 0; k < RegionCount; ++k) call.ranges.push_back(HashRange{Addresses[k], Lengths[k]});
  EFI_STATUS status = self.hashStatus;
  const EVP_MD *md = HashAlgorithm != nullptr ? DigestOf(*HashAlgorithm) : nullptr;
  // A forced hashStatus error wins over the unknown-algorithm error.
  if (!EFI_ERROR(status) && md == nullptr) status = EFI_UNSUPPORTED;
  if (!EFI_ERROR(status)) {
    if (DigestsRegions(md, RegionCount, Addresses, Lengths, call.digest)) {
      // Writes the full digest, from 20 bytes for SHA-1 to 64 for SHA-512, so the caller's buffer
      // must fit the chosen algorithm.
      std::memcpy(Digest, call.digest.data(), call.digest.size());
    } else {
      status = EFI_DEVICE_ERROR;
    }
  }
  // Stored last so that the record includes the digest; failed calls are stored as well.
  self.hashCalls.push_back(std::move(call));
  return status;
}

}  // namespace istest
