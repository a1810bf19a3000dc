/*
 * Offers signature checking as a firmware protocol: it hashes memory regions and answers separate
 * questions about an Authenticode PKCS#7 blob, with OpenSSL doing the cryptography. A protocol
 * call lands in an entry function that recovers the service object from the protocol pointer;
 * HashRegions then works directly, while VerifyPkcs7 goes through Dispatch to Open, which parses
 * the blob or finds its earlier parse by the caller's pointer. That parsed Signature also owns the
 * bytes that returned certificate lists point at, so it has to outlive their use. Beneath it,
 * process-wide maps keep certificates, PKCS#7 structures and signature verdicts by exact bytes, so
 * a repeat costs a lookup. These maps and the service's hash context are used without a lock, so
 * calls must not overlap.
 */
#include "platform_sim/signature/signature_service.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <map>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "platform_sim/platform.h"

namespace sim {
namespace {

constexpr UINT64 kEmbeddedMagic = 0x5347535653494D31ull;  // "SGSVSIM1"
// The certificate list stores its count in a single byte, so 255 is the largest number it can
// express. ParseSignature stops growing a chain at the same limit.
constexpr UINTN kMaxListedCertificates = 255;

// Object identifiers of Authenticode and its timestamps, compared in dotted form so that no
// object is added to OpenSSL's global table.
constexpr const char *kSpcIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";
constexpr const char *kRfc3161TimestampOid = "1.3.6.1.4.1.311.3.3.1";
constexpr const char *kCountersignatureOid = "1.2.840.113549.1.9.6";
constexpr const char *kTstInfoOid = "1.2.840.113549.1.9.16.1.4";

struct Pkcs7Free {
  void operator()(PKCS7 *p) const { PKCS7_free(p); }
};
struct X509Free {
  void operator()(X509 *p) const { X509_free(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Free>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Borrowed bytes with no ownership: a view is good only while the buffer or OpenSSL object behind
// it lives.
struct ByteView {
  const UINT8 *data = nullptr;
  size_t size = 0;
};

// The last argument of OBJ_obj2txt asks for the numeric form even when OpenSSL knows a name for
// the object. The call returns the full text length even if it had to truncate, so an identifier
// needing 130 characters gives 130, fails the size test and counts as no match.
bool ObjectIs(const ASN1_OBJECT *object, const char *dotted) {
  if (object == nullptr) return false;
  char text[128];
  int length = OBJ_obj2txt(text, sizeof text, object, 1);
  return length > 0 && static_cast<size_t>(length) < sizeof text && std::strcmp(text, dotted) == 0;
}

// The contents of the DER element at `bytes` (tag and length skipped); false unless it is a
// definite-length element of `tag` inside `bytes`.
bool ElementContents(ByteView bytes, int tag, ByteView *contents, size_t *elementSize = nullptr) {
  // ASN1_get_object takes its limit as a long, so a larger size has to be refused before the cast.
  if (bytes.data == nullptr || bytes.size == 0 || bytes.size > LONG_MAX) return false;
  const unsigned char *p = bytes.data;
  long length = 0;
  int foundTag = 0, foundClass = 0;
  int ret = ASN1_get_object(&p, &length, &foundTag, &foundClass, static_cast<long>(bytes.size));
  // Bit 0x80 of the result reports a bad header, and 0x21 is a constructed element of indefinite
  // length. That form has no stated length, so the size arithmetic below could not work on it.
  if ((ret & 0x80) != 0 || ret == 0x21 || foundClass != V_ASN1_UNIVERSAL || foundTag != tag) return false;
  // ASN1_get_object moved p past the tag and length, so the distance from the start is the header
  // size. For the bytes 30 03 02 01 05 the header is 2, the contents are 3 bytes and elementSize
  // becomes 5.
  size_t header = static_cast<size_t>(p - bytes.data);
  if (length < 0 || static_cast<size_t>(length) > bytes.size - header) return false;
  *contents = {p, static_cast<size_t>(length)};
  if (elementSize != nullptr) *elementSize = header + static_cast<size_t>(length);
  return true;
}

// The to-be-signed part of a DER certificate, as encoded (not re-encoded).
bool TbsCertificate(ByteView certificate, ByteView *tbs) {
  // A certificate is a SEQUENCE whose first element is the to-be-signed SEQUENCE. The result
  // starts at outer.data and spans tbsSize, which includes that element's own tag and length,
  // because certificate digests cover the header too; inner is needed only to satisfy the call.
  ByteView outer, inner;
  size_t tbsSize = 0;
  if (!ElementContents(certificate, V_ASN1_SEQUENCE, &outer)) return false;
  if (!ElementContents(outer, V_ASN1_SEQUENCE, &inner, &tbsSize)) return false;
  *tbs = {outer.data, tbsSize};
  return true;
}

// Encodes in two passes: the first call only reports the length, the second writes and advances p,
// which is why p is a copy of the buffer pointer. An encoding failure gives an empty vector.
std::vector<UINT8> Der(X509 *certificate) {
  int length = i2d_X509(certificate, nullptr);
  if (length <= 0) return {};
  std::vector<UINT8> der(static_cast<size_t>(length));
  unsigned char *p = der.data();
  i2d_X509(certificate, &p);
  return der;
}

X509Ptr ParseCertificate(const UINT8 *der, UINTN size) {
  if (der == nullptr || size == 0 || size > LONG_MAX) return nullptr;
  // Decoding a certificate's public key is most of what a verification costs (OpenSSL's
  // decoders are looked up per call); the same db entries come by on every image and every
  // boot. A certificate parsed once is kept, by its exact bytes, and shared by reference count.
  // Kept for the life of the process, never freed: no exit-time order to depend on.
  static auto *parsed = new std::map<std::vector<UINT8>, X509 *>();
  std::vector<UINT8> key(der, der + size);
  // A null entry records bytes that failed to parse before, so a bad database entry is rejected
  // again without another decode. For a good one the caller gets its own reference, and the map's
  // reference stays untouched.
  if (auto it = parsed->find(key); it != parsed->end()) {
    if (it->second == nullptr || X509_up_ref(it->second) != 1) return nullptr;
    return X509Ptr(it->second);
  }
  const unsigned char *p = der;
  X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(size)));
  if (certificate && p != der + size) certificate.reset();  // a database entry is one certificate exactly
  // The limit bounds memory: once 4096 entries are held, new certificates are still parsed and
  // returned, just not remembered.
  if (parsed->size() < 4096) {
    // This extra reference belongs to the map, while the X509Ptr keeps the one from the parse.
    // Without it the map would hold a dangling pointer once the caller's X509Ptr goes away.
    if (certificate && X509_up_ref(certificate.get()) != 1) return certificate;
    (*parsed)[std::move(key)] = certificate.get();
  }
  return certificate;
}

// Writes as many bytes as md produces, so out needs room for EVP_MAX_MD_SIZE; the callers compare
// outSize with the length they expect before comparing bytes.
bool Digest(const EVP_MD *md, ByteView data, UINT8 *out, unsigned *outSize) {
  return EVP_Digest(data.data, data.size, out, outSize, md, nullptr) == 1;
}

// OpenSSL calls this for each check during chain verification, and returning 1 lets it carry on
// past an error. The listed errors concern validity dates, usage and unknown critical extensions;
// the rest, such as a bad signature or a missing issuer, still end the verification.
int IgnoreUnenforcedChecks(int ok, X509_STORE_CTX *ctx) {
  if (ok) return ok;
  switch (X509_STORE_CTX_get_error(ctx)) {
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_INVALID_PURPOSE:
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
    case X509_V_ERR_KEYUSAGE_NO_DIGITAL_SIGNATURE:
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
      return 1;
    default:
      return 0;
  }
}

// `certificate` chains to `trusted` (a root, an intermediate or itself) through `untrusted`.
bool ChainsTo(X509 *certificate, STACK_OF(X509) * untrusted, X509 *trusted) {
  // A fresh store holding just the one certificate means that no other certificate can act as the
  // anchor. Those in `untrusted` can only serve as links on the way to it.
  X509_STORE *store = X509_STORE_new();
  X509_STORE_CTX *ctx = X509_STORE_CTX_new();
  bool verified = false;
  if (store != nullptr && ctx != nullptr && X509_STORE_add_cert(store, trusted) == 1 &&
      X509_STORE_CTX_init(ctx, store, certificate, untrusted) == 1) {
    // The partial-chain flag lets verification stop at `trusted` even when it is not self-signed;
    // without it an intermediate or a signer's own certificate could not serve as the anchor. The
    // time flag skips the comparison with the current clock.
    X509_STORE_CTX_set_flags(ctx, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME);
    X509_STORE_CTX_set_verify_cb(ctx, IgnoreUnenforcedChecks);
    verified = X509_verify_cert(ctx) == 1;
  }
  // Both free functions accept null, so this cleanup also serves the case where one of the
  // allocations failed.
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  return verified;
}

// The returned certificate is borrowed from the stack and must not be freed. Null means that no
// carried certificate has the issuer and serial number the signer info names.
X509 *FindSigner(STACK_OF(X509) * certificates, PKCS7_SIGNER_INFO *signerInfo) {
  if (certificates == nullptr || signerInfo->issuer_and_serial == nullptr) return nullptr;
  return X509_find_by_issuer_and_serial(certificates, signerInfo->issuer_and_serial->issuer,
                                        signerInfo->issuer_and_serial->serial);
}

// The signer info's signature over `content` (the bytes its messageDigest attribute covers; or,
// without signed attributes, the signed bytes themselves) verifies with `signer`'s key.
bool SignerInfoVerifies(PKCS7_SIGNER_INFO *signerInfo, X509 *signer, ByteView content) {
  if (signerInfo == nullptr || signer == nullptr || signerInfo->enc_digest == nullptr) return false;
  const EVP_MD *md = EVP_get_digestbyobj(signerInfo->digest_alg->algorithm);
  EVP_PKEY *key = X509_get0_pubkey(signer);
  if (md == nullptr || key == nullptr) return false;

  unsigned char *attributes = nullptr;
  ByteView signedBytes = content;
  // With signed attributes the check has two steps: the messageDigest attribute must equal the
  // digest of content, and the signature must cover the attributes. Both are needed, since the
  // signature alone would say nothing about content. Without attributes the signature covers
  // content directly.
  if (sk_X509_ATTRIBUTE_num(signerInfo->auth_attr) > 0) {
    ASN1_OCTET_STRING *messageDigest = PKCS7_digest_from_attributes(signerInfo->auth_attr);
    UINT8 digest[EVP_MAX_MD_SIZE];
    unsigned digestSize = 0;
    if (messageDigest == nullptr || !Digest(md, content, digest, &digestSize) ||
        static_cast<unsigned>(messageDigest->length) != digestSize ||
        std::memcmp(messageDigest->data, digest, digestSize) != 0)
      return false;
    // The signature covers the attributes as a SET in their encoded order.
    int length = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE *>(signerInfo->auth_attr), &attributes,
                               ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    // ASN1_item_i2d allocates the buffer because attributes starts out null. It must stay alive
    // until EVP_DigestVerify has read signedBytes, so it is freed at the end; when there were no
    // attributes that free gets null and does nothing.
    if (length <= 0) return false;
    signedBytes = {attributes, static_cast<size_t>(length)};
  }
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  bool verified =
      ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) == 1 &&
      EVP_DigestVerify(ctx, signerInfo->enc_digest->data, static_cast<size_t>(signerInfo->enc_digest->length),
                       signedBytes.data, signedBytes.size) == 1;
  EVP_MD_CTX_free(ctx);
  OPENSSL_free(attributes);
  return verified;
}

// The unsigned attribute `oid` of a signer info, one value of it per call to `visit` until it
// returns true.
template <typename Visit>
bool AnyUnsignedAttribute(PKCS7_SIGNER_INFO *signerInfo, const char *oid, Visit visit) {
  // An absent attribute set gives a count of -1 or 0, so the loop is skipped and the result is
  // false. Only SEQUENCE values reach visit; their data holds the whole encoded element, tag and
  // length included, which the d2i parsers in both visitors need.
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(signerInfo->unauth_attr); ++i) {
    X509_ATTRIBUTE *attribute = sk_X509_ATTRIBUTE_value(signerInfo->unauth_attr, i);
    if (!ObjectIs(X509_ATTRIBUTE_get0_object(attribute), oid)) continue;
    for (int j = 0; j < X509_ATTRIBUTE_count(attribute); ++j) {
      ASN1_TYPE *value = X509_ATTRIBUTE_get0_type(attribute, j);
      if (value != nullptr && value->type == V_ASN1_SEQUENCE && value->value.sequence != nullptr &&
          visit(ByteView{value->value.sequence->data, static_cast<size_t>(value->value.sequence->length)}))
        return true;
    }
  }
  return false;
}

// Reads the time as UTC through timegm, so the host's time zone has no influence; 2020-01-01
// 00:00:00Z gives 1577836800. On failure *seconds is left as it was.
bool TimeToSeconds(const ASN1_TIME *time, INT64 *seconds) {
  struct tm tm {};
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return false;
  *seconds = static_cast<INT64>(timegm(&tm));
  return true;
}

// Besides requiring exactly one signer, a non-null result tells callers that p7 is SignedData with
// d.sign set, which they then use without checking again. The signer info stays owned by p7.
PKCS7_SIGNER_INFO *OnlySignerInfo(PKCS7 *p7) {
  if (p7 == nullptr || !PKCS7_type_is_signed(p7) || p7->d.sign == nullptr) return nullptr;
  STACK_OF(PKCS7_SIGNER_INFO) *signers = PKCS7_get_signer_info(p7);
  if (sk_PKCS7_SIGNER_INFO_num(signers) != 1) return nullptr;
  return sk_PKCS7_SIGNER_INFO_value(signers, 0);
}

// Decodes one PKCS#7 element from the front of the bytes. Unlike ParseCertificate it does not
// require the element to fill them, so padding behind the signature does not make the parse fail.
Pkcs7Ptr ParsePkcs7(ByteView bytes) {
  if (bytes.size == 0 || bytes.size > LONG_MAX) return nullptr;
  const unsigned char *p = bytes.data;
  return Pkcs7Ptr(d2i_PKCS7(nullptr, &p, static_cast<long>(bytes.size)));
}

// An image's signature is parsed again on every load of the image and every boot, and the parse
// (its certificates' keys above all) costs more than the checks; the parsed form of the same
// bytes is kept and shared, for the life of the process (never freed: no exit-time order).
std::shared_ptr<PKCS7> ParsePkcs7Once(const std::vector<UINT8> &bytes) {
  static auto *parsed = new std::map<std::vector<UINT8>, std::shared_ptr<PKCS7>>();
  // The entry may hold a null PKCS7 for bytes that did not parse, so callers must test the pointer
  // and not assume that a hit means success.
  if (auto it = parsed->find(bytes); it != parsed->end()) return it->second;
  std::shared_ptr<PKCS7> p7(ParsePkcs7({bytes.data(), bytes.size()}).release(), Pkcs7Free());
  if (parsed->size() < 4096) (*parsed)[bytes] = p7;
  return p7;
}

}  // namespace

// All that is worked out once from one blob, so that later operations on it need no new parse. The
// raw pointers and signedContent lead into p7's memory, which is why the shared pointer has to
// stay in the same object.
struct SignatureService::Signature {
  std::vector<UINT8> bytes;   // the blob as given, to notice a reused pointer
  std::shared_ptr<PKCS7> p7;  // as parsed from bytes, shared with other signatures of the same bytes
  PKCS7_SIGNER_INFO *signerInfo = nullptr;  // owned by p7
  X509 *signer = nullptr;                   // owned by p7
  ByteView signedContent;                   // SpcIndirectDataContent without its tag and length
  int digestNid = NID_undef;                // of the indirect data's DigestInfo
  std::vector<UINT8> imageDigest;           // the DigestInfo's digest
  // Worked out on first need by SignatureIsValid, so operations that only list certificates or
  // report the digest algorithm do not pay for a public key operation.
  enum class Validity { Unknown, Valid, Invalid } validity = Validity::Unknown;
  std::vector<X509 *> chain;  // signer first, then its issuers among the carried certificates
  std::vector<X509 *> others;
  // Callers receive the addresses of these buffers from CertificateList, so the vectors must not
  // change once ParseSignature has filled them.
  std::vector<std::vector<UINT8>> chainDer;  // what the certificate lists point at
  std::vector<std::vector<UINT8>> otherDer;
};

namespace {

// Parses an Authenticode SignedData; NULL when anything about it is malformed.
std::unique_ptr<SignatureService::Signature> ParseSignature(const UINT8 *data, UINTN size) {
  auto signature = std::make_unique<SignatureService::Signature>();
  signature->bytes.assign(data, data + size);
  signature->p7 = ParsePkcs7Once(signature->bytes);
  PKCS7 *p7 = signature->p7.get();
  // A failed parse arrives here as a null p7, which OnlySignerInfo turns into null as well. That
  // single test covers both cases and allows the direct use of p7->d.sign below.
  signature->signerInfo = OnlySignerInfo(p7);
  if (signature->signerInfo == nullptr) return nullptr;
  // Authenticode: SignedData and SignerInfo version 1, the signer's digest algorithm the one
  // the SignedData lists.
  PKCS7_SIGNED *signedData = p7->d.sign;
  if (ASN1_INTEGER_get(signedData->version) != 1 || ASN1_INTEGER_get(signature->signerInfo->version) != 1 ||
      sk_X509_ALGOR_num(signedData->md_algs) != 1 ||
      OBJ_cmp(sk_X509_ALGOR_value(signedData->md_algs, 0)->algorithm,
              signature->signerInfo->digest_alg->algorithm) != 0)
    return nullptr;
  PKCS7 *contents = p7->d.sign->contents;
  if (contents == nullptr || !ObjectIs(contents->type, kSpcIndirectDataOid) || contents->d.other == nullptr ||
      contents->d.other->type != V_ASN1_SEQUENCE || contents->d.other->value.sequence == nullptr)
    return nullptr;
  ASN1_STRING *sequence = contents->d.other->value.sequence;
  ByteView indirect;
  size_t indirectSize = 0;
  // OpenSSL keeps the SEQUENCE with its header here. The element has to fill the string exactly,
  // so no bytes can trail behind the content that the signature covers.
  if (!ElementContents({sequence->data, static_cast<size_t>(sequence->length)}, V_ASN1_SEQUENCE, &indirect,
                       &indirectSize) ||
      indirectSize != static_cast<size_t>(sequence->length))
    return nullptr;
  // PKCS#7 digests the contents without their tag and length, so the inner view is what
  // SignerInfoVerifies must hash; the whole element would never match the messageDigest attribute.
  signature->signedContent = indirect;

  // SpcIndirectDataContent ::= SEQUENCE { data SpcAttributeTypeAndOptionalValue,
  //                                       messageDigest DigestInfo }
  ByteView attributeValue;
  size_t attributeSize = 0;
  if (!ElementContents(indirect, V_ASN1_SEQUENCE, &attributeValue, &attributeSize)) return nullptr;
  // Steps over the whole first element, header included. If the contents are 76 bytes and the
  // first element takes 25, rest is the remaining 51, the size of a usual SHA-256 DigestInfo.
  ByteView rest{indirect.data + attributeSize, indirect.size - attributeSize};
  if (rest.size == 0 || rest.size > LONG_MAX) return nullptr;
  const unsigned char *p = rest.data;
  X509_SIG *digestInfo = d2i_X509_SIG(nullptr, &p, static_cast<long>(rest.size));
  if (digestInfo == nullptr) return nullptr;
  const X509_ALGOR *algorithm = nullptr;
  const ASN1_OCTET_STRING *digest = nullptr;
  X509_SIG_get0(digestInfo, &algorithm, &digest);
  signature->digestNid = OBJ_obj2nid(algorithm->algorithm);
  // The digest is copied because digestInfo is freed on the next line. Its length is not tied to
  // digestNid here; kPkcs7VerifyDb compares it with the size the caller gives.
  signature->imageDigest.assign(digest->data, digest->data + digest->length);
  X509_SIG_free(digestInfo);

  STACK_OF(X509) *certificates = p7->d.sign->cert;
  signature->signer = FindSigner(certificates, signature->signerInfo);
  if (signature->signer == nullptr) return nullptr;

  // The chain: each next certificate is a carried one that issued the previous and whose key
  // verifies its signature; it ends at a self-issued certificate or when none is found.
  signature->chain.push_back(signature->signer);
  while (signature->chain.size() < kMaxListedCertificates) {
    X509 *current = signature->chain.back();
    // A self-issued certificate has no further issuer to look for. With a signer, an intermediate
    // and a root carried, the chain becomes those three in that order and the loop ends here on
    // the root.
    if (X509_check_issued(current, current) == X509_V_OK) break;
    X509 *issuer = nullptr;
    for (int i = 0; i < sk_X509_num(certificates) && issuer == nullptr; ++i) {
      X509 *candidate = sk_X509_value(certificates, i);
      bool listed = false;
      // Skipping certificates already in the chain keeps two that issued each other from being
      // added in turn until the limit is reached.
      for (X509 *c : signature->chain) listed = listed || c == candidate;
      if (!listed && X509_check_issued(candidate, current) == X509_V_OK &&
          X509_verify(current, X509_get0_pubkey(candidate)) == 1)
        issuer = candidate;
    }
    if (issuer == nullptr) break;
    signature->chain.push_back(issuer);
  }
  // What the chain did not use is kept in carried order. Each certificate object is therefore in
  // exactly one of the two lists, which the two list operations report separately.
  for (int i = 0; i < sk_X509_num(certificates); ++i) {
    X509 *candidate = sk_X509_value(certificates, i);
    bool listed = false;
    for (X509 *c : signature->chain) listed = listed || c == candidate;
    if (!listed) signature->others.push_back(candidate);
  }
  for (X509 *c : signature->chain) signature->chainDer.push_back(Der(c));
  for (X509 *c : signature->others) signature->otherDer.push_back(Der(c));
  return signature;
}

// Whether the signer signed the content is a property of the blob's bytes alone, asked again on
// every load of the image and every boot: the answer is kept by the bytes, as their parse is,
// for the life of the process.
bool SignatureIsValid(SignatureService::Signature &signature) {
  using Validity = SignatureService::Signature::Validity;
  // The verdict is sought in the Signature, then in the map by the blob's bytes, and only then
  // computed. The map matters after a release or when the same blob sits at another address, since
  // both produce a new Signature with an Unknown state. Negative verdicts are kept too.
  if (signature.validity == Validity::Unknown) {
    static auto *known = new std::map<std::vector<UINT8>, bool>();
    auto it = known->find(signature.bytes);
    const bool signedIt = it != known->end()
                              ? it->second
                              : SignerInfoVerifies(signature.signerInfo, signature.signer, signature.signedContent);
    if (it == known->end() && known->size() < 4096) known->emplace(signature.bytes, signedIt);
    signature.validity = signedIt ? Validity::Valid : Validity::Invalid;
  }
  return signature.validity == Validity::Valid;
}

// An RFC 3161 TimeStampToken over the signer's signature value, by a TSA chaining to `trusted`.
bool Rfc3161Timestamp(const SignatureService::Signature &signature, ByteView tokenBytes, X509 *trusted,
                      INT64 *seconds) {
  Pkcs7Ptr token = ParsePkcs7(tokenBytes);
  PKCS7_SIGNER_INFO *signerInfo = OnlySignerInfo(token.get());
  if (signerInfo == nullptr) return false;
  PKCS7 *contents = token->d.sign->contents;
  if (contents == nullptr || !ObjectIs(contents->type, kTstInfoOid) || contents->d.other == nullptr ||
      contents->d.other->type != V_ASN1_OCTET_STRING || contents->d.other->value.octet_string == nullptr)
    return false;
  ASN1_OCTET_STRING *octets = contents->d.other->value.octet_string;
  // The view points into token, which stays alive to the end of the function.
  ByteView tstInfoBytes{octets->data, static_cast<size_t>(octets->length)};
  // The TSA's certificates travel in the token, or else in the signature around it.
  STACK_OF(X509) *certificates = token->d.sign->cert;
  X509 *tsa = FindSigner(certificates, signerInfo);
  if (tsa == nullptr) {
    certificates = signature.p7->d.sign->cert;
    tsa = FindSigner(certificates, signerInfo);
  }
  // The token must be signed by the TSA and the TSA must chain to `trusted` before its contents
  // are decoded and believed. ChainsTo gets the same certificate set in which the TSA was found.
  if (tsa == nullptr || !SignerInfoVerifies(signerInfo, tsa, tstInfoBytes) ||
      !ChainsTo(tsa, certificates, trusted))
    return false;

  const unsigned char *p = tstInfoBytes.data;
  TS_TST_INFO *tstInfo = d2i_TS_TST_INFO(nullptr, &p, static_cast<long>(tstInfoBytes.size));
  if (tstInfo == nullptr) return false;
  bool matches = false;
  TS_MSG_IMPRINT *imprint = TS_TST_INFO_get_msg_imprint(tstInfo);
  X509_ALGOR *algorithm = imprint != nullptr ? TS_MSG_IMPRINT_get_algo(imprint) : nullptr;
  ASN1_OCTET_STRING *expected = imprint != nullptr ? TS_MSG_IMPRINT_get_msg(imprint) : nullptr;
  const EVP_MD *md = algorithm != nullptr ? EVP_get_digestbyobj(algorithm->algorithm) : nullptr;
  UINT8 digest[EVP_MAX_MD_SIZE];
  unsigned digestSize = 0;
  ASN1_OCTET_STRING *value = signature.signerInfo->enc_digest;
  // The imprint ties the token to this signature: it must equal the digest, by the token's own
  // algorithm, of the signer's signature value. Without this a genuine token issued for other data
  // would pass. The time is read only after the match, so *seconds is unchanged on failure.
  if (md != nullptr && expected != nullptr &&
      Digest(md, {value->data, static_cast<size_t>(value->length)}, digest, &digestSize) &&
      static_cast<unsigned>(expected->length) == digestSize &&
      std::memcmp(expected->data, digest, digestSize) == 0)
    matches = TimeToSeconds(TS_TST_INFO_get_time(tstInfo), seconds);
  TS_TST_INFO_free(tstInfo);
  return matches;
}

// The older Authenticode countersignature: a SignerInfo over the signer's signature value, by a
// certificate carried in the signature that chains to `trusted`, with a signingTime attribute.
bool AuthenticodeCountersignature(const SignatureService::Signature &signature, ByteView signerInfoBytes,
                                  X509 *trusted, INT64 *seconds) {
  if (signerInfoBytes.size > LONG_MAX) return false;
  const unsigned char *p = signerInfoBytes.data;
  PKCS7_SIGNER_INFO *counter = d2i_PKCS7_SIGNER_INFO(nullptr, &p, static_cast<long>(signerInfoBytes.size));
  if (counter == nullptr) return false;
  STACK_OF(X509) *certificates = signature.p7->d.sign->cert;
  ASN1_OCTET_STRING *value = signature.signerInfo->enc_digest;
  X509 *tsa = FindSigner(certificates, counter);
  ASN1_TYPE *signingTime = PKCS7_get_signed_attribute(counter, NID_pkcs9_signingTime);
  // The order matters for seconds, which is written by the last condition, after the signature and
  // the chain have held. Requiring signed attributes means the signature covers signingTime.
  // Reading value.utctime fits both allowed types, as OpenSSL stores either as the same string
  // structure, which carries its own type.
  bool verified = tsa != nullptr && signingTime != nullptr && sk_X509_ATTRIBUTE_num(counter->auth_attr) > 0 &&
                  (signingTime->type == V_ASN1_UTCTIME || signingTime->type == V_ASN1_GENERALIZEDTIME) &&
                  SignerInfoVerifies(counter, tsa, {value->data, static_cast<size_t>(value->length)}) &&
                  ChainsTo(tsa, certificates, trusted) && TimeToSeconds(signingTime->value.utctime, seconds);
  PKCS7_SIGNER_INFO_free(counter);
  return verified;
}

// The protocol table needs a plain function with the EFI calling convention, so this one turns the
// protocol pointer back into the object. A null or unrecognised protocol gives
// EFI_INVALID_PARAMETER.
EFI_STATUS EFIAPI VerifyPkcs7Entry(SignatureServiceProtocol *This, const UINT8 *P7Data, UINTN P7Size,
                                   const UINT8 *TrustedCert, UINTN TrustedCertSize, UINT8 **Data,
                                   UINTN *DataSize, UINT8 Operation, UINT32 Flags) {
  SignatureService *self = SignatureService::FromProtocol(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  return self->VerifyPkcs7(P7Data, P7Size, TrustedCert, TrustedCertSize, Data, DataSize, Operation, Flags);
}

EFI_STATUS EFIAPI HashRegionsEntry(SignatureServiceProtocol *This, const EFI_GUID *HashAlgorithm,
                                   UINTN RegionCount, const UINT8 **Addresses, const UINTN *Lengths,
                                   UINT8 *Digest) {
  SignatureService *self = SignatureService::FromProtocol(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  return self->HashRegions(HashAlgorithm, RegionCount, Addresses, Lengths, Digest);
}

}  // namespace

// Fetches the digest algorithms once and keeps one context, so HashRegions avoids an OpenSSL
// lookup and an allocation per call. An algorithm that cannot be fetched leaves a null entry,
// which HashRegions reports as unsupported.
struct SignatureService::Hashing {
  Hashing() {
    const char *names[] = {"SHA1", "SHA256", "SHA384", "SHA512"};
    for (size_t i = 0; i < 4; ++i) digests[i] = EVP_MD_fetch(nullptr, names[i], nullptr);
  }
  ~Hashing() {
    for (EVP_MD *md : digests) EVP_MD_free(md);
    EVP_MD_CTX_free(context);
  }
  EVP_MD *digests[4] = {};  // by kPkcs7Sha1..kPkcs7Sha512
  EVP_MD_CTX *context = EVP_MD_CTX_new();
};

SignatureService::SignatureService(Platform &platform)
    : platform_(platform), hashing_(std::make_unique<Hashing>()) {
  embedded_.protocol.VerifyPkcs7 = VerifyPkcs7Entry;
  embedded_.protocol.HashRegions = HashRegionsEntry;
  embedded_.magic = kEmbeddedMagic;
  // The protocol block carries this object's address, so the service has to stay where it is for
  // as long as the protocol can be called.
  embedded_.self = this;
}

SignatureService::~SignatureService() {
  // Uninstalling goes through the platform's boot services, so it is attempted only while
  // platform_ is still the current platform.
  if (handle_ != nullptr && Platform::CurrentOrNull() == &platform_) Uninstall();
  embedded_.magic = 0;
}

SignatureService *SignatureService::FromProtocol(SignatureServiceProtocol *protocol) {
  // The cast below relies on the protocol being at the very start of Embedded. Standard layout
  // guarantees that a structure and its first member share an address, so the check must stay and
  // no field may be put ahead of the protocol.
  static_assert(std::is_standard_layout_v<Embedded>);
  if (protocol == nullptr) return nullptr;
  auto *embedded = reinterpret_cast<Embedded *>(protocol);
  return embedded->magic == kEmbeddedMagic ? embedded->self : nullptr;
}

EFI_STATUS SignatureService::Install() {
  if (handle_ != nullptr) return EFI_ALREADY_STARTED;
  // handle_ is null here, which asks the firmware to create a new handle and store it there. A
  // non-null handle_ is then the mark of being installed.
  return platform_.BootServices()->InstallProtocolInterface(&handle_, &SIGNATURE_SERVICE_PROTOCOL_GUID,
                                                            EFI_NATIVE_INTERFACE, &embedded_.protocol);
}

EFI_STATUS SignatureService::Uninstall() {
  if (handle_ == nullptr) return EFI_NOT_STARTED;
  EFI_STATUS status = platform_.BootServices()->UninstallProtocolInterface(
      handle_, &SIGNATURE_SERVICE_PROTOCOL_GUID, &embedded_.protocol);
  // The handle is kept when uninstalling fails, so the service still counts as installed and the
  // call can be repeated.
  if (!EFI_ERROR(status)) handle_ = nullptr;
  return status;
}

EFI_STATUS SignatureService::HashRegions(const EFI_GUID *hashAlgorithm, UINTN regionCount,
                                         const UINT8 **addresses, const UINTN *lengths, UINT8 *digest) {
  ++counters_.hashCalls;
  if (hashAlgorithm == nullptr || addresses == nullptr || lengths == nullptr || digest == nullptr ||
      regionCount == 0)
    return EFI_INVALID_PARAMETER;
  // The order must match Hashing::digests, because the index of the matching GUID selects the
  // algorithm.
  const EFI_GUID *guids[] = {&SIGNATURE_SERVICE_HASH_SHA1_GUID, &SIGNATURE_SERVICE_HASH_SHA256_GUID,
                             &SIGNATURE_SERVICE_HASH_SHA384_GUID, &SIGNATURE_SERVICE_HASH_SHA512_GUID};
  const EVP_MD *md = nullptr;
  for (size_t i = 0; i < 4; ++i)
    if (*hashAlgorithm == *guids[i]) md = hashing_->digests[i];
  if (md == nullptr) return EFI_UNSUPPORTED;
  // All regions are checked before hashing begins, so a bad one leaves digest unwritten. A null
  // address is allowed for an empty region.
  for (UINTN i = 0; i < regionCount; ++i)
    if (addresses[i] == nullptr && lengths[i] != 0) return EFI_INVALID_PARAMETER;

  // One digest pass straight over the caller's memory.
  EVP_MD_CTX *ctx = hashing_->context;
  // Initialising resets the shared context, so a pass that failed part-way leaves nothing behind
  // for the next one.
  bool ok = ctx != nullptr && EVP_DigestInit_ex2(ctx, md, nullptr) == 1;
  UINT64 bytes = 0;
  // Regions are joined in the order given, with no separator: lengths 4, 0 and 6 give the digest
  // of 10 consecutive bytes. If every region is empty, the result is the digest of empty input.
  for (UINTN i = 0; ok && i < regionCount; ++i) {
    if (lengths[i] == 0) continue;
    ok = EVP_DigestUpdate(ctx, addresses[i], lengths[i]) == 1;
    bytes += lengths[i];
  }
  ok = ok && EVP_DigestFinal_ex(ctx, digest, nullptr) == 1;
  counters_.bytesHashed += bytes;
  if (!ok) {
    ERR_clear_error();
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS SignatureService::VerifyPkcs7(const UINT8 *p7Data, UINTN p7Size, const UINT8 *trustedCert,
                                         UINTN trustedCertSize, UINT8 **data, UINTN *dataSize,
                                         UINT8 operation, UINT32 flags) {
  // The operation number comes from the caller, so it is checked against the array size before it
  // is used as an index.
  if (operation < SignatureServiceCounters::kOperations)
    ++counters_.operationCalls[operation];
  else
    ++counters_.otherOperations;
  EFI_STATUS status;
  // Callers arrive through a C interface that cannot carry a C++ exception, so running out of
  // memory in a container has to become a status here.
  try {
    status = Dispatch(p7Data, p7Size, trustedCert, trustedCertSize, data, dataSize, operation);
  } catch (const std::bad_alloc &) {
    status = EFI_OUT_OF_RESOURCES;
  }
  ERR_clear_error();  // OpenSSL's reasons for a refusal are not kept
  return status;
}

// Finds or creates the parse for a blob. The caller's pointer is the key, but the stored copy of
// the bytes decides whether the entry still applies. The result belongs to signatures_ and lasts
// until a release or until different bytes turn up at that address.
SignatureService::Signature *SignatureService::Open(const UINT8 *p7Data, UINTN p7Size) {
  auto found = signatures_.find(p7Data);
  if (found != signatures_.end()) {
    const std::vector<UINT8> &bytes = found->second->bytes;
    if (bytes.size() == p7Size && std::memcmp(bytes.data(), p7Data, p7Size) == 0) return found->second.get();
    // This also frees the DER buffers that earlier certificate lists for the old blob point at.
    signatures_.erase(found);  // the caller reused the buffer without releasing it
  }
  // Counts attempts, including failed ones. A malformed blob is not entered in signatures_, so
  // each further call with it comes through here again.
  ++counters_.signaturesParsed;
  std::unique_ptr<Signature> signature = ParseSignature(p7Data, p7Size);
  if (signature == nullptr) return nullptr;
  // Moving the unique_ptr into the map does not move the Signature itself, so this address stays
  // valid.
  Signature *raw = signature.get();
  signatures_.emplace(p7Data, std::move(signature));
  return raw;
}

EFI_STATUS SignatureService::Dispatch(const UINT8 *p7Data, UINTN p7Size, const UINT8 *trustedCert,
                                      UINTN trustedCertSize, UINT8 **data, UINTN *dataSize, UINT8 operation) {
  switch (operation) {
    case kPkcs7Release:
      // Erasing by key makes a release of an unknown or already released pointer succeed too. It
      // comes before the argument checks because it needs neither a size nor output pointers.
      signatures_.erase(p7Data);
      return EFI_SUCCESS;
    case kPkcs7VerifyDb:
    case kPkcs7DigestAlgorithm:
    case kPkcs7MatchDbx:
    case kPkcs7VerifyTimestamp:
    case kPkcs7SignerChain:
    case kPkcs7OtherCertificates:
      break;
    default:
      return EFI_UNSUPPORTED;
  }
  if (p7Data == nullptr || p7Size == 0 || data == nullptr || dataSize == nullptr)
    return EFI_INVALID_PARAMETER;
  bool needsTrustedCert =
      operation == kPkcs7VerifyDb || operation == kPkcs7MatchDbx || operation == kPkcs7VerifyTimestamp;
  if (needsTrustedCert && (trustedCert == nullptr || trustedCertSize == 0)) return EFI_INVALID_PARAMETER;
  // For these two operations *data is the caller's own buffer, written or read in place. The list
  // operations set *data themselves, so they accept null in it.
  if ((operation == kPkcs7DigestAlgorithm || operation == kPkcs7VerifyDb) && *data == nullptr)
    return EFI_INVALID_PARAMETER;

  // This must follow the argument checks, since it reads p7Size bytes from p7Data.
  Signature *signature = Open(p7Data, p7Size);
  if (signature == nullptr) return EFI_SECURITY_VIOLATION;

  switch (operation) {
    case kPkcs7DigestAlgorithm:
      // Reports the algorithm the blob names for the image digest, so the caller knows which hash
      // to compute for kPkcs7VerifyDb. Nothing is verified at this point.
      switch (signature->digestNid) {
        case NID_sha1:
          (*data)[0] = kPkcs7Sha1;
          return EFI_SUCCESS;
        case NID_sha256:
          (*data)[0] = kPkcs7Sha256;
          return EFI_SUCCESS;
        case NID_sha384:
          (*data)[0] = kPkcs7Sha384;
          return EFI_SUCCESS;
        case NID_sha512:
          (*data)[0] = kPkcs7Sha512;
          return EFI_SUCCESS;
        default:
          return EFI_UNSUPPORTED;
      }

    case kPkcs7VerifyDb: {
      X509Ptr trusted = ParseCertificate(trustedCert, trustedCertSize);
      if (!trusted) return EFI_SECURITY_VIOLATION;
      // Here *data and *dataSize are inputs: the digest the caller computed over the image. This
      // ties the signature to that image, and as the cheapest test it comes before the public key
      // work.
      if (signature->imageDigest.size() != *dataSize ||
          std::memcmp(signature->imageDigest.data(), *data, *dataSize) != 0)
        return EFI_SECURITY_VIOLATION;
      // Three facts make a success: the digest matches, the signer signed that digest, and the
      // signer chains to this database entry. The first two do not depend on the entry, so trying
      // several entries repeats only the chain check.
      if (!SignatureIsValid(*signature)) return EFI_SECURITY_VIOLATION;
      return ChainsTo(signature->signer, signature->p7->d.sign->cert, trusted.get()) ? EFI_SUCCESS
                                                                                     : EFI_SECURITY_VIOLATION;
    }

    case kPkcs7MatchDbx: {
      // 48, 64 or 80 bytes: a certificate's to-be-signed digest (SHA-256/384/512) and the
      // revocation time; anything else a DER certificate (no certificate is that small).
      const EVP_MD *md = trustedCertSize == 32 + 16   ? EVP_sha256()
                         : trustedCertSize == 48 + 16 ? EVP_sha384()
                         : trustedCertSize == 64 + 16 ? EVP_sha512()
                                                      : nullptr;
      if (md != nullptr) {
        // An entry of 48 bytes gives size 32 and a SHA-256 comparison with the first 32 bytes. The
        // trailing 16 bytes are left for the caller to interpret. In this operation EFI_SUCCESS
        // means that the entry matched, so the signature is revoked.
        UINTN size = trustedCertSize - 16;
        for (const std::vector<UINT8> &der : signature->chainDer) {
          ByteView tbs;
          UINT8 digest[EVP_MAX_MD_SIZE];
          unsigned digestSize = 0;
          if (TbsCertificate({der.data(), der.size()}, &tbs) && Digest(md, tbs, digest, &digestSize) &&
              digestSize == size && std::memcmp(digest, trustedCert, size) == 0)
            return EFI_SUCCESS;
        }
        return EFI_SECURITY_VIOLATION;
      }
      // Comparing encoded bytes settles the common case without parsing the entry or building a
      // chain.
      for (const std::vector<UINT8> &der : signature->chainDer)
        if (der.size() == trustedCertSize && std::memcmp(der.data(), trustedCert, der.size()) == 0)
          return EFI_SUCCESS;
      // A revoked certificate the signature does not carry (a root, typically) that issued the
      // top of its chain.
      X509Ptr revoked = ParseCertificate(trustedCert, trustedCertSize);
      if (revoked && ChainsTo(signature->signer, signature->p7->d.sign->cert, revoked.get()))
        return EFI_SUCCESS;
      return EFI_SECURITY_VIOLATION;
    }

    case kPkcs7VerifyTimestamp: {
      X509Ptr trusted = ParseCertificate(trustedCert, trustedCertSize);
      if (!trusted) return EFI_SECURITY_VIOLATION;
      // Written through the lambdas' reference when a timestamp has fully verified, so a rejected
      // one cannot leave its time here.
      INT64 seconds = 0;
      bool found = AnyUnsignedAttribute(signature->signerInfo, kRfc3161TimestampOid, [&](ByteView token) {
        return Rfc3161Timestamp(*signature, token, trusted.get(), &seconds);
      });
      // The older countersignature is tried only if no RFC 3161 token was accepted, so it cannot
      // replace a time already found.
      found =
          found || AnyUnsignedAttribute(signature->signerInfo, kCountersignatureOid, [&](ByteView counter) {
            return AuthenticodeCountersignature(*signature, counter, trusted.get(), &seconds);
          });
      if (!found) return EFI_SECURITY_VIOLATION;
      *dataSize = static_cast<UINTN>(static_cast<UINT64>(seconds));
      return EFI_SUCCESS;
    }

    case kPkcs7SignerChain:
      return CertificateList(*signature, true, data, dataSize);
    case kPkcs7OtherCertificates:
      return CertificateList(*signature, false, data, dataSize);
  }
  return EFI_UNSUPPORTED;
}

// Builds one pool buffer: a count byte followed by that many records of size and address. The
// service keeps no pointer to the buffer, so freeing it falls to the caller. The certificates are
// not copied, so the addresses hold only while the parsed signature does.
EFI_STATUS SignatureService::CertificateList(const Signature &signature, bool chain, UINT8 **data,
                                             UINTN *dataSize) {
  const std::vector<std::vector<UINT8>> &ders = chain ? signature.chainDer : signature.otherDer;
  // The chain already respects the limit, but the other certificates may exceed it: of 300, the
  // first 255 are listed. With none, the result is a single zero byte.
  UINTN count = ders.size() < kMaxListedCertificates ? ders.size() : kMaxListedCertificates;
  UINTN size = 1 + count * sizeof(SignatureServiceCertificateRecord);
  void *buffer = nullptr;
  EFI_STATUS status = platform_.BootServices()->AllocatePool(EfiBootServicesData, size, &buffer);
  if (EFI_ERROR(status)) return status;
  auto *bytes = static_cast<UINT8 *>(buffer);
  bytes[0] = static_cast<UINT8>(count);
  for (UINTN i = 0; i < count; ++i) {
    SignatureServiceCertificateRecord record{
        static_cast<UINT32>(ders[i].size()),
        static_cast<UINT64>(reinterpret_cast<uintptr_t>(ders[i].data()))};
    // Records start at offset 1, right after the count, so they are not aligned for their fields;
    // copying the bytes avoids a misaligned write. Readers of the buffer need the same care.
    std::memcpy(bytes + 1 + i * sizeof record, &record, sizeof record);
  }
  *data = bytes;
  *dataSize = size;
  return EFI_SUCCESS;
}

}  // namespace sim
