// The Secure Boot verifier: verdicts, actions, execution-table records and the verified db
// entry for signed and unsigned images against db and dbx, in and out of audit mode; the digest
// economy against the plain digest loop; the certificate-table walk and the digest plan; and
// the verifier registered and called through Security2 as the core calls it.
#include "image_security/secure_boot_verifier.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fake_signature_service.h"
#include "firmware_support/device_path_text/device_path_text.h"
#include "firmware_support/pool.h"
#include "image_security/authenticode_digest.h"
#include "image_security/certificate_table.h"
#include "image_security/digest_plan.h"
#include "image_security/dxe_signals.h"
#include "image_security/execution_info.h"
#include "image_security/image_origin.h"
#include "image_security/policy_protocols.h"
#include "image_security_fixture.h"
#include "platform_sim/signature/signature_service.h"
#include "platform_sim/variables/variable_store.h"
#include "secure_boot_images.h"

namespace {

using istest::DecodeExecutionTable;
using istest::ExecutionRecord;
using istest::FakeSignatureService;
using istest::Pkcs7Answer;
using istest::SignatureListBytes;
using istest::WinCertificate;
using sim::DevicePathBuilder;
using sim::DevicePathBytes;
using Bytes = std::vector<uint8_t>;

constexpr UINT8 kDiskSignature[16] = {7};
// The verifier reads the databases whatever their attributes; plain ones can be deleted.
constexpr UINT32 kDatabaseAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Signatures and certificates as the fake service knows them: opaque bytes.
const Bytes kFirstSignature = {0x30, 0x82, 0x01, 0x11, 'f', 'i', 'r', 's', 't'};
const Bytes kSecondSignature = {0x30, 0x82, 0x01, 0x22, 's', 'e', 'c', 'o', 'n', 'd', '!'};
const Bytes kDbCertificate = {0x30, 0x82, 'd', 'b', '-', 'c', 'a'};
const Bytes kOtherDbCertificate = {0x30, 0x82, 'd', 'b', '-', 'c', 'a', '-', '2'};
const Bytes kDbxCertificate = {0x30, 0x82, 'r', 'e', 'v', 'o', 'k', 'e', 'd'};
const Bytes kUnrelatedCertificate = {0x30, 0x82, 'o', 't', 'h', 'e', 'r'};
// What operations 18 and 17 name: an intermediate, and the signer.
const Bytes kIntermediateDer = {0x30, 0x82, 'i', 'n', 't', 'e', 'r'};
const Bytes kSignerDer = {0x30, 0x82, 's', 'i', 'g', 'n', 'e', 'r'};

// Packs a one-certificate list as the service returns it: a count byte, a 4-byte length and an
// 8-byte address, 13 bytes with no padding between them. The list holds the address of der's bytes
// and not a copy, so der must outlive every use of the list; the callers pass constants of
// namespace scope.
Bytes CertificateList(const Bytes &der) {
  Bytes list = {1};
  const UINT32 length = static_cast<UINT32>(der.size());
  const UINT64 address = reinterpret_cast<UINT64>(der.data());
  list.insert(list.end(), reinterpret_cast<const uint8_t *>(&length),
              reinterpret_cast<const uint8_t *>(&length) + 4);
  list.insert(list.end(), reinterpret_cast<const uint8_t *>(&address),
              reinterpret_cast<const uint8_t *>(&address) + 8);
  return list;
}

// Each signature becomes an entry of the default type 0x0002 with its natural length. A nonempty
// tail follows the last entry's padding and keeps the walk from ending exactly at the table's end.
Bytes Table(const std::vector<Bytes> &signatures, const Bytes &tail = {}) {
  std::vector<WinCertificate> entries;
  for (const Bytes &p7 : signatures) entries.push_back({.data = p7});
  return istest::CertificateTable(entries, tail);
}

// Holds what one verification needs: a started driver, a file on a simulated USB disk, an unsigned
// image and a fake signature service. A test sets the variables and the service's answers, calls
// Verify, then compares the return value with what Records, VerifiedEntry and the service's call
// logs show. The simulated platform and gVerifier keep their state between calls within a test, so
// a test that verifies several images has to clear what it does not want to carry over.
class SecureBootVerifierTest : public ImageSecurityTest {
 protected:
  // The verifier's state is filled in by hand here, without the variables-ready signal that sets
  // it in normal use. This comes after StartDriver so that starting the driver cannot overwrite
  // it.
  void SetUp() override {
    ASSERT_EQ(StartDriver(), EFI_SUCCESS);
    usbDisk = DevicePathBuilder()
                  .PciRoot(0)
                  .Pci(0x14, 0)
                  .Usb(2, 0)
                  .HardDrive(1, 2048, 8192, kDiskSignature)
                  .Build();
    ASSERT_NE(media.AddBlockDevice(usbDisk, true), nullptr);
    file = DevicePathBuilder().Append(usbDisk).FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI").Build();
    // The expected file name is the text form of the same device path, so the records compared
    // later need no hand-written path string. The text is pool memory and is freed once the string
    // has its copy.
    CHAR16 *text = DevicePathToText(sim::AsDevicePath(file), FALSE, TRUE);
    ASSERT_NE(text, nullptr);
    fileName = text;
    PoolFree(text);
    unsigned_ = istest::BuildPe().bytes;
    gVerifier.SecureBootState = 1;
    gVerifier.SignatureService = service.Protocol();
  }

  // Replaces a variable whatever its earlier attributes were: the old one is deleted with the
  // attributes it was stored with, then the new value is loaded. Empty data stops after the
  // deletion, so the variable is absent rather than present with no content. A failed ASSERT
  // leaves only this helper, not the calling test.
  void SetVariable(const std::u16string &name, const EFI_GUID &guid, UINT32 attributes, const Bytes &data) {
    sim::VariableStore &variables = platform.Variables();
    if (const sim::Variable *old = variables.Find(name, guid))
      ASSERT_EQ(variables.Set(name, guid, old->attributes, Bytes{}), EFI_SUCCESS);
    if (!data.empty()) ASSERT_EQ(variables.Load({name, guid, attributes, data}), EFI_SUCCESS);
  }
  // A database variable is its signature lists laid end to end. No lists at all means no data, and
  // so an absent variable.
  void SetDatabase(const std::u16string &name, const std::vector<Bytes> &lists) {
    Bytes data;
    for (const Bytes &list : lists) data.insert(data.end(), list.begin(), list.end());
    SetVariable(name, EFI_IMAGE_SECURITY_DATABASE_GUID, kDatabaseAttributes, data);
  }
  // Passing 0 stores a one-byte 0; to make the variable absent, a test calls SetVariable with
  // empty data.
  void SetAuditMode(UINT8 value) {
    SetVariable(u"AuditMode", EFI_GLOBAL_VARIABLE_GUID,
                EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, Bytes{value});
  }

  // A null path argument stands for the fixture's file, while a path object with no bytes makes
  // the verifier receive a null device path. The image is taken by value, so the caller's bytes
  // stay the same for the next call.
  EFI_STATUS Verify(Bytes image, const DevicePathBytes *path = nullptr) {
    const DevicePathBytes &at = path != nullptr ? *path : file;
    return SecureBootVerifier(0, at.empty() ? nullptr : sim::AsDevicePath(at), image.data(), image.size(),
                              FALSE);
  }

  // Decodes the table afresh at each call, so the result holds what has gathered since the table
  // was last forgotten, oldest first; it is empty when no table is installed.
  std::vector<ExecutionRecord> Records() {
    return DecodeExecutionTable(platform.FindConfigurationTable(EFI_IMAGE_SECURITY_DATABASE_GUID));
  }
  // The two values are the entry's offset from the start of db and its size with the owner GUID. A
  // missing table gives nullopt, which keeps it apart from a table of zeros.
  std::optional<std::array<UINT32, 2>> VerifiedEntry() {
    void *table = platform.FindConfigurationTable(VERIFIED_DB_ENTRY_TABLE_GUID);
    if (table == nullptr) return std::nullopt;
    std::array<UINT32, 2> values;
    std::memcpy(values.data(), table, sizeof values);
    return values;
  }
  // Both tables removed and freed, as before the first verification.
  void ForgetTables() {
    // The pointer is fetched first because the lookup cannot find the table once it is removed.
    // Installing a null table only drops the reference, so the memory is freed separately, and
    // after the removal, so that no installed entry ever points at freed memory.
    for (const EFI_GUID *guid : {&EFI_IMAGE_SECURITY_DATABASE_GUID, &VERIFIED_DB_ENTRY_TABLE_GUID}) {
      void *table = platform.FindConfigurationTable(*guid);
      if (table == nullptr) continue;
      ASSERT_EQ(bs->InstallConfigurationTable(guid, nullptr), EFI_SUCCESS);
      ASSERT_EQ(bs->FreePool(table), EFI_SUCCESS);
    }
  }

  // The Authenticode digest of an image with a digest index, as the driver computes it.
  Bytes Digest(Bytes image, UINTN index) {
    // An image that starts with 'M' names its PE header at 0x3C; for others the header is taken to
    // be at offset 0. The index picks the algorithm: 0 is SHA-1, 1 SHA-256, 2 SHA-384 and 3
    // SHA-512, as the tests pair them with the list types.
    const UINT32 pe = image[0] == 'M' ? *reinterpret_cast<const UINT32 *>(image.data() + 0x3C) : 0;
    VerificationContext context;
    BeginVerification(&context, gVerifier.SignatureService);
    context.Image = {image.data(), image.size(), pe, image.data() + pe};
    EXPECT_TRUE(ComputeImageDigest(&context, index));
    Bytes digest(context.Digest.ImageDigest, context.Digest.ImageDigest + context.Digest.DigestSize);
    // The fake has logged this helper's own hashing. Clearing the log keeps it out of the counts a
    // test checks, but it also drops whatever was logged before the call.
    service.hashCalls.clear();
    return digest;
  }

  // Builds the record expected for the fixture's file. Without a type there is no list, and
  // listType stays all zero, as in a decoded record without a list; the comparison covers that
  // field too, so it must not be left unset.
  ExecutionRecord Record(UINT32 action, const EFI_GUID *type = nullptr, const Bytes &data = {}) {
    ExecutionRecord record{action, fileName, file, type != nullptr, {}, data};
    if (type != nullptr) record.listType = *type;
    return record;
  }

  // gVerifier keeps the pointer to this object's protocol, and SetUp stores it again for each
  // test's own object.
  FakeSignatureService service;
  DevicePathBytes usbDisk, file;
  std::u16string fileName;
  Bytes unsigned_;
};

// ---------------------------------------------------------------------------------------------
// The table of cases: each is verified with the economical digest loop and with the plain one;
// both must give the expected verdict, records and verified db entry.

enum class List { DbCert, OtherDbCert, DbxCert, Unrelated, Sha256, Sha384, Sha512, OtherSha256, ZeroSha256 };
// Which lookup the fake answers with success for a signature: against the db certificate, against
// the dbx certificate, or neither. An unknown signer is expressed by registering no rule.
enum class Signer { Unknown, Db, Dbx };
// What the signature list of an expected record holds. Nothing means a record without a list;
// Intermediate and Signer are X.509 lists with the certificates that the service's two certificate
// queries return.
enum class Carries { Nothing, Sha1, Sha256, Sha384, Sha512, Intermediate, Signer };

// One signature of a case, as the fake will describe it. The bytes in p7 carry no meaning of their
// own; algorithm and signer become answers registered for exactly these bytes.
struct Signature {
  const Bytes *p7;
  UINT8 algorithm;
  Signer signer;
};

// The actions are the EFI_IMAGE_EXECUTION values: 0 untested, 1 signature failed, 2 passed, 3 not
// found, 4 found, with 8 added when the image is allowed to start. So 12 is 8 + 4, a digest found
// in dbx while audit mode lets the image run.
struct ExpectedRecord {
  UINT32 action;
  Carries carries;
};

// One row holds the inputs and everything observable afterwards. Both digest loops must give the
// same status, records and verified entry; only the two counts at the end may differ. The rows are
// initialised by position, so a field added in the middle shifts the meaning of every value after
// it.
struct VerifierCase {
  const char *name;
  std::vector<Signature> signatures;  // none: an unsigned image
  Bytes tail;                         // raw bytes after the last entry
  std::vector<List> db, dbx;
  UINT8 auditMode;
  bool digestsFail;    // HashRegions fails, as for an image whose layout cannot be hashed
  bool unreadableDbx;  // dbx exists but reading it fails
  EFI_STATUS status;
  std::vector<ExpectedRecord> records;
  bool verifiedEntry;  // VerifiedDbEntryTable holds the db certificate's entry
  // Calls of the service's hash function during one verification, failed calls included: an
  // unsigned image whose digests fail counts 1 in both loops.
  size_t economicalHashes, plainHashes;
};

// The names give the algorithm and the signer the fake will report. Those built on kFirstSignature
// share the same bytes and so cannot appear together in one row; a second signature uses the
// kSecond constants.
const Signature kSha256Unknown = {&kFirstSignature, kPkcs7Sha256, Signer::Unknown};
const Signature kSha256Db = {&kFirstSignature, kPkcs7Sha256, Signer::Db};
const Signature kSha256Dbx = {&kFirstSignature, kPkcs7Sha256, Signer::Dbx};
const Signature kSha384Db = {&kFirstSignature, kPkcs7Sha384, Signer::Db};
const Signature kSha1Dbx = {&kFirstSignature, kPkcs7Sha1, Signer::Dbx};
const Signature kSha1Db = {&kFirstSignature, kPkcs7Sha1, Signer::Db};
const Signature kSha512Unknown = {&kFirstSignature, kPkcs7Sha512, Signer::Unknown};
const Signature kSecondDb = {&kSecondSignature, kPkcs7Sha256, Signer::Db};
const Signature kSecondDbx = {&kSecondSignature, kPkcs7Sha256, Signer::Dbx};
const Signature kSecondSha384Db = {&kSecondSignature, kPkcs7Sha384, Signer::Db};

constexpr EFI_STATUS kAllowed = EFI_SUCCESS;
constexpr EFI_STATUS kDenied = EFI_ACCESS_DENIED;
// Eight bytes are enough to be read as an entry header, but the length would then be 0xEEEEEEEE,
// far beyond any table built here, so the walk stops before the table's end.
const Bytes kFragment(8, 0xEE);

// The counts follow from which digests can decide. For an unsigned image with empty databases the
// plain loop computes SHA-256, SHA-384 and SHA-512, 3 in all, while the economical one computes
// only the SHA-512 that the refusal carries. With SHA-256 in dbx both stop after 1. For a SHA-384
// signature the plain loop makes 4: SHA-384 for the signature, then all three. A SHA-256 signature
// makes 3, since its digest is the one the loop starts with.
const VerifierCase kVerifierCases[] = {
    {"unsigned, databases empty",
     {},
     {},
     {},
     {},
     0,
     false,
     false,
     kDenied,
     {{0, Carries::Sha512}},
     false,
     1,
     3},
    {"unsigned, SHA-256 in db", {}, {}, {List::Sha256}, {}, 0, false, false, kAllowed, {}, false, 1, 3},
    {"unsigned, SHA-384 in db", {}, {}, {List::Sha384}, {}, 0, false, false, kAllowed, {}, false, 1, 3},
    {"unsigned, SHA-512 in db", {}, {}, {List::Sha512}, {}, 0, false, false, kAllowed, {}, false, 1, 3},
    {"unsigned, SHA-256 in dbx",
     {},
     {},
     {},
     {List::Sha256},
     0,
     false,
     false,
     kDenied,
     {{4, Carries::Sha256}},
     false,
     1,
     1},
    {"unsigned, SHA-384 in dbx",
     {},
     {},
     {List::Sha384},
     {List::Sha384},
     0,
     false,
     false,
     kDenied,
     {{4, Carries::Sha384}},
     false,
     1,
     2},
    {"unsigned, SHA-256 in db, SHA-512 in dbx",
     {},
     {},
     {List::Sha256},
     {List::Sha512},
     0,
     false,
     false,
     kDenied,
     {{4, Carries::Sha512}},
     false,
     2,
     3},
    {"unsigned, only other hashes",
     {},
     {},
     {List::OtherSha256, List::DbCert},
     {List::OtherSha256},
     0,
     false,
     false,
     kDenied,
     {{0, Carries::Sha512}},
     false,
     2,
     3},
    {"signed, db certificate",
     {kSha256Db},
     {},
     {List::DbCert},
     {},
     0,
     false,
     false,
     kAllowed,
     {},
     true,
     1,
     3},
    {"signed, db certificate, dbx of SHA-256 hashes and certificates",
     {kSha256Db},
     {},
     {List::DbCert},
     {List::OtherSha256, List::Unrelated, List::DbxCert},
     0,
     false,
     false,
     kAllowed,
     {},
     true,
     1,
     3},
    {"signed, dbx certificate",
     {kSha256Dbx},
     {},
     {List::DbCert},
     {List::DbxCert},
     0,
     false,
     false,
     kDenied,
     {{1, Carries::Sha256}},
     false,
     1,
     1},
    {"signed, db certificate, signature's digest in dbx",
     {kSha256Db},
     {},
     {List::DbCert},
     {List::Sha256},
     0,
     false,
     false,
     kDenied,
     {{4, Carries::Sha256}},
     false,
     1,
     1},
    {"signed, SHA-256 in db, SHA-512 in dbx",
     {kSha256Unknown},
     {},
     {List::Sha256},
     {List::Sha512},
     0,
     false,
     false,
     kDenied,
     {{4, Carries::Sha512}},
     false,
     2,
     3},
    {"signed, db certificate, SHA-384 in dbx",
     {kSha256Db},
     {},
     {List::DbCert},
     {List::Sha384},
     0,
     false,
     false,
     kDenied,
     {{4, Carries::Sha384}},
     false,
     2,
     2},
    {"signed by an unknown signer",
     {kSha256Unknown},
     {},
     {List::Unrelated},
     {},
     0,
     false,
     false,
     kDenied,
     {{3, Carries::Sha512}},
     false,
     2,
     3},
    {"signed by an unknown signer, SHA-384 in db",
     {kSha256Unknown},
     {},
     {List::Sha384},
     {},
     0,
     false,
     false,
     kAllowed,
     {},
     false,
     2,
     3},
    {"signed with SHA-384, db certificate, dbx of SHA-256 hashes",
     {kSha384Db},
     {},
     {List::DbCert},
     {List::OtherSha256},
     0,
     false,
     false,
     kAllowed,
     {},
     true,
     2,
     4},
    {"signed with SHA-1, db certificate",
     {kSha1Db},
     {},
     {List::DbCert},
     {List::OtherSha256},
     0,
     false,
     false,
     kAllowed,
     {},
     true,
     2,
     4},
    {"signed with SHA-1, dbx certificate: the refusal carries the SHA-1 digest",
     {kSha1Dbx},
     {},
     {List::DbCert},
     {List::DbxCert},
     0,
     false,
     false,
     kDenied,
     {{1, Carries::Sha1}},
     false,
     1,
     1},
    // The signature's SHA-512 digest is not the loop's: the plain loop computes it again last.
    {"signed with SHA-512 by an unknown signer",
     {kSha512Unknown},
     {},
     {},
     {},
     0,
     false,
     false,
     kDenied,
     {{3, Carries::Sha512}},
     false,
     2,
     4},
    {"signed with SHA-512, digests fail",
     {kSha512Unknown},
     {},
     {},
     {List::OtherSha256},
     0,
     true,
     false,
     kDenied,
     {{3, Carries::Nothing}},
     false,
     2,
     2},
    // The signature's digest failed: the loop computes it again (and fails) rather than take the
    // zeroed digest, which an all-zero db entry would match.
    {"signed with SHA-256, digests fail, an all-zero SHA-256 in db",
     {kSha256Unknown},
     {},
     {List::ZeroSha256},
     {},
     0,
     true,
     false,
     kDenied,
     {{3, Carries::Nothing}},
     false,
     2,
     2},
    // Two signatures of one algorithm share one digest of the image.
    {"dbx certificate on the second signature",
     {kSha256Db, kSecondDbx},
     {},
     {List::DbCert},
     {List::DbxCert},
     0,
     false,
     false,
     kDenied,
     {{1, Carries::Sha256}},
     false,
     1,
     1},
    {"db certificate on the second signature",
     {kSha256Unknown, kSecondDb},
     {},
     {List::DbCert},
     {},
     0,
     false,
     false,
     kAllowed,
     {},
     true,
     1,
     3},
    // A digest of another algorithm is computed for the second signature; the plain loop then
    // computes SHA-256 again, since the signatures' last digest is SHA-384.
    {"db certificate on a second signature of SHA-384",
     {kSha256Unknown, kSecondSha384Db},
     {},
     {List::DbCert},
     {},
     0,
     false,
     false,
     kAllowed,
     {},
     true,
     2,
     5},
    // A digest that failed is no digest: the second signature asks for it again.
    {"two signatures, digests fail",
     {kSha256Db, kSecondDb},
     {},
     {List::DbCert},
     {},
     0,
     true,
     false,
     kDenied,
     {{3, Carries::Nothing}},
     false,
     3,
     3},
    {"trailing fragment after a db certificate hit",
     {kSha256Db},
     kFragment,
     {List::DbCert},
     {},
     0,
     false,
     false,
     kDenied,
     {{1, Carries::Sha512}},
     false,
     2,
     3},
    {"trailing fragment, SHA-256 in db",
     {kSha256Db},
     kFragment,
     {List::DbCert, List::Sha256},
     {},
     0,
     false,
     false,
     kAllowed,
     {},
     true,
     1,
     3},
    {"audit mode, dbx certificate",
     {kSha256Dbx},
     {},
     {List::DbCert},
     {List::DbxCert},
     1,
     false,
     false,
     kAllowed,
     {{9, Carries::Intermediate},
      {9, Carries::Signer},
      {9, Carries::Sha256},
      {9, Carries::Sha384},
      {9, Carries::Sha512}},
     false,
     3,
     3},
    {"audit mode, db certificate",
     {kSha256Db},
     {},
     {List::DbCert},
     {},
     1,
     false,
     false,
     kAllowed,
     {{9, Carries::Intermediate},
      {10, Carries::Signer},
      {11, Carries::Sha256},
      {11, Carries::Sha384},
      {11, Carries::Sha512}},
     true,
     3,
     3},
    {"audit mode, unsigned, SHA-384 in dbx",
     {},
     {},
     {List::Sha512},
     {List::Sha384},
     1,
     false,
     false,
     kAllowed,
     {{8, Carries::Sha256}, {12, Carries::Sha384}, {10, Carries::Sha512}},
     false,
     3,
     3},
    {"unreadable dbx",
     {},
     {},
     {List::Sha256},
     {},
     0,
     false,
     true,
     kDenied,
     {{4, Carries::Sha256}},
     false,
     1,
     1},
    {"digests fail, signed",
     {kSha256Db},
     {},
     {List::DbCert},
     {},
     0,
     true,
     false,
     kDenied,
     {{3, Carries::Nothing}},
     false,
     2,
     2},
    {"digests fail, unsigned",
     {},
     {},
     {List::Sha256},
     {},
     0,
     true,
     false,
     kDenied,
     {{0, Carries::Nothing}},
     false,
     1,
     1},
};

// The hook below is a plain function and cannot capture anything, so the real service is kept in a
// global. It must be set before the hook is installed, because every call for another variable
// goes through it.
EFI_STATUS(EFIAPI *gRealGetVariable)(const CHAR16 *, const EFI_GUID *, UINT32 *, UINTN *, void *);
// Makes dbx exist but fail to read, which differs from a missing dbx: EFI_DEVICE_ERROR must count
// against the image, whereas absence means nothing is forbidden. Only the name is compared; the
// GUID is passed on unchecked.
EFI_STATUS EFIAPI DbxUnreadable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *Size,
                                void *Data) {
  if (std::u16string(Name) == u"dbx") return EFI_DEVICE_ERROR;
  return gRealGetVariable(Name, Guid, Attributes, Size, Data);
}

// Runs every row twice, first with the economical loop and then with the plain one, against one
// set of expectations. A change to the economical loop that alters a verdict or a record fails
// here in one of the passes, and one that hashes more than needed fails on the count alone.
TEST_F(SecureBootVerifierTest, VerdictsRecordsAndDigestsOfTheEconomicalAndThePlainLoop) {
  const Bytes table1 = Table({kFirstSignature});
  const Bytes signedImage = istest::SignedPe(table1).bytes;
  // The certificate table is outside the digest: every image of this test has the same three.
  const Bytes digests[4] = {Digest(unsigned_, 0), Digest(unsigned_, 1), Digest(unsigned_, 2),
                            Digest(unsigned_, 3)};
  // The rows use digests[] for signed and unsigned images alike, which holds only while adding a
  // certificate table leaves the digest unchanged.
  ASSERT_EQ(Digest(signedImage, 1), digests[1]);
  // A well-formed SHA-256 value that stands for the hash of some other image.
  const Bytes otherSha256(32, 0x5A);

  // Turns a row's symbolic list into bytes. This has to happen at run time, because the hash lists
  // contain the digests just computed for the test image.
  const auto listBytes = [&](List list) -> Bytes {
    switch (list) {
      case List::DbCert:
        return SignatureListBytes(EFI_CERT_X509_GUID, {kDbCertificate});
      case List::OtherDbCert:
        return SignatureListBytes(EFI_CERT_X509_GUID, {kOtherDbCertificate});
      case List::DbxCert:
        return SignatureListBytes(EFI_CERT_X509_GUID, {kDbxCertificate});
      case List::Unrelated:
        return SignatureListBytes(EFI_CERT_X509_GUID, {kUnrelatedCertificate});
      case List::Sha256:
        // The matching digest is the second entry, so a lookup that looked only at the first would
        // miss it.
        return SignatureListBytes(EFI_CERT_SHA256_GUID, {otherSha256, digests[1]});
      case List::Sha384:
        return SignatureListBytes(EFI_CERT_SHA384_GUID, {digests[2]});
      case List::Sha512:
        return SignatureListBytes(EFI_CERT_SHA512_GUID, {digests[3]});
      case List::OtherSha256:
        return SignatureListBytes(EFI_CERT_SHA256_GUID, {otherSha256});
      case List::ZeroSha256:
        return SignatureListBytes(EFI_CERT_SHA256_GUID, {Bytes(32, 0)});
    }
    return {};
  };

  for (const VerifierCase &c : kVerifierCases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> db, dbx;
    for (List list : c.db) db.push_back(listBytes(list));
    for (List list : c.dbx) dbx.push_back(listBytes(list));
    // A row without lists removes the variable left by the row before, so the rows do not depend
    // on their order.
    SetDatabase(u"db", db);
    SetDatabase(u"dbx", dbx);
    SetAuditMode(c.auditMode);
    // The db certificate is the first entry of the first db list.
    const std::array<UINT32, 2> dbEntry = {sizeof(EFI_SIGNATURE_LIST),
                                           static_cast<UINT32>(16 + kDbCertificate.size())};
    // Guards the table itself: the fixed offset above is right only when the db certificate's list
    // comes first, so a row that expects an entry must begin its db with DbCert.
    ASSERT_TRUE(!c.verifiedEntry || c.db.front() == List::DbCert);

    std::vector<Bytes> p7s;
    for (const Signature &s : c.signatures) p7s.push_back(*s.p7);
    // The tail of a row takes effect only together with signatures; an unsigned image has no
    // certificate table to put it in.
    const Bytes image = c.signatures.empty() ? unsigned_ : istest::SignedPe(Table(p7s, c.tail)).bytes;

    std::vector<ExecutionRecord> expected;
    // The order of the expected records is part of the expectation: in audit mode the certificates
    // come before the digests, and the digests go from SHA-256 to SHA-512.
    for (const ExpectedRecord &r : c.records) {
      switch (r.carries) {
        case Carries::Nothing:
          expected.push_back(Record(r.action));
          break;
        case Carries::Sha1:
          expected.push_back(Record(r.action, &EFI_CERT_SHA1_GUID, digests[0]));
          break;
        case Carries::Sha256:
          expected.push_back(Record(r.action, &EFI_CERT_SHA256_GUID, digests[1]));
          break;
        case Carries::Sha384:
          expected.push_back(Record(r.action, &EFI_CERT_SHA384_GUID, digests[2]));
          break;
        case Carries::Sha512:
          expected.push_back(Record(r.action, &EFI_CERT_SHA512_GUID, digests[3]));
          break;
        case Carries::Intermediate:
          expected.push_back(Record(r.action, &EFI_CERT_X509_GUID, kIntermediateDer));
          break;
        case Carries::Signer:
          expected.push_back(Record(r.action, &EFI_CERT_X509_GUID, kSignerDer));
          break;
      }
    }

    for (BOOLEAN plain : {FALSE, TRUE}) {
      SCOPED_TRACE(plain ? "plain loop" : "economical loop");
      // Both passes verify the same image, so records left from the first would be found again in
      // the second, and a verified entry left behind would hide that the second pass published
      // none.
      ForgetTables();
      // Rows reuse the same signature bytes with other signers and algorithms. Without this the
      // answers of an earlier row would still apply.
      service.ClearRules();
      service.hashCalls.clear();
      // Set in both directions at each pass, so that a failing row does not make the following
      // ones fail too.
      service.hashStatus = c.digestsFail ? EFI_DEVICE_ERROR : EFI_SUCCESS;
      for (const Signature &s : c.signatures) {
        service.Answer(kPkcs7DigestAlgorithm, {.algorithm = s.algorithm}, {}, *s.p7);
        // The rule is tied to the certificate as well as to the signature. A db that lists only an
        // unrelated certificate therefore gives no hit, even though the service is asked.
        if (s.signer == Signer::Db) service.Answer(kPkcs7VerifyDb, {}, kDbCertificate, *s.p7);
        if (s.signer == Signer::Dbx) service.Answer(kPkcs7MatchDbx, {}, kDbxCertificate, *s.p7);
      }
      // Registered for every row, although only the audit-mode rows expect records made from them.
      // If the verifier recorded certificates outside audit mode, the other rows would show the
      // extra records.
      service.Answer(kPkcs7OtherCertificates, {.certificateList = CertificateList(kIntermediateDer)});
      service.Answer(kPkcs7SignerChain, {.certificateList = CertificateList(kSignerDer)});
      // The real function is saved again at each pass, which works because the hook has been
      // removed by then. Saving it while the hook was in place would make the hook call itself
      // without end.
      gRealGetVariable = st->RuntimeServices->GetVariable;
      if (c.unreadableDbx) st->RuntimeServices->GetVariable = DbxUnreadable;
      gVerifier.PlainDigestLoop = plain;

      const EFI_STATUS status = Verify(image);
      // Restored before the checks and before the next row sets its variables, so that the failing
      // read affects this one verification only.
      st->RuntimeServices->GetVariable = gRealGetVariable;
      EXPECT_EQ(status, c.status);
      // An image allowed outside audit mode must leave the list empty, so this also catches a
      // record written for an image that runs.
      EXPECT_EQ(Records(), expected);
      EXPECT_EQ(VerifiedEntry(), c.verifiedEntry ? std::optional(dbEntry) : std::nullopt);
      EXPECT_EQ(service.hashCalls.size(), plain ? c.plainHashes : c.economicalHashes);
    }
  }
  // gVerifier outlives the test and SetUp does not assign this field, so the default loop is put
  // back here.
  gVerifier.PlainDigestLoop = FALSE;
}

// Covers the early way out and what reopens it. With both modes off even an image listed in dbx
// and bytes that are no image at all are let through, and the empty call logs show that nothing
// was looked at.
TEST_F(SecureBootVerifierTest, WithSecureBootAndAuditModeOffEveryImageRunsUnrecorded) {
  gVerifier.SecureBootState = 0;
  // The image is listed in dbx so that success can only mean that the databases were not
  // consulted.
  SetDatabase(u"dbx", {SignatureListBytes(EFI_CERT_SHA256_GUID, {Digest(unsigned_, 1)})});
  EXPECT_EQ(Verify(unsigned_), EFI_SUCCESS);
  EXPECT_EQ(Verify(Bytes(16, 0xCC)), EFI_SUCCESS);
  EXPECT_TRUE(Records().empty());
  EXPECT_TRUE(service.hashCalls.empty());
  EXPECT_TRUE(service.pkcs7Calls.empty());

  // Audit mode alone is enough to judge and record: the dbx-listed image runs, its finding noted.
  SetAuditMode(1);
  EXPECT_EQ(Verify(unsigned_), EFI_SUCCESS);
  const std::vector<ExecutionRecord> records = Records();
  // One record for each of SHA-256, SHA-384 and SHA-512, in that order. The first is the one in
  // dbx, so its action is 8 + 4 = 12.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].action, EFI_IMAGE_EXECUTION_INITIALIZED | EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND);
  EXPECT_EQ(gVerifier.AuditModeState, 1);
}

// AuditMode is read at every verification, as one byte; a read that fails counts as 0.
TEST_F(SecureBootVerifierTest, AuditModeIsReadAgainForEachImageAsOneByte) {
  struct Case {
    const char *name;
    Bytes value;
    UINT8 state;
    EFI_STATUS status;
  };
  // No database is set, so the unsigned image is refused unless audit mode lets it run; the status
  // thus shows which mode was in force. The value 1 comes between absent and 0, so a state read
  // once and kept would fail the next row. Two bytes do not fit the one-byte read, which makes it
  // fail and count as 0 although the first byte is 1.
  const Case cases[] = {
      {"absent", {}, 0, EFI_ACCESS_DENIED},
      {"on", {1}, 1, EFI_SUCCESS},
      {"off", {0}, 0, EFI_ACCESS_DENIED},
      {"two bytes", {1, 1}, 0, EFI_ACCESS_DENIED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // SetAuditMode always writes exactly one byte, so the absent and the two-byte values go
    // through SetVariable.
    SetVariable(u"AuditMode", EFI_GLOBAL_VARIABLE_GUID,
                EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, c.value);
    EXPECT_EQ(Verify(unsigned_), c.status);
    EXPECT_EQ(gVerifier.AuditModeState, c.state);
  }
}

// Works like the dbx hook above, with a pointer of its own; it must be set before the hook is
// installed.
EFI_STATUS(EFIAPI *gCountedGetVariable)(const CHAR16 *, const EFI_GUID *, UINT32 *, UINTN *, void *);
int gAuditModeReads = 0;
// Counts the reads of AuditMode and passes every call on unchanged, so the verifier behaves as it
// would without the hook.
EFI_STATUS EFIAPI CountAuditModeReads(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes,
                                      UINTN *Size, void *Data) {
  if (std::u16string(Name) == u"AuditMode") ++gAuditModeReads;
  return gCountedGetVariable(Name, Guid, Attributes, Size, Data);
}

// Shows the order of the checks: the image's origin is judged first, and an image from firmware
// returns before AuditMode is read. The image from the disk then serves as the control, proving
// that the counter does see a read.
TEST_F(SecureBootVerifierTest, TrustedFirmwareRunsWithoutAuditModeBeingRead) {
  const DevicePathBytes loadFile =
      DevicePathBuilder().Vendor(MEDIA_DEVICE_PATH, LOAD_FILE_IMAGE_VENDOR_GUID).Build();
  ASSERT_NE(media.AddLoadFile(loadFile), nullptr);
  SetAuditMode(1);
  SetDatabase(u"dbx", {SignatureListBytes(EFI_CERT_SHA256_GUID, {Digest(unsigned_, 1)})});
  gCountedGetVariable = st->RuntimeServices->GetVariable;
  st->RuntimeServices->GetVariable = CountAuditModeReads;
  gAuditModeReads = 0;
  gVerifier.AuditModeState = 7;
  // These 16 bytes are no PE image, so success shows that the content was not parsed either.
  const EFI_STATUS trusted = Verify(Bytes(16, 0xCC), &loadFile);
  // The counter keeps growing, so its value is taken before the second verification adds its own
  // read.
  const int readsForTrusted = gAuditModeReads;
  const EFI_STATUS fromDisk = Verify(unsigned_);
  st->RuntimeServices->GetVariable = gCountedGetVariable;
  EXPECT_EQ(trusted, EFI_SUCCESS);
  EXPECT_EQ(readsForTrusted, 0);
  EXPECT_EQ(fromDisk, EFI_SUCCESS);  // audit mode
  EXPECT_EQ(gAuditModeReads, 1);
  // Only the image from the disk left records.
  for (const ExecutionRecord &record : Records()) EXPECT_EQ(record.path, file);
}

// Without the service no signature or digest can be checked, so signed and unsigned images get the
// same record, action 8 without a list. Outside audit mode the image is refused all the same: here
// the 8 in the action does not mean that it ran.
TEST_F(SecureBootVerifierTest, WithoutTheSignatureServiceImagesAreRefusedWithAction8) {
  gVerifier.SignatureService = nullptr;
  const Bytes signedImage = istest::SignedPe(Table({kFirstSignature})).bytes;
  EXPECT_EQ(Verify(signedImage), EFI_ACCESS_DENIED);
  EXPECT_EQ(Records(), std::vector<ExecutionRecord>{Record(8)});
  // Audit mode runs it; the same record is there once more (no list: not a duplicate).
  SetAuditMode(1);
  EXPECT_EQ(Verify(unsigned_), EFI_SUCCESS);
  EXPECT_EQ(Records(), (std::vector<ExecutionRecord>{Record(8), Record(8)}));
  // A pathless image is judged the same way, and leaves no record.
  SetAuditMode(0);
  // With no bytes in it, this makes Verify pass a null device path. The count stays at 2 because a
  // record needs a path to describe its image.
  const DevicePathBytes none;
  EXPECT_EQ(Verify(unsigned_, &none), EFI_ACCESS_DENIED);
  EXPECT_EQ(Records().size(), 2u);
}

// A damage function changes a freshly built, correctly signed image in place, or replaces it
// altogether, so each case differs from a readable image in one respect.
struct MalformedCase {
  const char *name;
  std::function<void(istest::PeImage &)> damage;
  UINT32 action;
};

// Every case must give EFI_ACCESS_DENIED and one record without a list, with both call logs empty.
// The empty logs are the point: headers and table bounds are checked before any offset from them
// is used for hashing or for reading a signature.
TEST_F(SecureBootVerifierTest, ImagesThatCannotBeReadAreRefusedBeforeAnyDigest) {
  const MalformedCase cases[] = {
      {"certificate table past the end of the file",
       [](istest::PeImage &image) {
         // Offset 32 is directory 4 at 8 bytes each. The table's place is kept and only its size
         // is raised to 8 bytes more than the file holds from there, so the start is valid and the
         // end is not.
         const uint32_t at = image.Get<uint32_t>(image.peOffset + image.directoriesOffset + 32);
         image.SetDirectory(4, at, static_cast<uint32_t>(image.bytes.size() - at + 8));
       },
       0},
      {"PE signature damaged", [](istest::PeImage &image) { image.Put<uint8_t>(image.peOffset + 1, 'X'); },
       0},
      {"cut inside the headers", [](istest::PeImage &image) { image.bytes.resize(image.peOffset + 100); }, 0},
      // Headers that do not fit the file: a PE header named past its end, or one byte short.
      {"PE header named past the end",
       [](istest::PeImage &image) {
         // The last 4 bytes could hold the PE signature but nothing after it, so a check of the
         // signature's own bounds alone would not be enough.
         image.Put<uint32_t>(0x3C, static_cast<uint32_t>(image.bytes.size() - 4));
       },
       0},
      {"PE header offset near 4 GiB", [](istest::PeImage &image) { image.Put<uint32_t>(0x3C, 0xFFFFFF00u); },
       0},
      {"one byte short of the PE32+ headers",
       [](istest::PeImage &image) { image.bytes.resize(image.peOffset + 263); }, 0},
      // A TE image passes the header reader; the verifier takes PE images only, even when the
      // bytes where a PE32+ image has its directories name a certificate table.
      {"TE image", [](istest::PeImage &image) { image = istest::BuildTe(); }, 0},
      {"TE image with a PE32+ security directory's bytes",
       [](istest::PeImage &image) {
         image = istest::BuildTe();
         const Bytes table = Table({kFirstSignature});
         // With the header taken at offset 0, these are the places of a PE32+ image: the directory
         // count at 24 + 108 = 0x84, and the security directory at 24 + 112 + 32 = 0xA8 with its
         // size at 0xAC. Code that skipped the format check would find a well-formed signed table
         // here.
         image.Put<uint32_t>(0x84, 16);
         // The current size is the offset at which the table is about to be appended, so this must
         // come before the insertion.
         image.Put<uint32_t>(0xA8, static_cast<uint32_t>(image.bytes.size()));
         image.Put<uint32_t>(0xAC, static_cast<uint32_t>(table.size()));
         image.bytes.insert(image.bytes.end(), table.begin(), table.end());
       },
       0},
      {"PE32 cut after its 248 header bytes",
       [](istest::PeImage &image) {
         // For 16 directories, 248 is 4 signature bytes, 20 of file header and 224 of optional
         // header, against 240 in PE32+. The cut therefore leaves a complete PE32 header and
         // nothing behind it.
         image = istest::BuildPe({.pe32Plus = false});
         image.bytes.resize(image.peOffset + 248);
       },
       0},
      {"not an image at all", [](istest::PeImage &image) { image.bytes.assign(48, 0x4D); }, 0},
  };
  for (const MalformedCase &c : cases) {
    SCOPED_TRACE(c.name);
    // The cases give equal records, so without this each would be judged on what the earlier ones
    // left.
    ForgetTables();
    istest::PeImage image = istest::SignedPe(Table({kFirstSignature}));
    c.damage(image);
    EXPECT_EQ(Verify(image.bytes), EFI_ACCESS_DENIED);
    EXPECT_EQ(Records(), std::vector<ExecutionRecord>{Record(c.action)});
    EXPECT_TRUE(service.hashCalls.empty());
    EXPECT_TRUE(service.pkcs7Calls.empty());
  }
}

// The table names the db entry of the last image a db certificate allowed; an image refused
// after its certificate hit, or allowed by a digest alone, leaves it as it was.
TEST_F(SecureBootVerifierTest, VerifiedDbEntryTableFollowsImagesAllowedByDbCertificates) {
  const Bytes firstList = SignatureListBytes(EFI_CERT_X509_GUID, {kDbCertificate});
  const Bytes secondList = SignatureListBytes(EFI_CERT_X509_GUID, {kOtherDbCertificate});
  // The extra section gives this image a digest of its own, so the db hash below allows it and not
  // the signed images.
  const Bytes other = istest::BuildPe({.sections = 3}).bytes;
  // The order matters for the expected offsets: the second certificate's entry lies behind the
  // whole first list.
  SetDatabase(u"db", {firstList, secondList, SignatureListBytes(EFI_CERT_SHA256_GUID, {Digest(other, 1)})});
  service.Answer(kPkcs7DigestAlgorithm, {.algorithm = kPkcs7Sha256});
  service.Answer(kPkcs7VerifyDb, {}, kDbCertificate, kFirstSignature);
  service.Answer(kPkcs7VerifyDb, {}, kOtherDbCertificate, kSecondSignature);
  // The first list is 28 + 16 + 7 = 51 bytes, so the first entry is at 28 with size 23, and the
  // second, of a 9-byte certificate, at 51 + 28 = 79 with size 25.
  const std::array<UINT32, 2> first = {28, static_cast<UINT32>(16 + kDbCertificate.size())};
  const std::array<UINT32, 2> second = {static_cast<UINT32>(firstList.size() + 28),
                                        static_cast<UINT32>(16 + kOtherDbCertificate.size())};

  // The first signature matches the db certificate, then the fragment makes the image fail. The
  // hit must not be published while the verdict is still open, which is why no table exists
  // afterwards.
  EXPECT_EQ(Verify(istest::SignedPe(Table({kFirstSignature}, kFragment)).bytes), EFI_ACCESS_DENIED);
  EXPECT_EQ(VerifiedEntry(), std::nullopt);
  // Allowed by the db digest alone: the refused image's entry is not published now either.
  EXPECT_EQ(Verify(other), EFI_SUCCESS);
  EXPECT_EQ(VerifiedEntry(), std::nullopt);

  EXPECT_EQ(Verify(istest::SignedPe(Table({kSecondSignature})).bytes), EFI_SUCCESS);
  EXPECT_EQ(VerifiedEntry(), second);
  // The address is kept to show later that a second entry reuses the same memory, so that a
  // consumer holding the pointer sees the new values.
  void *table = platform.FindConfigurationTable(VERIFIED_DB_ENTRY_TABLE_GUID);
  EXPECT_EQ(Verify(other), EFI_SUCCESS);
  EXPECT_EQ(VerifiedEntry(), second);
  EXPECT_EQ(Verify(istest::SignedPe(Table({kFirstSignature})).bytes), EFI_SUCCESS);
  EXPECT_EQ(VerifiedEntry(), first);
  EXPECT_EQ(platform.FindConfigurationTable(VERIFIED_DB_ENTRY_TABLE_GUID), table);  // overwritten in place
  EXPECT_TRUE(Records().size() == 1u);                                              // the refused image only
}

// Follows the life of a signature in the service: it is released once the verifier is done with
// it, before the next one is judged. The certificates are extra queries whose results only audit
// mode records, so they should cost nothing outside it.
TEST_F(SecureBootVerifierTest, SignaturesAreReleasedOnceJudgedAndCertificatesAskedForInAuditModeOnly) {
  service.Answer(kPkcs7DigestAlgorithm, {.algorithm = kPkcs7Sha256});
  service.Answer(kPkcs7MatchDbx, {}, kDbxCertificate, kSecondSignature);
  SetDatabase(u"dbx", {SignatureListBytes(EFI_CERT_X509_GUID, {kDbxCertificate})});
  const Bytes image = istest::SignedPe(Table({kFirstSignature, kSecondSignature})).bytes;
  // In audit mode the walk goes on past the dbx hit, so both signatures are released, and two
  // certificate queries for each of the two make 4.
  struct Case {
    UINT8 auditMode;
    size_t releases, certificateQueries;
  };
  // Outside audit mode the dbx hit on the second signature ends the walk before its release.
  for (const Case &c : {Case{0, 1, 0}, Case{1, 2, 4}}) {
    SCOPED_TRACE(c.auditMode);
    // The calls of the first mode would otherwise be counted again in the second.
    service.pkcs7Calls.clear();
    SetAuditMode(c.auditMode);
    Verify(image);
    const std::vector<istest::Pkcs7Call> releases = service.CallsOf(kPkcs7Release);
    ASSERT_EQ(releases.size(), c.releases);
    // The release must name the first signature, not the one that hit. It carries no certificate
    // data, hence the null argument.
    EXPECT_EQ(releases[0].p7, kFirstSignature);
    EXPECT_EQ(releases[0].dataArgument, nullptr);
    EXPECT_EQ(service.CallsOf(kPkcs7SignerChain).size() + service.CallsOf(kPkcs7OtherCertificates).size(),
              c.certificateQueries);
  }
}

// Goes through the driver's real entry points instead of the fixture's shortcuts: the signal makes
// it find the signature service, and each image arrives through the Security2 protocol.
TEST_F(SecureBootVerifierTest, RegisteredAtVariablesReadyAndCalledThroughSecurity2) {
  SetVariable(u"SecureBoot", EFI_GLOBAL_VARIABLE_GUID,
              EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, Bytes{1});
  InstallOnNewHandle(SIGNATURE_SERVICE_PROTOCOL_GUID, service.Protocol());
  // Wipes what SetUp filled in, so the values seen below can only come from the driver's own
  // handling of the signal. The variable and the protocol are in place before this, ready to be
  // found when the signal comes.
  gVerifier = VerifierState{};
  EFI_HANDLE signal = InstallSignal(VariablesReadySignalProtocolGuid);
  ASSERT_EQ(bs->UninstallProtocolInterface(signal, &VariablesReadySignalProtocolGuid, nullptr), EFI_SUCCESS);
  // Checked before End of DXE is signalled, so that the pickup is credited to the variables-ready
  // signal alone.
  ASSERT_EQ(gVerifier.SignatureService, service.Protocol());
  SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
  auto *security2 = Locate<EFI_SECURITY2_ARCH_PROTOCOL>(EFI_SECURITY2_ARCH_PROTOCOL_GUID);
  ASSERT_NE(security2, nullptr);
  const auto authenticate = [&](Bytes image) {
    return security2->FileAuthentication(security2, sim::AsDevicePath(file), image.data(), image.size(),
                                         FALSE);
  };

  // Three verdicts on the same image as the databases fill: in neither, it is refused; with its
  // SHA-384 in db, it runs; with its SHA-256 in dbx as well, it is refused, because dbx outweighs
  // db.
  EXPECT_EQ(authenticate(unsigned_), EFI_ACCESS_DENIED);
  SetDatabase(u"db", {SignatureListBytes(EFI_CERT_SHA384_GUID, {Digest(unsigned_, 2)})});
  EXPECT_EQ(authenticate(unsigned_), EFI_SUCCESS);
  SetDatabase(u"dbx", {SignatureListBytes(EFI_CERT_SHA256_GUID, {Digest(unsigned_, 1)})});
  EXPECT_EQ(authenticate(unsigned_), EFI_ACCESS_DENIED);
  // The table has grown over the calls: the first refusal carries SHA-512 with action 0, the last
  // the dbx digest with action 4, and the allowed run in between left nothing.
  EXPECT_EQ(Records(),
            (std::vector<ExecutionRecord>{Record(0, &EFI_CERT_SHA512_GUID, Digest(unsigned_, 3)),
                                          Record(4, &EFI_CERT_SHA256_GUID, Digest(unsigned_, 1))}));
  // Refused again for the same digest: the table holds that finding already.
  EXPECT_EQ(authenticate(unsigned_), EFI_ACCESS_DENIED);
  EXPECT_EQ(Records().size(), 2u);
}

// Debian's GRUB with the platform's OpenSSL service: allowed by its signer in db while dbx
// holds SHA-256 hashes and certificates only, with one SHA-256 pass over the image in all (the
// plain loop makes three); a dbx SHA-384 digest of it costs one pass more and refuses it.
TEST_F(SecureBootVerifierTest, DebianGrubOnTheCommonPathIsHashedOnce) {
  const std::filesystem::path grubPath = "/usr/lib/grub/x86_64-efi-signed/grubx64.efi.signed";
  const std::filesystem::path shimPath = "/usr/lib/shim/shimx64.efi.signed";
  if (!std::filesystem::is_regular_file(grubPath) || !std::filesystem::is_regular_file(shimPath))
    GTEST_SKIP() << "Debian's signed GRUB or shim is not installed";
  const auto read = [](const std::filesystem::path &path) {
    Bytes bytes(std::filesystem::file_size(path));
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
  };
  // Replaces the fake by a service that really parses and hashes. It is declared before anything
  // that uses its protocol and lives until the test ends.
  sim::SignatureService real(platform);
  gVerifier.SignatureService = real.Protocol();
  SignatureServiceProtocol *protocol = real.Protocol();

  // The certificates a binary's first signature carries, signer first, as operation 17 lists them.
  const auto signerChain = [&](Bytes &image) {
    // PeImage is used only for its field reads and works on a copy. The walk itself runs on image,
    // because the signature pointer it returns points into those bytes.
    istest::PeImage pe;
    pe.bytes = image;
    const UINT32 peOffset = pe.Get<UINT32>(0x3C);
    // 0xA8 and 0xAC are the PE32+ positions of the security directory's offset and size: 24 header
    // bytes, 112 up to the directories and 4 * 8 for the ones before it. PE32 images would need
    // other offsets.
    const UINT32 table = pe.Get<UINT32>(peOffset + 0xA8), size = pe.Get<UINT32>(peOffset + 0xAC);
    CertificateTableWalk walk;
    BeginCertificateWalk(&walk, image.data(), table, size);
    const UINT8 *p7 = nullptr;
    UINTN p7Size = 0;
    std::vector<Bytes> chain;
    // An unsigned or unreadable table gives an empty chain, as does a failed query below; the
    // caller asserts that the chain is not empty.
    if (!NextCertificateSignature(&walk, &p7, &p7Size)) return chain;
    UINT8 *list = nullptr;
    UINTN listSize = 0;
    if (EFI_ERROR(protocol->VerifyPkcs7(protocol, p7, p7Size, nullptr, 0, &list, &listSize, kPkcs7SignerChain,
                                        kPkcs7FlagsVerify)))
      return chain;
    for (UINTN k = 0; k < list[0]; ++k) {
      SignatureServiceCertificateRecord record;
      // The records follow the count byte directly and so lie at odd addresses; they are copied
      // out instead of being read in place.
      std::memcpy(&record, list + 1 + k * sizeof record, sizeof record);
      const auto *der = reinterpret_cast<const uint8_t *>(record.Address);
      chain.emplace_back(der, der + record.Length);
    }
    // The certificates have been copied by now, so the chain depends neither on the list freed
    // here nor on the signature released next.
    bs->FreePool(list);
    protocol->VerifyPkcs7(protocol, p7, p7Size, nullptr, 0, nullptr, nullptr, kPkcs7Release, 0);
    return chain;
  };
  Bytes grub = read(grubPath), shim = read(shimPath);
  const std::vector<Bytes> grubChain = signerChain(grub), shimChain = signerChain(shim);
  ASSERT_FALSE(grubChain.empty());
  ASSERT_FALSE(shimChain.empty());
  // Only the signer's own certificate goes into db, so the match does not rest on an issuer being
  // listed.
  SetDatabase(u"db", {SignatureListBytes(EFI_CERT_X509_GUID, {grubChain[0]})});
  // A dbx of the everyday kind: hashes that do not match and a certificate from another signer's
  // chain. Because it holds SHA-256 hashes, the image's SHA-256 has to be looked up, but no other
  // digest can decide.
  SetDatabase(u"dbx", {SignatureListBytes(EFI_CERT_SHA256_GUID, {Bytes(32, 1), Bytes(32, 2)}),
                       SignatureListBytes(EFI_CERT_X509_GUID, {shimChain.back()})});
  const std::array<UINT32, 2> entry = {28, static_cast<UINT32>(16 + grubChain[0].size())};

  for (BOOLEAN plain : {FALSE, TRUE}) {
    SCOPED_TRACE(plain ? "plain loop" : "economical loop");
    ForgetTables();
    gVerifier.PlainDigestLoop = plain;
    real.ResetCounters();
    EXPECT_EQ(Verify(grub), EFI_SUCCESS);
    // The single SHA-256 pass serves both the signature and the dbx lookup. The plain loop adds
    // SHA-384 and SHA-512, which no list here could match.
    EXPECT_EQ(real.Counters().hashCalls, plain ? 3u : 1u);
    EXPECT_EQ(VerifiedEntry(), std::optional(entry));
    EXPECT_TRUE(Records().empty());
    // Every signature the verifier opened must have been released on the way to the verdict.
    EXPECT_EQ(real.OpenSignatures(), 0u);
  }

  // The SHA-384 digest as the verifier computes it, in dbx.
  gVerifier.SignatureService = real.Protocol();
  // Computed before the counters are reset below, so this pass over the image is not part of the
  // counts.
  const Bytes sha384 = Digest(grub, 2);
  SetDatabase(u"dbx", {SignatureListBytes(EFI_CERT_SHA256_GUID, {Bytes(32, 1)}),
                       SignatureListBytes(EFI_CERT_SHA384_GUID, {sha384})});
  for (BOOLEAN plain : {FALSE, TRUE}) {
    SCOPED_TRACE(plain ? "plain loop" : "economical loop");
    ForgetTables();
    gVerifier.PlainDigestLoop = plain;
    real.ResetCounters();
    EXPECT_EQ(Verify(grub), EFI_ACCESS_DENIED);
    // Both loops need SHA-256 for the signature and then SHA-384, which hits and ends the work;
    // SHA-512 is never reached, so here the plain loop costs no more.
    EXPECT_EQ(real.Counters().hashCalls, 2u);
    EXPECT_EQ(Records(), std::vector<ExecutionRecord>{Record(4, &EFI_CERT_SHA384_GUID, sha384)});
  }
  gVerifier.PlainDigestLoop = FALSE;
}

// ---------------------------------------------------------------------------------------------
// The certificate-table walk on its own.

struct WalkCase {
  const char *name;
  std::vector<WinCertificate> entries;
  Bytes tail;
  // The payloads the walk must yield, in table order and without header, CertType GUID or padding.
  std::vector<Bytes> signatures;
  // Whether the walk ended exactly at the table's end. It can be false although every signature
  // was found, as with bytes trailing the last entry.
  bool reachesEnd;
  size_t unpadded = 0;  // bytes of the last entry's padding left out of the directory's Size
};

// Separates two ways for the walk to stop: at the end of the table, or at an entry it cannot
// accept. Types it does not know are stepped over by their length, while an entry of a known type
// with no signature data stops it, so a good signature behind that entry is not yielded.
TEST(CertificateTableWalkTest, YieldsPkcs7SignaturesAndTellsAWellFormedTableFromAnEarlyStop) {
  const Bytes p7 = {1, 2, 3, 4, 5};
  const Bytes p7b(16, 9);
  const EFI_GUID otherGuid = EFI_CERT_X509_GUID;
  // The 5-byte signature makes an entry of length 13 that occupies 16 bytes. A length of 64
  // therefore runs past the table, and a length of 7 is less than the 8-byte header. In the
  // unpadded case the directory's size is 13: the signature is found, but the step leads to 16,
  // beyond the end.
  const WalkCase cases[] = {
      {"one PKCS#7 entry", {{.data = p7}}, {}, {p7}, true},
      {"PKCS#7 then EFI_GUID PKCS#7", {{.data = p7}, {.type = 0x0EF1, .data = p7b}}, {}, {p7, p7b}, true},
      {"EFI_GUID entry of another type passed over",
       {{.type = 0x0EF1, .data = p7, .certType = otherGuid}, {.data = p7b}},
       {},
       {p7b},
       true},
      {"unknown type passed over", {{.type = 0x0003, .data = p7}, {.data = p7b}}, {}, {p7b}, true},
      {"unknown type of 8 bytes passed over", {{.type = 0x0004, .data = {}}, {.data = p7}}, {}, {p7}, true},
      {"unknown type shorter than its header", {{.type = 0x0004, .data = p7, .length = 7}}, {}, {}, false},
      {"trailing fragment of 8 bytes", {{.data = p7}}, Bytes(8, 0), {p7}, false},
      {"trailing fragment of 1 byte", {{.data = p7}}, Bytes(1, 0), {p7}, false},
      {"PKCS#7 entry of only a header", {{.data = {}}, {.data = p7}}, {}, {}, false},
      {"EFI_GUID entry of only a GUID", {{.type = 0x0EF1, .data = {}}, {.data = p7}}, {}, {}, false},
      {"dwLength beyond the table", {{.data = p7, .length = 64}}, {}, {}, false},
      {"empty table", {}, Bytes(0), {}, true},
      // The step past an entry is rounded up to 8 bytes: past the end of a table whose Size
      // leaves the padding out, which is not where the table ends.
      {"last entry unpadded", {{.data = p7}}, {}, {p7}, false, 3},
  };
  for (const WalkCase &c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes table = istest::CertificateTable(c.entries, c.tail);
    // The table starts at 0x100 rather than at 0, so mixing up offsets within the table and within
    // the file would show.
    Bytes file(0x100, 0);
    file.insert(file.end(), table.begin(), table.end());
    CertificateTableWalk walk;
    BeginCertificateWalk(&walk, file.data(), 0x100, static_cast<UINT32>(table.size() - c.unpadded));
    std::vector<Bytes> found;
    const UINT8 *data = nullptr;
    UINTN size = 0;
    // The step is a separate call that follows only a yielded signature; when the search fails,
    // the walk stays as it is for the end check below.
    for (; NextCertificateSignature(&walk, &data, &size); StepCertificateWalk(&walk))
      found.emplace_back(data, data + size);
    EXPECT_EQ(found, c.signatures);
    EXPECT_EQ(CertificateWalkReachedEnd(&walk), c.reachesEnd);
  }
}

TEST(CertificateTableWalkTest, AnOffsetThatWouldWrapEndsTheWalk) {
  // Only the entry header is read: a table "at" the top of the 32-bit space, held in a buffer
  // whose base is placed so that the offsets land on it.
  Bytes buffer(64, 0);
  // 0xFFFFFFE0 + 0x20 is 2^32, which becomes 0 in 32 bits. A walk that took the wrapped offset
  // would go on reading at the start of the address range.
  const UINT32 start = 0xFFFFFFE0u;
  const UINT32 length = 0x1F;  // raised to 0x20: the next offset is 2^32
  std::memcpy(buffer.data(), &length, 4);
  // Byte 6 is the low byte of the type field, after 4 bytes of length and 2 of revision. An
  // unknown type is used because the walk then has to compute the next offset itself.
  buffer[6] = 0x04;  // an unknown type, passed over
  CertificateTableWalk walk;
  BeginCertificateWalk(&walk, buffer.data() - start, start, 0x20);
  const UINT8 *data = nullptr;
  UINTN size = 0;
  EXPECT_FALSE(NextCertificateSignature(&walk, &data, &size));
  EXPECT_FALSE(CertificateWalkReachedEnd(&walk));
  // The offset still names the entry, so the sum was rejected before it was stored.
  EXPECT_EQ(walk.Offset, start);
}

// ---------------------------------------------------------------------------------------------
// The digest plan: which digests a database could hold.

struct PlanCase {
  const char *name;
  std::vector<Bytes> dbx;
  bool dbxPresent;
  std::array<bool, 3> dbxMayMatch;  // SHA-256, SHA-384, SHA-512
};

// The plan is read from the shape of the lists, not from their hashes. A list marks its algorithm
// only if type and entry size agree, since a lookup could not match it otherwise. Data that is
// malformed marks all three, so that doubt leads to more hashing and not to a skipped check.
TEST_F(SecureBootVerifierTest, DigestPlanMarksTheListsADigestLookupWouldLookInto) {
  const Bytes sha256 = SignatureListBytes(EFI_CERT_SHA256_GUID, {Bytes(32, 1)});
  const Bytes sha384 = SignatureListBytes(EFI_CERT_SHA384_GUID, {Bytes(48, 1)});
  const Bytes sha512 = SignatureListBytes(EFI_CERT_SHA512_GUID, {Bytes(64, 1), Bytes(64, 2)});
  const Bytes x509 = SignatureListBytes(EFI_CERT_X509_GUID, {kDbCertificate});
  // Entries of 16 + 48 = 64 bytes, where a SHA-256 list has 48.
  Bytes sha256OfWrongSize = SignatureListBytes(EFI_CERT_SHA256_GUID, {Bytes(48, 1)});
  Bytes tooShort = sha384;
  // Byte 16 is the low byte of the list size, which follows the type GUID. The true size is 28 +
  // 16 + 48 = 92; 20 is less than the header's 28, and the 255 set further down is more than the
  // list holds.
  tooShort[16] = 20;  // SignatureListSize below the header
  Bytes beyond = sha384;
  beyond[16] = 0xFF;  // claims more than the variable holds
  // In the malformed cases a sound certificate list comes first, so the fault is met only after
  // the scan has moved on. The 5 trailing bytes are too few for another list header.
  const PlanCase cases[] = {
      {"absent", {}, false, {false, false, false}},
      {"certificates only", {x509}, true, {false, false, false}},
      {"SHA-256 hashes and certificates", {x509, sha256}, true, {true, false, false}},
      {"SHA-384 and SHA-512", {sha512, sha384}, true, {false, true, true}},
      {"SHA-256 type with 48-byte entries", {sha256OfWrongSize}, true, {false, false, false}},
      {"a list below its header", {x509, tooShort}, true, {true, true, true}},
      {"a list beyond the data", {x509, beyond}, true, {true, true, true}},
      {"bytes after the last list", {x509, Bytes(5, 0)}, true, {true, true, true}},
  };
  for (const PlanCase &c : cases) {
    SCOPED_TRACE(c.name);
    SetDatabase(u"dbx", c.dbx);
    // db stays the same in every case, so its marks must too: a malformed dbx may not spill over
    // into what is planned for db.
    SetDatabase(u"db", {sha384});
    DigestPlan plan;
    PlanImageDigests(&plan);
    // Index 0, SHA-1, is left out; the double negation turns the firmware's BOOLEAN into bool for
    // the comparison.
    EXPECT_EQ((std::array<bool, 3>{!!plan.DbxMayMatch[1], !!plan.DbxMayMatch[2], !!plan.DbxMayMatch[3]}),
              c.dbxMayMatch);
    EXPECT_EQ((std::array<bool, 3>{!!plan.DbMayMatch[1], !!plan.DbMayMatch[2], !!plan.DbMayMatch[3]}),
              (std::array<bool, 3>{false, true, false}));
  }
  // A dbx that exists but cannot be read forbids every digest.
  gRealGetVariable = st->RuntimeServices->GetVariable;
  st->RuntimeServices->GetVariable = DbxUnreadable;
  DigestPlan plan;
  PlanImageDigests(&plan);
  // Put back before the check, so a failure does not leave the hook in place.
  st->RuntimeServices->GetVariable = gRealGetVariable;
  EXPECT_TRUE(plan.DbxMayMatch[1] && plan.DbxMayMatch[2] && plan.DbxMayMatch[3]);
}

// ---------------------------------------------------------------------------------------------
// Details of the headers the verifier reads itself: the optional-header offsets of both formats,
// the number of data directories, and AuditMode values that are not 1.

TEST_F(SecureBootVerifierTest, Pe32AndPe32PlusAreReadAtTheirOwnOffsets) {
  // These answers name the signatures and hold for both formats; only the position of the headers
  // changes. In PE32 the directories start 16 bytes earlier, so the security directory is at 24 +
  // 96 + 32 = 0x98 from the PE header instead of 0xA8.
  service.Answer(kPkcs7DigestAlgorithm, {.algorithm = kPkcs7Sha256});
  service.Answer(kPkcs7VerifyDb, {}, kDbCertificate, kFirstSignature);
  service.Answer(kPkcs7MatchDbx, {}, kDbxCertificate, kSecondSignature);
  for (bool pe32Plus : {false, true}) {
    SCOPED_TRACE(pe32Plus ? "PE32+" : "PE32");
    const istest::PeSpec spec{.pe32Plus = pe32Plus,
                              .machine = static_cast<uint16_t>(pe32Plus ? 0x8664 : 0x014C)};
    const Bytes unsignedImage = istest::BuildPe(spec).bytes;
    // Computed for each format, because the headers are part of the digest and differ. The signed
    // variant below must give the same value, as its record is compared with this one.
    const Bytes digest = Digest(unsignedImage, 1);
    SetDatabase(u"db", {SignatureListBytes(EFI_CERT_X509_GUID, {kDbCertificate})});
    SetDatabase(u"dbx", {SignatureListBytes(EFI_CERT_X509_GUID, {kDbxCertificate})});

    ForgetTables();
    EXPECT_EQ(Verify(istest::SignedPe(Table({kFirstSignature}), spec).bytes), EFI_SUCCESS)
        << "db certificate";
    EXPECT_TRUE(Records().empty());
    ForgetTables();
    EXPECT_EQ(Verify(istest::SignedPe(Table({kSecondSignature}), spec).bytes), EFI_ACCESS_DENIED)
        << "dbx certificate";
    // The digest in the record also tests the offsets: reading the other format's positions would
    // leave the wrong header fields out of the hash.
    EXPECT_EQ(Records(), std::vector<ExecutionRecord>{Record(1, &EFI_CERT_SHA256_GUID, digest)});

    ForgetTables();
    EXPECT_EQ(Verify(unsignedImage), EFI_ACCESS_DENIED) << "unsigned, digest in no database";
    // Replaces the certificate in db by the digest, so the second verdict on the same unsigned
    // image comes from the hash alone.
    SetDatabase(u"db", {SignatureListBytes(EFI_CERT_SHA256_GUID, {digest})});
    EXPECT_EQ(Verify(unsignedImage), EFI_SUCCESS) << "unsigned, SHA-256 in db";
  }
}

// The security directory counts only when NumberOfRvaAndSizes reaches it (more than 4) and its
// size is not 0: with 4 directories the bytes in its place, here the first section's name made
// to name a db-signed table, are not read as one.
TEST_F(SecureBootVerifierTest, SecurityDirectoryOutsideTheDirectoriesIsNotRead) {
  // The signature would be accepted whenever the table is looked at, so the verdict tells directly
  // whether it was.
  service.Answer(kPkcs7DigestAlgorithm, {.algorithm = kPkcs7Sha256});
  service.Answer(kPkcs7VerifyDb, {}, kDbCertificate, kFirstSignature);
  SetDatabase(u"db", {SignatureListBytes(EFI_CERT_X509_GUID, {kDbCertificate})});
  const Bytes table = Table({kFirstSignature});
  // The cases surround the limit: directory 4 is the fifth, so a count of 4 leaves it out and 5
  // just reaches it. A size of 0 then makes it absent although it is counted.
  struct Case {
    const char *name;
    bool pe32Plus;
    uint32_t directories;
    bool sizeZero;
    EFI_STATUS status;
  } cases[] = {
      {"PE32, 4 directories", false, 4, false, EFI_ACCESS_DENIED},
      {"PE32+, 4 directories", true, 4, false, EFI_ACCESS_DENIED},
      {"PE32+, 5 directories", true, 5, false, EFI_SUCCESS},
      {"PE32+, 5 directories, size 0", true, 5, true, EFI_ACCESS_DENIED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ForgetTables();
    service.pkcs7Calls.clear();
    istest::PeImage image = istest::BuildPe({.pe32Plus = c.pe32Plus,
                                             .machine = static_cast<uint16_t>(c.pe32Plus ? 0x8664 : 0x014C),
                                             .directories = c.directories});
    // BuildPe is used instead of SignedPe because the table has to be appended and named by hand,
    // even where the directory count does not cover it.
    const uint32_t at = static_cast<uint32_t>(image.bytes.size());
    image.bytes.insert(image.bytes.end(), table.begin(), table.end());
    // Slot 4 of the directories, wherever NumberOfRvaAndSizes ends them.
    image.SetDirectory(4, at, c.sizeZero ? 0 : static_cast<uint32_t>(table.size()));
    EXPECT_EQ(Verify(image.bytes), c.status);
    // The verdict alone could be right for the wrong reason; the service's log shows whether the
    // signature was reached at all.
    EXPECT_EQ(service.pkcs7Calls.empty(), c.status != EFI_SUCCESS) << "the signature was looked at";
    if (c.status != EFI_SUCCESS) {
      ASSERT_EQ(Records().size(), 1u);
      EXPECT_EQ(Records()[0].action, EFI_IMAGE_EXECUTION_AUTH_UNTESTED) << "judged as unsigned";
    }
  }
}

// Only 1 is audit mode: other values judge and return the verdict like 0, record nothing of
// audit mode, and (unlike 0) do not let Secure Boot off skip the verification.
TEST_F(SecureBootVerifierTest, AuditModeValuesOtherThanOneAreNotAuditMode) {
  // The signature hits dbx, a finding that audit mode would record as 9 and let run. Action 1 and
  // a refusal therefore show that the value was not taken as audit mode.
  service.Answer(kPkcs7DigestAlgorithm, {.algorithm = kPkcs7Sha256});
  service.Answer(kPkcs7MatchDbx, {}, kDbxCertificate, kFirstSignature);
  service.Answer(kPkcs7OtherCertificates, {.certificateList = CertificateList(kIntermediateDer)});
  service.Answer(kPkcs7SignerChain, {.certificateList = CertificateList(kSignerDer)});
  SetDatabase(u"dbx", {SignatureListBytes(EFI_CERT_X509_GUID, {kDbxCertificate})});
  const Bytes signedImage = istest::SignedPe(Table({kFirstSignature})).bytes;
  const Bytes digest = Digest(signedImage, 1);
  // A small value, one with only the top bit set and one with all bits set, so neither a test for
  // nonzero nor a test of single bits would pass for a comparison with 1.
  for (UINT8 value : {2, 0x80, 0xFF}) {
    SCOPED_TRACE(static_cast<int>(value));
    SetAuditMode(value);
    gVerifier.SecureBootState = 1;
    ForgetTables();
    service.pkcs7Calls.clear();
    EXPECT_EQ(Verify(signedImage), EFI_ACCESS_DENIED);
    EXPECT_EQ(Records(), std::vector<ExecutionRecord>{Record(1, &EFI_CERT_SHA256_GUID, digest)});
    // The answers for both certificate queries are registered, so the verifier would get results
    // if it asked; it must not ask.
    for (const istest::Pkcs7Call &call : service.pkcs7Calls) {
      EXPECT_NE(call.operation, kPkcs7OtherCertificates);
      EXPECT_NE(call.operation, kPkcs7SignerChain);
    }

    // With Secure Boot off the value counts as audit mode off too: nothing is verified.
    gVerifier.SecureBootState = 0;
    ForgetTables();
    // The refusal above has hashed the image, and those calls must not be taken for work done with
    // Secure Boot off.
    service.hashCalls.clear();
    EXPECT_EQ(Verify(unsigned_), EFI_SUCCESS) << "Secure Boot off and no audit mode skips it";
    EXPECT_TRUE(Records().empty());
    EXPECT_TRUE(service.hashCalls.empty());
  }
}
}  // namespace
