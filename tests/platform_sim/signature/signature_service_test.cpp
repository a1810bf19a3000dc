// The signature service's VerifyPkcs7 against Authenticode signatures made by osslsigncode and
// sbsign at test time (tests/signing/make_authenticode_fixtures.sh) and Debian's signed shim and
// GRUB, called through the protocol as the image security driver calls it.
#include "platform_sim/signature/signature_service.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform_sim/platform.h"

namespace sim {
namespace {

using Bytes = std::vector<UINT8>;

// Feeds signature blobs from fixture files, some of them edited with OpenSSL first, to VerifyPkcs7
// and checks the status and the data it returns. The fixture class wraps the raw protocol call in
// one helper per kind of operation. The service keeps parsed state for a blob until it is
// released, so a test either hands its blob to Keep, which has TearDown release it, or calls
// Release itself. TearDown then demands that no signature is open and that the platform reports no
// leaks. The free functions read fixtures, damage bytes, and build dbx entries, altered
// certificate sets and countersignatures.
std::string FixturePath(const std::string &name) {
  return std::string(FW_AUTHENTICODE_FIXTURE_DIR) + "/" + name;
}

// A missing file records a test failure but does not stop the test, which goes on with empty
// bytes.
Bytes ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing fixture " << path;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
Bytes Fixture(const std::string &name) {
  return ReadFile(FixturePath(name));
}

// NAME.sha256 and the like: the Authenticode digest in hex.
Bytes Digest(const std::string &name) {
  Bytes text = Fixture(name);
  Bytes digest;
  // Two hex digits make one byte, up to the first line end: "3a7f" and a newline give 0x3A, 0x7F.
  // Testing i + 1 keeps the pair inside the text when the file has no newline or an odd digit is
  // left over.
  for (size_t i = 0; i + 1 < text.size() && text[i] != '\n'; i += 2)
    digest.push_back(
        static_cast<UINT8>(std::stoi(std::string(text.begin() + i, text.begin() + i + 2), nullptr, 16)));
  return digest;
}

// Works on a copy, so the caller's original stays intact for the next flip. A position past the
// end throws instead of writing out of bounds.
Bytes Flipped(Bytes bytes, size_t at) {
  bytes.at(at) ^= 0x01;
  return bytes;
}

// The deleters let unique_ptr give OpenSSL objects back through OpenSSL's own free functions, also
// when an ASSERT leaves a test early.
struct Pkcs7Free {
  void operator()(PKCS7 *p) const { PKCS7_free(p); }
};
struct X509Free {
  void operator()(X509 *p) const { X509_free(p); }
};
struct KeyFree {
  void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Free>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

Pkcs7Ptr ParsePkcs7(const Bytes &der) {
  // d2i_PKCS7 moves the pointer it is given past what it read, hence the local copy. It returns
  // null for bytes that do not parse, and the helpers that edit a blob use the result unchecked,
  // so give them well-formed input.
  const unsigned char *p = der.data();
  return Pkcs7Ptr(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
}
Bytes Encode(PKCS7 *p7) {
  // A null out pointer makes OpenSSL allocate the buffer, which therefore has to go back through
  // OPENSSL_free after the copy. A failed encoding has a length of zero or less and yields empty
  // bytes.
  unsigned char *out = nullptr;
  int length = i2d_PKCS7(p7, &out);
  Bytes der(out, out + (length > 0 ? length : 0));
  OPENSSL_free(out);
  return der;
}
X509Ptr ParseCertificate(const Bytes &der) {
  const unsigned char *p = der.data();
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// A dbx "X509_SHA256/384/512" entry's data: the digest of the certificate's to-be-signed part,
// re-encoded by OpenSSL, then a zero EFI_TIME.
Bytes TbsHashEntry(const Bytes &certificateDer, const EVP_MD *md) {
  X509Ptr certificate = ParseCertificate(certificateDer);
  unsigned char *tbs = nullptr;
  int length = i2d_re_X509_tbs(certificate.get(), &tbs);
  // The vector starts as 64 zero bytes and is cut or grown to digest size + 16. For SHA-256 that
  // is 48 bytes, whose last 16 are still the initial zeros; for SHA-512 it is 80, and resize
  // supplies the zeros.
  Bytes entry(EVP_MAX_MD_SIZE);
  unsigned size = 0;
  EVP_Digest(tbs, static_cast<size_t>(length), entry.data(), &size, md, nullptr);
  OPENSSL_free(tbs);
  entry.resize(size + 16, 0);
  return entry;
}

// The PKCS#7 blob of an image's first certificate-table entry, as far as the file holds it.
Bytes FirstCertificateEntry(const Bytes &image) {
  // Copies the four bytes because a field in the file need not be aligned for a UINT32. The value
  // is read in the host's byte order, which has to be little-endian like the PE format.
  auto u32 = [&](size_t at) {
    UINT32 v;
    std::memcpy(&v, image.data() + at, 4);
    return v;
  };
  // The DOS header holds the offset of the PE signature at 0x3C. The optional header, which starts
  // with its magic, follows 4 signature bytes and a 20-byte COFF header, hence pe + 24.
  UINT32 pe = u32(0x3C);
  UINT16 magic;
  std::memcpy(&magic, image.data() + pe + 24, 2);
  // This is the certificate table's data directory entry, the fifth one. Its place is 24 + 96 + 4
  // * 8 = 0x98 in PE32 (magic 0x10B) and 24 + 112 + 32 = 0xA8 in PE32+. Unlike the other
  // directories it holds a file offset, so it can index the image directly.
  UINT32 offset = u32(pe + (magic == 0x10B ? 0x98 : 0xA8));
  // Skips the entry's 8-byte header and gives nothing when no byte follows it. The entry's own
  // length field is not consulted: the result runs to the end of the file.
  if (offset + 8 >= image.size()) return {};
  return Bytes(image.begin() + offset + 8, image.end());
}

class SignatureServiceTest : public ::testing::Test {
 protected:
  // The releases must come first, since a signature still held would fail both checks. Blobs that
  // never parsed are released here as well, so a release has to succeed for them too.
  void TearDown() override {
    for (const Bytes *blob : opened_) Release(*blob);
    EXPECT_EQ(service.OpenSignatures(), 0u);
    EXPECT_TRUE(platform.Leaks().empty()) << platform.Leaks().front();
  }

  // The blob's signature state is released at the end of the test.
  const Bytes &Keep(Bytes blob) {
    // Each blob lives in its own heap object, so the returned reference and the address of its
    // bytes stay the same when kept_ grows. The tests hold several such references at once, and
    // the service is later asked to release the blob by that same address.
    kept_.push_back(std::make_unique<Bytes>(std::move(blob)));
    opened_.push_back(kept_.back().get());
    return *kept_.back();
  }
  // Each call loads and registers a new copy. Asking twice for one name gives two blobs at
  // different addresses, each with its own release.
  const Bytes &P7(const std::string &name) { return Keep(Fixture(name)); }

  // An empty blob is passed as a null pointer with size 0, and a null trusted argument becomes a
  // null pointer and size 0 as well.
  EFI_STATUS Call(const Bytes &p7, const Bytes *trusted, UINT8 **data, UINTN *dataSize, UINT8 operation,
                  UINT32 flags = kPkcs7FlagsVerify) {
    return protocol->VerifyPkcs7(protocol, p7.empty() ? nullptr : p7.data(), p7.size(),
                                 trusted != nullptr ? trusted->data() : nullptr,
                                 trusted != nullptr ? trusted->size() : 0, data, dataSize, operation, flags);
  }
  // Operations 1, 12, 16 as the driver makes them: Data points at a copy of the digest's address.
  EFI_STATUS Check(const Bytes &p7, const Bytes &trusted, Bytes digest, UINT8 operation,
                   UINTN *dataSizeOut = nullptr) {
    // The protocol takes Data as a pointer to a pointer, so the digest's address needs a variable
    // of its own. The size is also an output: the timestamp operation returns the signing time in
    // it, which dataSizeOut hands on.
    UINT8 *address = digest.data();
    UINTN size = digest.size();
    EFI_STATUS status = Call(p7, &trusted, &address, &size, operation);
    if (dataSizeOut != nullptr) *dataSizeOut = size;
    return status;
  }
  EFI_STATUS Algorithm(const Bytes &p7, UINT8 *algorithm) {
    // For this query Data leads to the caller's single byte, where the answer is written. It
    // differs from the list operations, which return a buffer of their own.
    UINT8 *buffer = algorithm;
    UINTN size = 0;
    return Call(p7, nullptr, &buffer, &size, kPkcs7DigestAlgorithm, kPkcs7FlagsQuery);
  }
  // Operation 17 or 18, the list decoded into DER certificates; the pool buffer is freed.
  EFI_STATUS List(const Bytes &p7, UINT8 operation, std::vector<Bytes> *certificates) {
    // Starts as null because the service allocates the list and stores its address here. After an
    // error there is nothing to free, and the caller's vector is left as it was.
    UINT8 *buffer = nullptr;
    UINTN size = 0;
    EFI_STATUS status = Call(p7, nullptr, &buffer, &size, operation);
    if (EFI_ERROR(status)) return status;
    EXPECT_NE(buffer, nullptr);
    // The list is one count byte followed by that many records without padding. With three
    // certificates the size is 1 + 3 * sizeof(record), and no record is sure to be aligned, so
    // each is copied out with memcpy before use.
    EXPECT_EQ(size, 1u + buffer[0] * sizeof(SignatureServiceCertificateRecord));
    certificates->clear();
    for (UINTN i = 0; i < buffer[0]; ++i) {
      SignatureServiceCertificateRecord record;
      std::memcpy(&record, buffer + 1 + i * sizeof record, sizeof record);
      // The record holds an address, not the certificate itself. Those bytes belong to the
      // service's state for the signature, so they are copied while it is still open, and freeing
      // the list does not free them.
      const auto *der = reinterpret_cast<const UINT8 *>(static_cast<uintptr_t>(record.Address));
      certificates->emplace_back(der, der + record.Length);
    }
    EXPECT_EQ(platform.BootServices()->FreePool(buffer), EFI_SUCCESS);
    return status;
  }
  // Must get the blob at the address and with the bytes used in the earlier calls, before its
  // memory is freed or reused.
  void Release(const Bytes &p7) {
    EXPECT_EQ(
        protocol->VerifyPkcs7(protocol, p7.data(), p7.size(), nullptr, 0, nullptr, nullptr, kPkcs7Release, 0),
        EFI_SUCCESS);
  }

  // Members are destroyed in reverse order, so the blobs go first, then the service, then the
  // platform it was built on. TearDown runs before all of that, while the blobs can still be
  // released.
  Platform platform;
  SignatureService service{platform};
  SignatureServiceProtocol *protocol = service.Protocol();

 private:
  std::vector<std::unique_ptr<Bytes>> kept_;
  std::vector<const Bytes *> opened_;
};

TEST_F(SignatureServiceTest, InstallsTheProtocolOnANewHandle) {
  ASSERT_EQ(service.Install(), EFI_SUCCESS);
  void *found = nullptr;
  ASSERT_EQ(platform.BootServices()->LocateProtocol(&SIGNATURE_SERVICE_PROTOCOL_GUID, nullptr, &found),
            EFI_SUCCESS);
  EXPECT_EQ(found, protocol);
  EXPECT_NE(service.Handle(), nullptr);
  // The protocol pointer must lead back to the very service object that handed it out.
  EXPECT_EQ(SignatureService::FromProtocol(protocol), &service);
  EXPECT_EQ(service.Uninstall(), EFI_SUCCESS);
  // Looking the protocol up again proves that Uninstall took it out of the handle database and did
  // not just report success.
  EXPECT_EQ(platform.BootServices()->LocateProtocol(&SIGNATURE_SERVICE_PROTOCOL_GUID, nullptr, &found),
            EFI_NOT_FOUND);
}

TEST_F(SignatureServiceTest, ReportsTheIndirectDataDigestAlgorithm) {
  struct Case {
    const char *p7;
    UINT8 algorithm;
  } cases[] = {
      {"db-sha1.p7", kPkcs7Sha1},      {"db-sha256.p7", kPkcs7Sha256}, {"db-sha384.p7", kPkcs7Sha384},
      {"db-sha512.p7", kPkcs7Sha512},  {"leaf.p7", kPkcs7Sha256},      {"nested.p7", kPkcs7Sha256},
      {"appended.2.p7", kPkcs7Sha256}, {"shim.p7", kPkcs7Sha256},      {"grub.p7", kPkcs7Sha256},
  };
  for (const Case &c : cases) {
    // A filler value, so that a call which succeeds without writing the byte does not pass by
    // chance.
    UINT8 algorithm = 0xEE;
    EXPECT_EQ(Algorithm(P7(c.p7), &algorithm), EFI_SUCCESS) << c.p7;
    EXPECT_EQ(algorithm, c.algorithm) << c.p7;
  }
}

TEST_F(SignatureServiceTest, VerifiesTheSignerChainAndTheImageDigest) {
  // Each row gives a signature, the one db entry to trust and the file with the image digest to
  // compare. A wrong signer and a wrong digest must give the same status, EFI_SECURITY_VIOLATION.
  struct Case {
    const char *p7;
    const char *trusted;
    const char *digest;
    EFI_STATUS expected;
  } cases[] = {
      // The leaf's chain is trusted at any of its levels, and only there.
      {"leaf.p7", "root.cer", "leaf.sha256", EFI_SUCCESS},
      {"leaf.p7", "intermediate.cer", "leaf.sha256", EFI_SUCCESS},
      {"leaf.p7", "leaf.cer", "leaf.sha256", EFI_SUCCESS},
      {"leaf.p7", "db.cer", "leaf.sha256", EFI_SECURITY_VIOLATION},
      {"leaf.p7", "unrelated.cer", "leaf.sha256", EFI_SECURITY_VIOLATION},
      {"leaf.p7", "tsa.cer", "leaf.sha256", EFI_SECURITY_VIOLATION},
      // Each digest algorithm, and a digest of the wrong algorithm (another length).
      {"db-sha1.p7", "db.cer", "db-sha1.sha1", EFI_SUCCESS},
      {"db-sha256.p7", "db.cer", "db-sha256.sha256", EFI_SUCCESS},
      {"db-sha384.p7", "db.cer", "db-sha384.sha384", EFI_SUCCESS},
      {"db-sha512.p7", "db.cer", "db-sha512.sha512", EFI_SUCCESS},
      {"db-sha384.p7", "db.cer", "db-sha384.sha256", EFI_SECURITY_VIOLATION},
      {"db-sha256.p7", "db.cer", "db-sha256.sha512", EFI_SECURITY_VIOLATION},
      // Only the primary signature counts: the nested leaf signature is not looked at.
      {"nested.p7", "db.cer", "nested.sha256", EFI_SUCCESS},
      {"nested.p7", "root.cer", "nested.sha256", EFI_SECURITY_VIOLATION},
      // sbsign's signatures: the second certificate-table entry is the leaf's.
      {"appended.p7", "db.cer", "appended.sha256", EFI_SUCCESS},
      {"appended.2.p7", "root.cer", "appended.sha256", EFI_SUCCESS},
      {"appended.2.p7", "db.cer", "appended.sha256", EFI_SECURITY_VIOLATION},
      {"timestamped.p7", "root.cer", "timestamped.sha256", EFI_SUCCESS},
      // The signature value no longer matches the signed attributes.
      {"corrupt-signature.p7", "db.cer", "corrupt-signature.sha256", EFI_SECURITY_VIOLATION},
      // A db entry that is not a certificate.
      {"leaf.p7", "leaf.sha256", "leaf.sha256", EFI_SECURITY_VIOLATION},
  };
  for (const Case &c : cases) {
    const Bytes &p7 = P7(c.p7);
    Bytes digest = Digest(c.digest);
    EXPECT_EQ(Check(p7, Fixture(c.trusted), digest, kPkcs7VerifyDb), c.expected) << c.p7 << " " << c.trusted;
    if (c.expected == EFI_SUCCESS) {
      // Flipping a bit in the first and in the last byte shows that the comparison reaches both
      // ends of the digest.
      for (size_t at : {size_t{0}, digest.size() - 1})
        EXPECT_EQ(Check(p7, Fixture(c.trusted), Flipped(digest, at), kPkcs7VerifyDb), EFI_SECURITY_VIOLATION)
            << c.p7 << " with a digest flipped at " << at;
      // A digest cut by one byte agrees in every byte it has, so this fails if only the given
      // length is compared.
      Bytes shorter(digest.begin(), digest.end() - 1);
      EXPECT_EQ(Check(p7, Fixture(c.trusted), shorter, kPkcs7VerifyDb), EFI_SECURITY_VIOLATION) << c.p7;
    }
  }
}

TEST_F(SignatureServiceTest, VerifiesDebiansSignedShimAndGrubAgainstTheirCarriedIssuers) {
  // shim carries its signer and the CA above it (twice signed); GRUB carries only its signer.
  struct Case {
    const char *p7;
    const char *digest;
    size_t chainLength;
  } cases[] = {{"shim.p7", "shim.sha256", 2}, {"shim.2.p7", "shim.sha256", 2}, {"grub.p7", "grub.sha256", 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.p7);
    const Bytes &p7 = P7(c.p7);
    std::vector<Bytes> chain;
    // The list runs from the signer upwards, so front() is the signer and back() the highest
    // certificate carried. For GRUB the two are the same certificate.
    ASSERT_EQ(List(p7, kPkcs7SignerChain, &chain), EFI_SUCCESS);
    ASSERT_EQ(chain.size(), c.chainLength);
    const Bytes &top = chain.back();
    Bytes digest = Digest(c.digest);
    EXPECT_EQ(Check(p7, top, digest, kPkcs7VerifyDb), EFI_SUCCESS);
    EXPECT_EQ(Check(p7, chain.front(), digest, kPkcs7VerifyDb), EFI_SUCCESS);
    EXPECT_EQ(Check(p7, top, Flipped(digest, 5), kPkcs7VerifyDb), EFI_SECURITY_VIOLATION);
    EXPECT_EQ(Check(p7, Fixture("root.cer"), digest, kPkcs7VerifyDb), EFI_SECURITY_VIOLATION);
    // For this operation EFI_SUCCESS means that the entry matched, so the image counts as
    // forbidden. The same certificate therefore succeeds both as a db entry and as a dbx entry,
    // with opposite results for the image.
    EXPECT_EQ(Check(p7, top, digest, kPkcs7MatchDbx), EFI_SUCCESS);
    EXPECT_EQ(Check(p7, TbsHashEntry(chain.front(), EVP_sha256()), digest, kPkcs7MatchDbx), EFI_SUCCESS);
  }
}

// The leaf's signature with the root taken out of its certificates, and with an unrelated
// certificate added to them.
Bytes WithoutRoot(const Bytes &leafP7, const Bytes &rootDer) {
  // The signer's signature does not cover the carried certificates, so the set can be changed and
  // encoded again without spoiling the signature. If the root is not among them, the blob comes
  // back with the same certificates.
  Pkcs7Ptr p7 = ParsePkcs7(leafP7);
  STACK_OF(X509) *certificates = p7->d.sign->cert;
  X509Ptr root = ParseCertificate(rootDer);
  for (int i = 0; i < sk_X509_num(certificates); ++i) {
    if (X509_cmp(sk_X509_value(certificates, i), root.get()) == 0) {
      // sk_X509_delete only takes the pointer off the stack and returns it, so the certificate has
      // to be freed here. Leaving the loop at once also avoids indexing a stack whose entries have
      // moved.
      X509_free(sk_X509_delete(certificates, i));
      break;
    }
  }
  return Encode(p7.get());
}
Bytes WithCertificate(const Bytes &p7Der, const Bytes &certificateDer) {
  Pkcs7Ptr p7 = ParsePkcs7(p7Der);
  X509Ptr certificate = ParseCertificate(certificateDer);
  // The PKCS7 object takes a reference of its own, so the smart pointer may still drop its one at
  // the end.
  PKCS7_add_certificate(p7.get(), certificate.get());
  return Encode(p7.get());
}

TEST_F(SignatureServiceTest, MatchesDbxCertificatesAndToBeSignedDigestsOfTheSignerChain) {
  const Bytes &leafP7 = P7("leaf.p7");
  // With this blob the dbx root can match only through the intermediate it issued, since looking
  // among the carried certificates would not find it.
  const Bytes &rootless = Keep(WithoutRoot(leafP7, Fixture("root.cer")));
  Bytes digest = Digest("leaf.sha256");
  struct Case {
    const char *name;
    const Bytes &p7;
    Bytes entry;
    EFI_STATUS expected;
  } cases[] = {
      {"the signer", leafP7, Fixture("leaf.cer"), EFI_SUCCESS},
      {"the intermediate", leafP7, Fixture("intermediate.cer"), EFI_SUCCESS},
      {"the carried root", leafP7, Fixture("root.cer"), EFI_SUCCESS},
      {"a root the signature does not carry", rootless, Fixture("root.cer"), EFI_SUCCESS},
      {"an unrelated certificate", leafP7, Fixture("unrelated.cer"), EFI_SECURITY_VIOLATION},
      {"another self-signed signer", leafP7, Fixture("db.cer"), EFI_SECURITY_VIOLATION},
      {"signer tbs SHA-256", leafP7, TbsHashEntry(Fixture("leaf.cer"), EVP_sha256()), EFI_SUCCESS},
      {"signer tbs SHA-384", leafP7, TbsHashEntry(Fixture("leaf.cer"), EVP_sha384()), EFI_SUCCESS},
      {"signer tbs SHA-512", leafP7, TbsHashEntry(Fixture("leaf.cer"), EVP_sha512()), EFI_SUCCESS},
      {"intermediate tbs SHA-256", leafP7, TbsHashEntry(Fixture("intermediate.cer"), EVP_sha256()),
       EFI_SUCCESS},
      {"unrelated tbs SHA-256", leafP7, TbsHashEntry(Fixture("unrelated.cer"), EVP_sha256()),
       EFI_SECURITY_VIOLATION},
      {"unrelated tbs SHA-512", leafP7, TbsHashEntry(Fixture("unrelated.cer"), EVP_sha512()),
       EFI_SECURITY_VIOLATION},
      // The certificate's digest, not its to-be-signed part's.
      {"signer whole-certificate SHA-256", leafP7,
       [] {
         // Has the same 32 + 16 bytes as a valid SHA-256 entry, so it is refused for its digest
         // and not for its shape.
         Bytes der = Fixture("leaf.cer"), entry(32 + 16, 0);
         EVP_Digest(der.data(), der.size(), entry.data(), nullptr, EVP_sha256(), nullptr);
         return entry;
       }(),
       EFI_SECURITY_VIOLATION},
  };
  for (const Case &c : cases) EXPECT_EQ(Check(c.p7, c.entry, digest, kPkcs7MatchDbx), c.expected) << c.name;

  // A certificate carried in the signature but not in the signer's chain is not the signer's.
  const Bytes &withUnrelated = Keep(WithCertificate(Fixture("db-sha256.p7"), Fixture("unrelated.cer")));
  EXPECT_EQ(Check(withUnrelated, Fixture("unrelated.cer"), digest, kPkcs7MatchDbx), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(
      Check(withUnrelated, TbsHashEntry(Fixture("unrelated.cer"), EVP_sha256()), digest, kPkcs7MatchDbx),
      EFI_SECURITY_VIOLATION);
}

TEST_F(SignatureServiceTest, ListsTheSignerChainAndTheOtherCarriedCertificates) {
  const Bytes root = Fixture("root.cer"), intermediate = Fixture("intermediate.cer"),
              leaf = Fixture("leaf.cer"), db = Fixture("db.cer"), unrelated = Fixture("unrelated.cer");
  const Bytes &withUnrelated = Keep(WithCertificate(Fixture("db-sha256.p7"), unrelated));
  const Bytes &rootless = Keep(WithoutRoot(Fixture("leaf.p7"), root));
  // The expected lists are compared in order, signer first. A missing root just ends the chain at
  // the intermediate and is no error, and a carried certificate has to appear in exactly one of
  // the two lists.
  struct Case {
    const char *name;
    const Bytes &p7;
    std::vector<Bytes> chain;
    std::vector<Bytes> others;
  } cases[] = {
      {"leaf.p7", P7("leaf.p7"), {leaf, intermediate, root}, {}},
      {"timestamped.p7", P7("timestamped.p7"), {leaf, intermediate, root}, {}},
      {"without its root", rootless, {leaf, intermediate}, {}},
      {"db-sha256.p7", P7("db-sha256.p7"), {db}, {}},
      {"with an unrelated certificate", withUnrelated, {db}, {unrelated}},
  };
  for (const Case &c : cases) {
    std::vector<Bytes> chain, others;
    ASSERT_EQ(List(c.p7, kPkcs7SignerChain, &chain), EFI_SUCCESS) << c.name;
    ASSERT_EQ(List(c.p7, kPkcs7OtherCertificates, &others), EFI_SUCCESS) << c.name;
    EXPECT_EQ(chain, c.chain) << c.name;
    EXPECT_EQ(others, c.others) << c.name;
  }
}

TEST_F(SignatureServiceTest, CertificateAddressesStayValidUntilTheSignatureIsReleased) {
  // Not given to Keep, because the test releases this signature itself and watches the count drop.
  // The blob must not be changed or moved until then.
  Bytes p7 = Fixture("leaf.p7");
  UINT8 *list = nullptr;
  UINTN size = 0;
  ASSERT_EQ(Call(p7, nullptr, &list, &size, kPkcs7SignerChain), EFI_SUCCESS);
  // Other calls on the same signature and on another one in between.
  const Bytes &other = P7("db-sha256.p7");
  EXPECT_EQ(Check(other, Fixture("db.cer"), Digest("db-sha256.sha256"), kPkcs7VerifyDb), EFI_SUCCESS);
  EXPECT_EQ(Check(p7, Fixture("root.cer"), Digest("leaf.sha256"), kPkcs7VerifyDb), EFI_SUCCESS);
  SignatureServiceCertificateRecord record;
  // The first record starts right after the count byte and describes the signer, hence the
  // comparison with leaf.cer. The address is used only now, after the calls on both signatures, to
  // show that they left it valid.
  std::memcpy(&record, list + 1, sizeof record);
  const auto *der = reinterpret_cast<const UINT8 *>(static_cast<uintptr_t>(record.Address));
  EXPECT_EQ(Bytes(der, der + record.Length), Fixture("leaf.cer"));
  EXPECT_EQ(service.OpenSignatures(), 2u);
  // Three calls were made on two blobs, the leaf's being used twice, so a count of 3 would mean
  // that the stored state was not found again.
  EXPECT_EQ(service.Counters().signaturesParsed, 2u) << "each signature is parsed once";
  // The list and the signature state have separate lifetimes: FreePool returns only the list, and
  // the certificates stay until the release.
  EXPECT_EQ(platform.BootServices()->FreePool(list), EFI_SUCCESS);
  Release(p7);
  // Only the leaf's state is gone. The other signature is still open and is left to TearDown.
  EXPECT_EQ(service.OpenSignatures(), 1u);
}

TEST_F(SignatureServiceTest, ParsesAgainWhenAPointerIsReusedForOtherBytes) {
  const Bytes sha384 = Fixture("db-sha384.p7"), sha512 = Fixture("db-sha512.p7");
  Bytes buffer;
  // Reserving room for the larger blob first lets both assignments reuse the same memory, so the
  // second signature appears at the first one's address. The ASSERT on data() below guards this,
  // as the test would prove nothing after a reallocation.
  buffer.reserve(std::max(sha384.size(), sha512.size()));
  const UINT8 *address = buffer.data();
  buffer = sha384;
  UINT8 algorithm = 0;
  ASSERT_EQ(Algorithm(buffer, &algorithm), EFI_SUCCESS);
  EXPECT_EQ(algorithm, kPkcs7Sha384);
  buffer = sha512;
  ASSERT_EQ(buffer.data(), address);
  ASSERT_EQ(Algorithm(buffer, &algorithm), EFI_SUCCESS);
  EXPECT_EQ(algorithm, kPkcs7Sha512);
  // The new bytes replace the state held for that address instead of adding a second one: two
  // parses, but one open signature and one release.
  EXPECT_EQ(service.OpenSignatures(), 1u);
  EXPECT_EQ(service.Counters().signaturesParsed, 2u);
  Release(buffer);
}

// db-sha256's signature with an older Authenticode countersignature by the TSA key: a
// SignerInfo over the signer's signature value with a signingTime attribute.
Bytes WithCountersignature(const Bytes &p7Der, time_t signingTime, bool overOtherBytes) {
  Pkcs7Ptr p7 = ParsePkcs7(p7Der);
  // A borrowed pointer to the first signer inside p7, so it is not freed here and is valid only as
  // long as p7 is.
  PKCS7_SIGNER_INFO *signer = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0);
  X509Ptr tsa = ParseCertificate(Fixture("tsa.cer"));
  FILE *keyFile = std::fopen(FixturePath("tsa.key").c_str(), "r");
  EXPECT_NE(keyFile, nullptr);
  std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_PrivateKey(keyFile, nullptr, nullptr, nullptr));
  std::fclose(keyFile);

  PKCS7_SIGNER_INFO *counter = PKCS7_SIGNER_INFO_new();
  // Sets the issuer, serial number, key and digest algorithm from the TSA's certificate. The
  // attributes added next are what gets signed, so they all have to be in place before
  // PKCS7_SIGNER_INFO_sign.
  EXPECT_EQ(PKCS7_SIGNER_INFO_set(counter, tsa.get(), key.get(), EVP_sha256()), 1);
  PKCS7_add_signed_attribute(counter, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data));
  // The add0 form takes over the new time object, so it is not freed here.
  PKCS7_add0_attrib_signing_time(counter, ASN1_TIME_set(nullptr, signingTime));
  // A countersignature covers the signer's signature value, not the image. With overOtherBytes one
  // bit of the copy is flipped before hashing, so the countersignature is sound in itself but its
  // digest attribute does not fit this signer.
  Bytes value(signer->enc_digest->data, signer->enc_digest->data + signer->enc_digest->length);
  if (overOtherBytes) value[0] ^= 1;
  UINT8 digest[32];
  EVP_Digest(value.data(), value.size(), digest, nullptr, EVP_sha256(), nullptr);
  PKCS7_add1_attrib_digest(counter, digest, sizeof digest);
  EXPECT_EQ(PKCS7_SIGNER_INFO_sign(counter), 1);

  unsigned char *der = nullptr;
  int length = i2d_PKCS7_SIGNER_INFO(counter, &der);
  PKCS7_SIGNER_INFO_free(counter);
  // The attribute needs the encoded SignerInfo wrapped as an ASN.1 sequence. ASN1_STRING_set
  // copies the bytes, so der can be freed at once, while sequence passes to the attribute and must
  // not be freed.
  ASN1_STRING *sequence = ASN1_STRING_new();
  ASN1_STRING_set(sequence, der, length);
  OPENSSL_free(der);
  PKCS7_add_attribute(signer, NID_pkcs9_countersignature, V_ASN1_SEQUENCE, sequence);
  // The blob has to carry the TSA's certificate along with the countersignature that refers to it.
  PKCS7_add_certificate(p7.get(), tsa.get());
  return Encode(p7.get());
}

TEST_F(SignatureServiceTest, VerifiesTimestampsAgainstTheDbtCertificate) {
  const UINT64 tsaTime = std::stoull(std::string(
      reinterpret_cast<const char *>(Fixture("tsa-time.txt").data()), Fixture("tsa-time.txt").size()));
  // 1546304400 in all, a fixed time well away from that of the fixture's token, so the two kinds
  // of timestamp cannot be mixed up.
  const time_t legacyTime = 1546300800 + 3600;  // 2019-01-01 01:00:00
  const Bytes &countersigned = Keep(WithCountersignature(Fixture("db-sha256.p7"), legacyTime, false));
  const Bytes &countersignedOther = Keep(WithCountersignature(Fixture("db-sha256.p7"), legacyTime, true));
  struct Case {
    const char *name;
    const Bytes &p7;
    const char *trusted;
    EFI_STATUS expected;
    UINT64 time;
  } cases[] = {
      {"RFC 3161 token, its TSA", P7("timestamped.p7"), "tsa.cer", EFI_SUCCESS, tsaTime},
      {"RFC 3161 token, the signer's root", P7("timestamped.p7"), "root.cer", EFI_SECURITY_VIOLATION, 0},
      {"RFC 3161 token, an unrelated certificate", P7("timestamped.p7"), "unrelated.cer",
       EFI_SECURITY_VIOLATION, 0},
      {"no timestamp", P7("leaf.p7"), "tsa.cer", EFI_SECURITY_VIOLATION, 0},
      {"countersignature, its TSA", countersigned, "tsa.cer", EFI_SUCCESS, static_cast<UINT64>(legacyTime)},
      {"countersignature, the signer's certificate", countersigned, "db.cer", EFI_SECURITY_VIOLATION, 0},
      {"countersignature over other bytes", countersignedOther, "tsa.cer", EFI_SECURITY_VIOLATION, 0},
  };
  // One digest serves all rows, which differ only in the blob and the trusted certificate.
  Bytes digest = Digest("leaf.sha256");
  for (const Case &c : cases) {
    UINTN dataSize = 0;
    EXPECT_EQ(Check(c.p7, Fixture(c.trusted), digest, kPkcs7VerifyTimestamp, &dataSize), c.expected)
        << c.name;
    // On success the size output carries the time in seconds, compared here in its low 32 bits.
    // Both expected times must fit there: 1546304400 is below 4294967296, so the mask takes
    // nothing from it. After a failure the output is not looked at.
    if (c.expected == EFI_SUCCESS) EXPECT_EQ(dataSize & 0xFFFFFFFFu, c.time) << c.name;
  }
  // The countersigned signature still verifies: the unsigned attribute is outside what is signed.
  EXPECT_EQ(Check(countersigned, Fixture("db.cer"), Digest("db-sha256.sha256"), kPkcs7VerifyDb), EFI_SUCCESS);
}

TEST_F(SignatureServiceTest, RefusesMalformedSignaturesAndBadArguments) {
  const Bytes leaf = Fixture("leaf.p7");
  // A fixed seed keeps the noise the same on each run, so a failure can be repeated.
  std::mt19937 random(11);
  Bytes noise(1500);
  for (UINT8 &b : noise) b = static_cast<UINT8>(random());
  Pkcs7Ptr stripped = ParsePkcs7(leaf);
  // Frees the certificates and the stack itself. The field must then be set to null, or Encode
  // would read freed memory and the smart pointer would free it a second time.
  sk_X509_pop_free(stripped->d.sign->cert, X509_free);
  stripped->d.sign->cert = nullptr;
  // Storing addresses is sound because Keep's references stay valid when more blobs are added.
  // SCOPED_TRACE reports a failing blob by its index in this list.
  const Bytes *blobs[] = {
      &Keep(Bytes(leaf.begin(), leaf.begin() + leaf.size() / 2)),
      &Keep(Bytes(leaf.begin(), leaf.end() - 1)),
      &Keep(Bytes(leaf.begin(), leaf.begin() + 1)),
      &Keep(noise),
      &P7("wrong-content-type.p7"),
      &Keep(Encode(stripped.get())),  // no certificates: no signer
      &Keep(FirstCertificateEntry(Fixture("truncated-table.efi"))),
  };
  Bytes root = Fixture("root.cer"), digest = Digest("leaf.sha256");
  for (size_t i = 0; i < std::size(blobs); ++i) {
    SCOPED_TRACE(i);
    const Bytes &blob = *blobs[i];
    UINT8 algorithm = 0;
    // Any error status will do, since blobs can be refused at different stages. What counts is
    // that no operation succeeds on them.
    EXPECT_TRUE(EFI_ERROR(Algorithm(blob, &algorithm)));
    for (UINT8 operation : {kPkcs7VerifyDb, kPkcs7MatchDbx, kPkcs7VerifyTimestamp})
      EXPECT_TRUE(EFI_ERROR(Check(blob, root, digest, operation))) << int(operation);
    std::vector<Bytes> list;
    EXPECT_TRUE(EFI_ERROR(List(blob, kPkcs7SignerChain, &list)));
    EXPECT_TRUE(EFI_ERROR(List(blob, kPkcs7OtherCertificates, &list)));
  }
  EXPECT_EQ(service.OpenSignatures(), 0u) << "nothing is held for a blob that does not parse";

  // An empty blob, missing arguments and unknown operations.
  const Bytes &p7 = P7("leaf.p7");
  UINT8 *address = digest.data();
  UINTN size = digest.size();
  // This gives a Data argument that is itself valid but leads to a null address, a different case
  // from the null Data argument in the call just before its first use.
  UINT8 *none = nullptr;
  // Call turns the empty vector into a null pointer with size 0. That is an argument error, unlike
  // a blob that is present but malformed.
  EXPECT_EQ(Check(Bytes{}, root, digest, kPkcs7VerifyDb), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Call(p7, nullptr, &address, &size, kPkcs7VerifyDb), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Call(p7, &root, nullptr, &size, kPkcs7VerifyDb), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Call(p7, &root, &none, &size, kPkcs7VerifyDb), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Call(p7, nullptr, &none, &size, kPkcs7DigestAlgorithm, kPkcs7FlagsQuery), EFI_INVALID_PARAMETER);
  // The arguments are otherwise complete, so the operation number alone leads to EFI_UNSUPPORTED.
  for (UINT8 operation : {2, 7, 19, 255})
    EXPECT_EQ(Call(p7, &root, &address, &size, operation), EFI_UNSUPPORTED) << int(operation);
  EXPECT_EQ(service.Counters().otherOperations, 2u);
}

TEST_F(SignatureServiceTest, AcceptsNoSignatureWithAByteFlippedOutsideTheSignatureAlgorithm) {
  // Every third byte of a signature flipped: no crash, no leak, and only a flip inside the
  // signer's digestEncryptionAlgorithm (rsaEncryption, which the key's type makes redundant)
  // may leave the verdict unchanged.
  const Bytes original = Fixture("db-sha256.p7");
  const Bytes db = Fixture("db.cer"), digest = Digest("db-sha256.sha256");
  const Bytes rsaEncryption = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                               0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};
  // The same byte sequence can also occur in the certificates' public keys. The SignerInfos follow
  // the certificates in the encoding, so the last occurrence is the signer's.
  auto last = std::find_end(original.begin(), original.end(), rsaEncryption.begin(), rsaEncryption.end());
  ASSERT_NE(last, original.end());
  const size_t algorithmStart = static_cast<size_t>(last - original.begin());
  for (size_t at = 0; at < original.size(); at += 3) {
    Bytes flipped = Flipped(original, at);
    UINT8 algorithm = 0;
    // The status is ignored, since a flip may or may not disturb this query. The call is there to
    // run the parser on damaged input, as are the dbx and list calls below.
    Algorithm(flipped, &algorithm);
    // The excused range is the 15 bytes from algorithmStart on. A flip inside it is simply not
    // judged, while any other position has to make verification fail.
    bool inAlgorithm = at >= algorithmStart && at < algorithmStart + rsaEncryption.size();
    if (!inAlgorithm)
      EXPECT_NE(Check(flipped, db, digest, kPkcs7VerifyDb), EFI_SUCCESS) << "flipped at " << at;
    Check(flipped, db, digest, kPkcs7MatchDbx);
    std::vector<Bytes> list;
    List(flipped, kPkcs7SignerChain, &list);
    // Released on each pass because flipped is destroyed at its end, and the next copy may well
    // get the same address. TearDown knows nothing of these blobs.
    Release(flipped);
  }
  EXPECT_EQ(service.OpenSignatures(), 0u);
}

TEST_F(SignatureServiceTest, AFlippedTimestampNeverVerifiesWithAnotherTime) {
  // The token's time is signed: a flip either leaves the verdict and the time as they were
  // (outside what the TSA and the signer signed) or makes the timestamp fail.
  const Bytes original = Fixture("timestamped.p7");
  const Bytes tsa = Fixture("tsa.cer"), digest = Digest("timestamped.sha256");
  const Bytes timeText = Fixture("tsa-time.txt");
  const UINT64 tsaTime = std::stoull(std::string(timeText.begin(), timeText.end()));
  size_t refused = 0, checked = 0;
  // Steps through the blob 23 bytes at a time to keep the run short. checked counts the positions
  // tried and serves as the yardstick for refused.
  for (size_t at = 0; at < original.size(); at += 23, ++checked) {
    Bytes flipped = Flipped(original, at);
    UINTN time = 0;
    // The time is compared only after a success. EXPECT_EQ is built so that the else below still
    // belongs to this if, even without braces.
    if (Check(flipped, tsa, digest, kPkcs7VerifyTimestamp, &time) == EFI_SUCCESS)
      EXPECT_EQ(time, tsaTime) << "flipped at " << at;
    else
      ++refused;
    Release(flipped);
  }
  // Guards against an empty result: if flips were hardly ever refused, the loop would prove
  // little. With 200 positions tried, at least 51 have to fail.
  EXPECT_GT(refused, checked / 4) << "the token is most of the signature";
  EXPECT_EQ(service.OpenSignatures(), 0u);
}

}  // namespace
}  // namespace sim
