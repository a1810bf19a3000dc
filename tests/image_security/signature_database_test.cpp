// Lookups in db, dbx and dbt: image digests in digest lists of each size, PKCS#7 signatures
// against X.509 and certificate-hash entries through the signature service, revocation times
// against dbt timestamps, the rules for absent and unreadable variables, damaged lists, and the
// conversion of EFI_TIME to seconds.
#include "image_security/signature_database.h"

#include <cstring>
#include <ctime>
#include <string>

#include "fake_signature_service.h"
#include "image_security/authenticode_digest.h"
#include "image_security/signature_list.h"
#include "image_security_fixture.h"
#include "platform_sim/variables/variable_store.h"

namespace {

using Bytes = std::vector<uint8_t>;
using istest::FakeSignatureService;
using istest::Pkcs7Answer;

// This owner GUID goes in front of every entry that List builds. None of the lookups here depends
// on its value, only on the 16 bytes it takes up.
constexpr EFI_GUID kOwner =
    FW_GUID(0x11223344, 0x5566, 0x7788, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01);
// A list type that the lookups must pass over, whatever its entries hold.
constexpr EFI_GUID kUnknownType =
    FW_GUID(0x0BADF00D, 0x1111, 0x2222, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA);

// Copies the bytes of the value as they lie in memory, so it suits only plain structs and
// integers. The variables' little-endian fields come out right only on a little-endian host.
template <typename T>
void Append(Bytes &out, const T &value) {
  const auto *p = reinterpret_cast<const uint8_t *>(&value);
  out.insert(out.end(), p, p + sizeof value);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Byte k is seed + 7k modulo 256. As 7 is odd, no byte value repeats within 256 bytes, and two
// different seeds differ at every position, so a shifted or mixed-up digest cannot match by
// accident.
Bytes Filled(size_t size, uint8_t seed) {
  Bytes out(size);
  for (size_t k = 0; k < size; ++k) out[k] = static_cast<uint8_t>(seed + 7 * k);
  return out;
}

// An EFI_SIGNATURE_LIST: each entry is the owner and its data padded or cut to SignatureSize - 16.
// A header of headerSize bytes (filled with header, repeated) follows the 28 bytes.
Bytes List(const EFI_GUID &type, uint32_t signatureSize, const std::vector<Bytes> &entries, Bytes header = {},
           size_t headerSize = 0) {
  Bytes body;
  // A headerSize without header bytes gives a header of zeros.
  for (size_t k = 0; k < headerSize; ++k) body.push_back(header.empty() ? 0 : header[k % header.size()]);
  for (const Bytes &entry : entries) {
    Append(body, kOwner);
    Bytes data = entry;
    // The guard keeps a signatureSize below 16 from wrapping round in the unsigned subtraction.
    // Such an entry still carries its full 16-byte owner, so the tests with tiny sizes pass no
    // entries.
    data.resize(signatureSize >= 16 ? signatureSize - 16 : 0, 0);
    body.insert(body.end(), data.begin(), data.end());
  }
  Bytes out;
  Append(out, type);
  // The fields lie at fixed offsets: type at 0, list size at 16, header size at 20, signature size
  // at 24. Two entries of 48 bytes without a header give a list size of 28 + 96 = 124.
  Append(out, static_cast<uint32_t>(28 + body.size()));
  Append(out, static_cast<uint32_t>(headerSize));
  Append(out, signatureSize);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Damages one 32-bit field of a finished list: offset 16 is the list size, 20 the header size. The
// bytes themselves stay as they are, so the field then disagrees with the data. The list must hold
// at least at + 4 bytes.
void SetListField(Bytes &list, size_t at, uint32_t value) {
  std::memcpy(list.data() + at, &value, 4);
}

// Gives the 16 raw bytes of an EFI_TIME. Nothing is checked here, so that impossible dates such as
// month 13 can be stored too.
Bytes Time(uint16_t year, uint8_t month, uint8_t day, uint8_t hour = 0, uint8_t minute = 0,
           uint8_t second = 0) {
  // Value initialisation also zeroes the nanoseconds, time zone, daylight and padding bytes, which
  // keeps the result the same from run to run.
  EFI_TIME time{};
  time.Year = year;
  time.Month = month;
  time.Day = day;
  time.Hour = hour;
  time.Minute = minute;
  time.Second = second;
  Bytes out;
  Append(out, time);
  return out;
}

// The reference for TimeToSeconds, worked out by the C library. timegm reads the fields as UTC,
// where mktime would depend on the time zone of the machine.
uint64_t Seconds(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return static_cast<uint64_t>(timegm(&tm));
}

// Fake DER certificates: distinct bytes, 40 of them.
Bytes Certificate(uint8_t id) {
  // The id seeds the remaining bytes as well, so two certificates differ in everything but the
  // first byte.
  Bytes out = Filled(40, id);
  out[0] = 0x30;
  out[1] = id;
  return out;
}

// The owner GUID plus the 40 bytes of Certificate, 56 in all.
constexpr uint32_t kCertificateEntrySize = 16 + 40;

// A GetVariable that fails for one name on a chosen call (1: the size query, 2: the read).
struct VariableFailure {
  std::u16string name;
  // Zero never fails a call, because the counter is raised before it is compared.
  int onCall = 0;
  // Counts only the calls for the chosen name. It runs on across lookups, so a test that wants the
  // second lookup to fail as well must set it back to 0.
  int calls = 0;
  EFI_STATUS status = EFI_SUCCESS;
};
// Kept global because the runtime services table holds plain function pointers, which cannot carry
// any state.
VariableFailure gFailure;
// Not null exactly while FailingGetVariable is installed; RestoreGetVariable relies on this.
decltype(EFI_RUNTIME_SERVICES::GetVariable) gRealGetVariable = nullptr;

EFI_STATUS EFIAPI FailingGetVariable(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attributes,
                                     UINTN *size, void *data) {
  // The name is compared first, so reads of other variables do not advance the counter. Just one
  // call fails: with onCall 2 the size query reaches the real service and only the read after it
  // returns the status.
  if (name != nullptr && gFailure.name == name && ++gFailure.calls == gFailure.onCall) return gFailure.status;
  return gRealGetVariable(name, guid, attributes, size, data);
}

// Fails without writing to the output pointer.
EFI_STATUS EFIAPI RefuseAllocatePool(EFI_MEMORY_TYPE, UINTN, void **) {
  return EFI_OUT_OF_RESOURCES;
}

class SignatureDatabaseTest : public ImageSecurityTest {
 protected:
  void SetUp() override {
    // The driver must be running before a verification begins. If this fails, the test body is not
    // run.
    ASSERT_EQ(StartDriver(), EFI_SUCCESS);
    BeginVerification(&context, service.Protocol());
    SetDigest(1);
    // Counted last, so that whatever the driver start and BeginVerification allocated belongs to
    // the baseline and only the lookups can change the count.
    blocks = PoolBlocks();
  }
  void TearDown() override {
    // Undone first, because the hook and its globals outlive the fixture and would otherwise leak
    // into the next test.
    RestoreGetVariable();
    context = VerificationContext{};
    EXPECT_EQ(PoolBlocks(), blocks) << "a database buffer was not freed";
    ImageSecurityTest::TearDown();
  }

  // Counts blocks of the EfiBootServicesData type only; a buffer taken from another memory type
  // would go unnoticed.
  size_t PoolBlocks() { return platform.Memory().Usage(EfiBootServicesData).poolBlocks; }

  // The image digest as if computed with algorithm Index: Filled(size, seed).
  void SetDigest(UINTN index, uint8_t seed = 0x40) {
    ResetDigestState(&context.Digest);
    // Size and type come from the same table row, so the digest agrees with the lists that tests
    // build from DigestSize and DigestCertType.
    context.Digest.DigestSize = kDigestAlgorithms[index].DigestSize;
    context.Digest.DigestCertType = *kDigestAlgorithms[index].CertType;
    context.Digest.CurrentHashIndex = index;
    const Bytes digest = Filled(context.Digest.DigestSize, seed);
    std::memcpy(context.Digest.ImageDigest, digest.data(), digest.size());
  }
  // Only the first DigestSize bytes of the fixed buffer belong to the digest.
  Bytes Digest() const {
    return Bytes(context.Digest.ImageDigest, context.Digest.ImageDigest + context.Digest.DigestSize);
  }

  // Storing a name again replaces its content, which the tests that loop over databases rely on. A
  // failed assertion here leaves only this helper, and the test goes on.
  void Store(const char16_t *name, const Bytes &data) {
    ASSERT_EQ(
        platform.Variables().Load(sim::Variable{
            name, EFI_IMAGE_SECURITY_DATABASE_GUID,
            EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, data}),
        EFI_SUCCESS);
  }
  void Remove(const char16_t *name) {
    // Attributes of 0 and no data are the UEFI way to delete a variable.
    ASSERT_EQ(platform.Variables().Set(name, EFI_IMAGE_SECURITY_DATABASE_GUID, 0, {}), EFI_SUCCESS);
  }
  // May be called at any time, also twice or without a hook: the table is touched only while a
  // saved pointer exists.
  void RestoreGetVariable() {
    if (gRealGetVariable != nullptr) st->RuntimeServices->GetVariable = gRealGetVariable;
    gRealGetVariable = nullptr;
    gFailure = VariableFailure{};
  }
  // Must not be called twice without RestoreGetVariable in between. The second call would save the
  // hook as the real function, and the hook would then call itself without end.
  void FailRead(const char16_t *name, int onCall, EFI_STATUS status) {
    gFailure = VariableFailure{name, onCall, 0, status};
    gRealGetVariable = st->RuntimeServices->GetVariable;
    st->RuntimeServices->GetVariable = FailingGetVariable;
  }

  // A lookup of the test's signature.
  BOOLEAN Lookup(const char16_t *name, UINT8 operation) {
    // 0xEE is no list kind, so a test can tell a kind left alone from one set to kListKindNone.
    matchedKind = 0xEE;
    return IsSignatureInDatabase(&context, p7.data(), p7.size(), name, operation, &matchedKind);
  }
  // Makes the fake service accept the signature for this operation when it is handed exactly
  // entryData, the entry without its owner. dataSizeOut is what the service hands back through the
  // size argument, which a timestamp lookup takes as the signing time.
  void Verifies(UINT8 operation, const Bytes &entryData, UINT64 dataSizeOut = 0) {
    Pkcs7Answer answer;
    answer.dataSizeOut = dataSizeOut;
    service.Answer(operation, answer, entryData);
  }

  FakeSignatureService service;
  VerificationContext context{};
  const Bytes p7 = {0x30, 0x82, 0x00, 0x05, 1, 2, 3, 4, 5};
  // Written by Lookup and read by the tests after it; each Lookup sets it back to 0xEE first.
  UINT8 matchedKind = 0xEE;
  size_t blocks = 0;
};

// Digest lookups, for each digest size: how the database is made from the image digest D of
// that size (and its list type T), and whether D is found.
struct DigestCase {
  const char *name;
  // A function rather than finished bytes, since each case is built anew for every digest size.
  Bytes (*db)(const Bytes &d, const EFI_GUID &t);
  bool found;
};

// Owner plus digest: 36 for SHA-1, 48 for SHA-256, 64 for SHA-384 and 80 for SHA-512.
uint32_t EntrySize(const Bytes &d) {
  return static_cast<uint32_t>(d.size() + 16);
}
// Differs in the lowest bit of the last byte alone, so a comparison that stops one byte short
// would take it for a match. The digest must not be empty.
Bytes Other(const Bytes &d) {
  Bytes o = d;
  o.back() ^= 0x01;
  return o;
}
// The result is never t itself. The callers keep the entry size of t's digest, so the type alone
// decides the case.
const EFI_GUID &OtherType(const EFI_GUID &t) {
  return t == EFI_CERT_SHA256_GUID ? EFI_CERT_SHA384_GUID : EFI_CERT_SHA256_GUID;
}

const DigestCase kDigestCases[] = {
    {"SecondEntry",
     [](const Bytes &d, const EFI_GUID &t) {
       // The miss in front makes the search step to a second entry.
       return List(t, EntrySize(d), {Other(d), d});
     },
     true},
    {"SecondList",
     [](const Bytes &d, const EFI_GUID &t) {
       // The first list holds only a miss, so the walk has to go on to the next list and past its
       // first entry.
       return Concat({List(t, EntrySize(d), {Other(d)}), List(t, EntrySize(d), {Other(d), d})});
     },
     true},
    {"LastByteDiffers", [](const Bytes &d, const EFI_GUID &t) { return List(t, EntrySize(d), {Other(d)}); },
     false},
    {"SignatureSizeOneLarger",
     [](const Bytes &d, const EFI_GUID &t) {
       // Each entry is the owner, the whole digest and one zero byte. The digest sits where it
       // belongs, yet the entry size has to fit exactly.
       return List(t, EntrySize(d) + 1, {d, d});
     },
     false},
    {"SignatureSizeOneSmaller",
     [](const Bytes &d, const EFI_GUID &t) {
       // Here the last digest byte is cut off each entry, so a match could only come from
       // comparing too few bytes or reading on into the next entry.
       return List(t, EntrySize(d) - 1, {d, d});
     },
     false},
    {"ListOfAnotherType",
     [](const Bytes &d, const EFI_GUID &t) { return List(OtherType(t), EntrySize(d), {d}); }, false},
    {"EntriesAfterTheHeader",
     [](const Bytes &d, const EFI_GUID &t) { return List(t, EntrySize(d), {d}, {0xA5}, 24); }, true},
    {"DigestOnlyInTheHeader",
     [](const Bytes &d, const EFI_GUID &t) {
       // The header is shaped just like an entry, owner then digest. A search that starts right
       // after the 28 bytes and ignores the header size would find it.
       Bytes header;
       Append(header, kOwner);
       header.insert(header.end(), d.begin(), d.end());
       return List(t, EntrySize(d), {Other(d)}, header, header.size());
     },
     false},
    {"ShortListEndsTheWalk",
     [](const Bytes &d, const EFI_GUID &t) {
       Bytes bad = List(t, EntrySize(d), {d});
       // 27 is one less than the fixed part of a list. The walk must end here, although the list
       // behind it is intact and holds the digest.
       SetListField(bad, 16, 27);
       return Concat({bad, List(t, EntrySize(d), {d})});
     },
     false},
    {"ZeroListSizeEndsTheWalk",
     [](const Bytes &d, const EFI_GUID &t) {
       Bytes bad = List(t, EntrySize(d), {});
       // A list of size 0 would never move the walk forward, so it has to end the walk instead of
       // looping.
       SetListField(bad, 16, 0);
       return Concat({bad, List(t, EntrySize(d), {d})});
     },
     false},
    {"ListPastTheDataIsNotRead",
     [](const Bytes &d, const EFI_GUID &t) {
       Bytes list = List(t, EntrySize(d), {d});
       // One byte more than there is: with a 32-byte digest the data has 76 bytes and the list
       // claims 77. The digest itself lies inside the data and still must not be used.
       SetListField(list, 16, static_cast<uint32_t>(list.size() + 1));
       return list;
     },
     false},
    {"HeaderPastTheListIsSteppedOver",
     [](const Bytes &d, const EFI_GUID &t) {
       Bytes bad = List(t, EntrySize(d), {d});
       // Added to 28 in 32 bits, this header size wraps round to 12 and would seem to fit. The
       // list size is still right, so the walk can step over this list and find the digest in the
       // next.
       SetListField(bad, 20, 0xFFFFFFF0);
       return Concat({bad, List(t, EntrySize(d), {d})});
     },
     true},
    {"HeaderPastTheListMatchesNothing",
     [](const Bytes &d, const EFI_GUID &t) {
       Bytes bad = List(t, EntrySize(d), {d});
       // The smallest header that does not fit: for a 32-byte digest the list has 48 bytes after
       // its fixed part and the header claims 49.
       SetListField(bad, 20, static_cast<uint32_t>(bad.size() - 28 + 1));
       return bad;
     },
     false},
    {"PartialEntryIsIgnored",
     [](const Bytes &d, const EFI_GUID &t) {
       // The list ends one byte into its second entry's digest; what follows the list would
       // complete it.
       Bytes list = List(t, EntrySize(d), {Other(d), d});
       // For a 32-byte digest the size drops from 124 to 93, which is 28 + 48 + 17: one whole
       // entry, then an owner and a single digest byte.
       SetListField(list, 16, static_cast<uint32_t>(list.size() - d.size() + 1));
       return list;
     },
     false},
    {"TrailingBytesAfterTheLastList",
     [](const Bytes &d, const EFI_GUID &t) {
       // 27 bytes cannot hold the fixed part of another list. They must not spoil the match found
       // before them.
       return Concat({List(t, EntrySize(d), {d}), Bytes(27, 0xEE)});
     },
     true},
};

// Without this, GoogleTest would print the raw bytes of the struct, pointers included, in its
// messages.
void PrintTo(const DigestCase &c, std::ostream *out) {
  *out << c.name;
}

class DigestLookupTest : public SignatureDatabaseTest, public ::testing::WithParamInterface<DigestCase> {};

TEST_P(DigestLookupTest, FindsTheImageDigestInListsOfItsTypeAndSize) {
  for (UINTN index = 0; index < kDigestAlgorithmCount; ++index) {
    SCOPED_TRACE(testing::Message() << "digest size " << kDigestAlgorithms[index].DigestSize);
    // Must come before Store, because the database is built from the digest that is current at
    // that moment.
    SetDigest(index);
    Store(u"db", GetParam().db(Digest(), context.Digest.DigestCertType));
    EXPECT_EQ(IsDigestInDatabase(&context, u"db"), GetParam().found);
    // Checked inside the loop as well as in TearDown, so that a leak is reported with its digest
    // size.
    EXPECT_EQ(PoolBlocks(), blocks);
  }
  // Digest lookups compare bytes themselves and never turn to the signature service.
  EXPECT_TRUE(service.pkcs7Calls.empty());
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Lists, DigestLookupTest, ::testing::ValuesIn(kDigestCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Absent databases match nothing; a dbx that exists but cannot be read forbids; an unreadable
// db or dbt, or no memory for the buffer, match nothing.
TEST_F(SignatureDatabaseTest, AbsentAndUnreadableDatabases) {
  const Bytes holding = List(EFI_CERT_SHA256_GUID, 48, {Digest()});
  const struct {
    const char16_t *name;
    int failingCall;  // 0: the variable is absent
    EFI_STATUS status;
    // Expected from the digest lookup and the signature lookup alike. A dbx read that ends in
    // EFI_NOT_FOUND counts as absent, even on the second call, after the size query succeeded.
    bool answer;
  } cases[] = {
      {u"db", 0, EFI_SUCCESS, false},
      {u"dbx", 0, EFI_SUCCESS, false},
      {u"dbt", 0, EFI_SUCCESS, false},
      {u"dbx", 1, EFI_DEVICE_ERROR, true},
      {u"dbx", 1, EFI_SECURITY_VIOLATION, true},
      {u"dbx", 2, EFI_DEVICE_ERROR, true},
      {u"dbx", 1, EFI_NOT_FOUND, false},
      {u"dbx", 2, EFI_NOT_FOUND, false},
      {u"db", 1, EFI_DEVICE_ERROR, false},
      {u"db", 2, EFI_DEVICE_ERROR, false},
      {u"dbt", 1, EFI_DEVICE_ERROR, false},
  };
  for (const auto &c : cases) {
    // Narrowed character by character for the trace, which works because the names are plain
    // ASCII.
    const std::u16string name = c.name;
    SCOPED_TRACE(testing::Message() << std::string(name.begin(), name.end()) << ", call " << c.failingCall
                                    << ", status " << c.status);
    if (c.failingCall != 0) {
      // The variable exists and holds the digest; only its read fails.
      Store(c.name, holding);
      FailRead(c.name, c.failingCall, c.status);
    }
    EXPECT_EQ(IsDigestInDatabase(&context, c.name), c.answer);
    // Without this the counter would already be past onCall, and the second lookup would read the
    // variable normally.
    gFailure.calls = 0;
    EXPECT_EQ(Lookup(c.name, kPkcs7MatchDbx), c.answer);
    EXPECT_EQ(matchedKind, 0xEE) << "no data: the kind is left alone";
    RestoreGetVariable();
    if (c.failingCall != 0) Remove(c.name);
  }
  EXPECT_TRUE(service.pkcs7Calls.empty());
}

TEST_F(SignatureDatabaseTest, NoDigestYetMatchesNothing) {
  ResetDigestState(&context.Digest);
  // Fits an empty digest exactly: a zero type and entries of 16 + 0 bytes. A comparison over no
  // bytes would hold for each entry, so the lookup must refuse before it compares.
  Store(u"db", List(EFI_GUID{}, 16, {Bytes{}, Bytes{}}));
  EXPECT_FALSE(IsDigestInDatabase(&context, u"db"));
  EXPECT_FALSE(Lookup(u"db", kPkcs7VerifyDb));
}

TEST_F(SignatureDatabaseTest, NoMemoryForTheBufferMatchesNothingEvenForDbx) {
  Store(u"dbx", List(EFI_CERT_SHA256_GUID, 48, {Digest()}));
  // Shows that the digest is found while memory is available, so the FALSE further down can only
  // come from the failed allocation.
  ASSERT_TRUE(IsDigestInDatabase(&context, u"dbx"));
  auto allocate = bs->AllocatePool;
  bs->AllocatePool = RefuseAllocatePool;
  const BOOLEAN digestAnswer = IsDigestInDatabase(&context, u"dbx");
  const BOOLEAN signatureAnswer = Lookup(u"dbx", kPkcs7MatchDbx);
  // Put back before the expectations, so that only the two lookups run without memory.
  bs->AllocatePool = allocate;
  // Unlike a failed read of dbx, which forbids the image, a failed allocation answers FALSE.
  EXPECT_FALSE(digestAnswer);
  EXPECT_FALSE(signatureAnswer);
  EXPECT_EQ(matchedKind, 0xEE);
}

// db: the X.509 entries are handed to the service in order until one verifies; the entry's
// place is recorded for the measurement of the verified db entry.
TEST_F(SignatureDatabaseTest, DbCertificateHitRecordsTheEntry) {
  // A list of 28 + 48 = 76 bytes in front, so that an offset counted from the start of a list
  // would not pass for one counted from the start of the variable.
  const Bytes digests = List(EFI_CERT_SHA256_GUID, 48, {Other(Digest())});
  const Bytes certificates =
      List(EFI_CERT_X509_GUID, kCertificateEntrySize, {Certificate(1), Certificate(2)});
  const Bytes later = List(EFI_CERT_X509_GUID, kCertificateEntrySize, {Certificate(3)});
  Store(u"db", Concat({digests, certificates, later}));
  // Certificate 1 is refused and 2 accepted; 3 would only be handed over if the walk failed to
  // stop.
  Verifies(kPkcs7VerifyDb, Certificate(2));
  // A leftover value, which the lookup has to clear.
  context.SigningTime = 77;

  EXPECT_TRUE(Lookup(u"db", kPkcs7VerifyDb));
  EXPECT_EQ(matchedKind, kListKindX509);
  // Counted from the start of the variable to the entry's owner: 76 + 28 + 56 = 160. The recorded
  // size includes the owner too.
  EXPECT_EQ(context.VerifiedDbEntryOffset, digests.size() + 28 + kCertificateEntrySize);
  EXPECT_EQ(context.VerifiedDbEntrySize, kCertificateEntrySize);
  EXPECT_EQ(context.SigningTime, 0);
  ASSERT_EQ(service.pkcs7Calls.size(), 2u) << "the first hit ends the walk";
  for (size_t k = 0; k < 2; ++k) {
    const istest::Pkcs7Call &call = service.pkcs7Calls[k];
    SCOPED_TRACE(k);
    EXPECT_EQ(call.operation, kPkcs7VerifyDb);
    EXPECT_EQ(call.flags, kPkcs7FlagsVerify);
    // The same pointer, not just equal bytes: the signature is passed on without a copy.
    EXPECT_EQ(call.p7Data, p7.data());
    EXPECT_EQ(call.p7, p7);
    // The service gets the 40 certificate bytes without the owner.
    EXPECT_EQ(call.trustedCertSize, kCertificateEntrySize - 16);
    EXPECT_EQ(call.trustedCert, Certificate(static_cast<uint8_t>(k + 1)));
    // The service can write through the data and size arguments. Both must therefore be separate
    // variables that start out with the digest's address and size; otherwise an answer could
    // overwrite the digest state that later entries are compared with.
    ASSERT_NE(call.dataArgument, nullptr);
    EXPECT_NE(static_cast<void *>(call.dataArgument), static_cast<void *>(context.Digest.ImageDigest));
    EXPECT_EQ(call.dataIn, context.Digest.ImageDigest);
    ASSERT_NE(call.dataSizeArgument, nullptr);
    EXPECT_NE(call.dataSizeArgument, &context.Digest.DigestSize);
    EXPECT_EQ(call.dataSizeIn, 32u);
    EXPECT_EQ(call.digestIn, Digest());
  }
}

TEST_F(SignatureDatabaseTest, DbWithoutAVerifyingEntryLeavesTheRecordAlone) {
  // The unknown list stands last, so the reported kind shows that the walk went through to the
  // end.
  Store(u"db", Concat({List(EFI_CERT_X509_GUID, kCertificateEntrySize, {Certificate(1), Certificate(2)}),
                       List(kUnknownType, 30, {Bytes(14, 1)})}));
  Pkcs7Answer failure;
  // An error from the service counts as no match for that entry only; certificate 2 is still
  // tried, which makes two calls.
  failure.status = EFI_DEVICE_ERROR;
  service.Answer(kPkcs7VerifyDb, failure, Certificate(1));
  EXPECT_FALSE(Lookup(u"db", kPkcs7VerifyDb));
  EXPECT_EQ(service.pkcs7Calls.size(), 2u);
  EXPECT_EQ(context.VerifiedDbEntryOffset, 0u);
  EXPECT_EQ(context.VerifiedDbEntrySize, 0u);
  EXPECT_EQ(matchedKind, kListKindNone) << "the walk ended in the list of no kind";
}

// A certificate lookup compares digest lists of the image's own digest type itself (kinds 1-3)
// and hands X.509 and certificate-hash lists to the service (kinds 4-7); others are passed over.
TEST_F(SignatureDatabaseTest, ListKindsOfACertificateLookup) {
  const struct {
    const char *name;
    // An index into kDigestAlgorithms: 0 is SHA-1, 1 SHA-256, 2 SHA-384 and 3 SHA-512.
    UINTN digestIndex;
    Bytes (*db)(const Bytes &d);
    bool answer;
    UINT8 kind;
    size_t serviceCalls;
  } cases[] = {
      {"Sha256DigestList", 1,
       [](const Bytes &d) {
         return List(EFI_CERT_SHA256_GUID, 48, {Other(d), d});
       },
       true, kListKindImageSha256, 0},
      {"Sha384DigestList", 2, [](const Bytes &d) { return List(EFI_CERT_SHA384_GUID, 64, {d}); }, true,
       kListKindImageSha384, 0},
      {"Sha512DigestList", 3, [](const Bytes &d) { return List(EFI_CERT_SHA512_GUID, 80, {d}); }, true,
       kListKindImageSha512, 0},
      {"Sha1DigestListHasNoKind", 0, [](const Bytes &d) { return List(EFI_CERT_SHA1_GUID, 36, {d}); }, false,
       kListKindNone, 0},
      {"DigestListOfWrongEntrySize", 1, [](const Bytes &d) { return List(EFI_CERT_SHA256_GUID, 49, {d}); },
       false, kListKindImageSha256, 0},
      // A dbx holding SHA-256 digests while the signature's digest is SHA-384: the list is passed
      // over and the X.509 list after it is still looked into.
      {"OtherDigestTypeThenCertificate", 2,
       [](const Bytes &d) {
         // The first 32 bytes of the SHA-384 digest, so a comparison that ignored the list type
         // would find a match here.
         Bytes sha256(d.begin(), d.begin() + 32);
         return Concat({List(EFI_CERT_SHA256_GUID, 48, {sha256}),
                        List(EFI_CERT_X509_GUID, kCertificateEntrySize, {Certificate(1), Certificate(9)})});
       },
       true, kListKindX509, 2},
      {"UnknownTypeThenCertificate", 1,
       [](const Bytes &) {
         // The unknown list holds the very certificate the service accepts. The single expected
         // call shows that it was not handed over from there.
         return Concat({List(kUnknownType, kCertificateEntrySize, {Certificate(9)}),
                        List(EFI_CERT_X509_GUID, kCertificateEntrySize, {Certificate(9)})});
       },
       true, kListKindX509, 1},
      {"CertificateListWithTinyEntriesMatchesNothing", 1,
       [](const Bytes &) {
         // Entries of 15 or 0 bytes have no room for the owner; subtracting 16 would wrap and
         // dividing by 0 would fault. The walk must skip both lists and still reach the third.
         return Concat({List(EFI_CERT_X509_GUID, 15, {}), List(EFI_CERT_X509_GUID, 0, {}),
                        List(EFI_CERT_X509_GUID, kCertificateEntrySize, {Certificate(9)})});
       },
       true, kListKindX509, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetDigest(c.digestIndex);
    // All cases share one fake service, so calls and rules from the case before must go.
    service.pkcs7Calls.clear();
    service.ClearRules();
    Verifies(kPkcs7MatchDbx, Certificate(9));
    Store(u"dbx", c.db(Digest()));
    EXPECT_EQ(Lookup(u"dbx", kPkcs7MatchDbx), c.answer);
    // The kind follows the list type, even when no entry can match: a SHA-256 list with 49-byte
    // entries answers FALSE but still reports kListKindImageSha256.
    EXPECT_EQ(matchedKind, c.kind);
    EXPECT_EQ(service.pkcs7Calls.size(), c.serviceCalls);
    for (const istest::Pkcs7Call &call : service.pkcs7Calls) {
      EXPECT_EQ(call.operation, kPkcs7MatchDbx);
      EXPECT_EQ(call.flags, kPkcs7FlagsVerify);
    }
  }
}

TEST_F(SignatureDatabaseTest, DbxCertificateEndsTheWalk) {
  // A certificate found in dbx forbids at once. Neither the second certificate nor the hash list
  // behind it is looked at, and no timestamp is asked for.
  Store(u"dbx", Concat({List(EFI_CERT_X509_GUID, kCertificateEntrySize, {Certificate(1), Certificate(2)}),
                        List(EFI_CERT_X509_SHA256_GUID, 16 + 48, {Filled(32, 3)})}));
  Verifies(kPkcs7MatchDbx, Certificate(1));
  EXPECT_TRUE(Lookup(u"dbx", kPkcs7MatchDbx));
  EXPECT_EQ(matchedKind, kListKindX509);
  EXPECT_EQ(service.pkcs7Calls.size(), 1u);
  EXPECT_EQ(context.VerifiedDbEntrySize, 0u) << "only db hits are recorded";
}

TEST_F(SignatureDatabaseTest, DbtHitGivesTheSigningTimeFromTheLowThirtyTwoBits) {
  Store(u"dbt", List(EFI_CERT_X509_GUID, kCertificateEntrySize, {Certificate(5), Certificate(6)}));
  // The answer is wider than 32 bits on purpose: 0x123456789 loses its leading 1 and leaves
  // 0x23456789 as the signing time.
  Verifies(kPkcs7VerifyTimestamp, Certificate(6), 0x123456789ULL);
  EXPECT_TRUE(Lookup(u"dbt", kPkcs7VerifyTimestamp));
  EXPECT_EQ(context.SigningTime, 0x23456789);
  EXPECT_EQ(matchedKind, kListKindX509);
  ASSERT_EQ(service.pkcs7Calls.size(), 2u);
  EXPECT_EQ(service.pkcs7Calls[1].operation, kPkcs7VerifyTimestamp);
  EXPECT_EQ(service.pkcs7Calls[1].dataSizeIn, 32u);
  EXPECT_EQ(service.pkcs7Calls[1].dataIn, context.Digest.ImageDigest);
  EXPECT_EQ(service.pkcs7Calls[1].trustedCertSize, kCertificateEntrySize - 16);
  EXPECT_EQ(service.pkcs7Calls[1].trustedCert, Certificate(6));
  EXPECT_EQ(service.pkcs7Calls[1].flags, kPkcs7FlagsVerify);
  EXPECT_EQ(context.VerifiedDbEntrySize, 0u);
}

// A revoked certificate hash in dbx: the entry's TimeOfRevocation (after the 32, 48 or 64 hash
// bytes) against the signing time a dbt timestamp gives.
struct RevocationCase {
  const char *name;
  // The raw 16 bytes of an EFI_TIME, kept as bytes so that zero and invalid times can be given.
  Bytes revokedAt;
  int dbt;  // 0 no dbt variable, 1 dbt that verifies no timestamp, 2 dbt that verifies
  // The full 64-bit value the service hands back; the lookup keeps only its low 32 bits.
  UINT64 signingTime;
  bool forbidden;
  // How often the service is expected to be asked for a timestamp; 0 where the revocation time
  // alone settles the answer.
  size_t timestampCalls;
};

// Both constants are computed at start-up and must stay above kRevocations, which reads them while
// it is being initialised.
const uint64_t k2018 = Seconds(2018, 6, 1);
const uint64_t k2019 = Seconds(2019, 1, 1);

// Only a signing time strictly before the revocation lets the image pass; the same second is too
// late. A revocation time of zero, at the epoch or not convertible forbids without a look into
// dbt. The value (1 << 32) + k2018 is cut to k2018 and passes, while 0xFFFFFFFF becomes -1 as a
// signed 32-bit number and then counts as a very late time.
const RevocationCase kRevocations[] = {
    {"SignedBeforeRevocation", Time(2019, 1, 1), 2, k2018, false, 1},
    {"SignedAfterRevocation", Time(2019, 1, 1), 2, Seconds(2020, 3, 1), true, 1},
    {"SignedAtTheRevocationSecond", Time(2019, 1, 1), 2, k2019, true, 1},
    {"SignedOneSecondBefore", Time(2019, 1, 1), 2, k2019 - 1, false, 1},
    {"NoDbt", Time(2019, 1, 1), 0, 0, true, 0},
    {"DbtVerifiesNoTimestamp", Time(2019, 1, 1), 1, 0, true, 1},
    {"RevokedAtTheEpoch", Time(1970, 1, 1), 2, k2018, true, 0},
    {"RevocationTimeZero", Bytes(16, 0), 2, k2018, true, 0},
    {"RevocationMonthInvalid", Time(2019, 13, 1), 2, k2018, true, 0},
    {"SigningTimeFromTheLowBitsOnly", Time(2019, 1, 1), 2, (1ULL << 32) + k2018, false, 1},
    {"NegativeSigningTimeIsLarge", Time(2019, 1, 1), 2, 0xFFFFFFFFULL, true, 1},
};

void PrintTo(const RevocationCase &c, std::ostream *out) {
  *out << c.name;
}

class RevocationTest : public SignatureDatabaseTest, public ::testing::WithParamInterface<RevocationCase> {};

TEST_P(RevocationTest, RevokedCertificateHashAgainstTheTimestamp) {
  const RevocationCase &c = GetParam();
  const struct {
    EFI_GUID type;
    size_t hashSize;
    UINT8 kind;
  } kinds[] = {
      {EFI_CERT_X509_SHA256_GUID, 32, kListKindX509Sha256},
      {EFI_CERT_X509_SHA384_GUID, 48, kListKindX509Sha384},
      {EFI_CERT_X509_SHA512_GUID, 64, kListKindX509Sha512},
  };
  // Stored once for all three hash sizes, as only dbx changes in the loop.
  if (c.dbt != 0) Store(u"dbt", List(EFI_CERT_X509_GUID, kCertificateEntrySize, {Certificate(7)}));
  for (const auto &k : kinds) {
    SCOPED_TRACE(k.hashSize);
    service.ClearRules();
    service.pkcs7Calls.clear();
    // The hash bytes do not read as a valid time, so a time read at the wrong offset revokes.
    const Bytes entry = Concat({Bytes(k.hashSize, 0xAB), c.revokedAt});
    // Owner, hash and time together: 64, 80 or 96 bytes for the three hash sizes.
    Store(u"dbx", List(k.type, static_cast<uint32_t>(16 + entry.size()), {entry}));
    Verifies(kPkcs7MatchDbx, entry);
    // With dbt set to 1 the certificate is there, but no rule accepts it, so the timestamp call is
    // made and fails.
    if (c.dbt == 2) Verifies(kPkcs7VerifyTimestamp, Certificate(7), c.signingTime);
    EXPECT_EQ(Lookup(u"dbx", kPkcs7MatchDbx), c.forbidden);
    // The dbt lookup inside walks an X.509 list of its own; the kind reported must still be that
    // of the dbx list.
    EXPECT_EQ(matchedKind, k.kind);
    EXPECT_EQ(service.CallsOf(kPkcs7VerifyTimestamp).size(), c.timestampCalls);
    ASSERT_EQ(service.CallsOf(kPkcs7MatchDbx).size(), 1u);
    // The service is given the hash together with its revocation time, that is everything after
    // the owner.
    EXPECT_EQ(service.CallsOf(kPkcs7MatchDbx)[0].trustedCertSize, k.hashSize + 16);
  }
}

INSTANTIATE_TEST_SUITE_P(Times, RevocationTest, ::testing::ValuesIn(kRevocations),
                         [](const auto &info) { return std::string(info.param.name); });

// The dbt timestamp is looked up once per dbx lookup, however many revoked entries match.
TEST_F(SignatureDatabaseTest, DbtLookedUpOncePerDbxLookup) {
  // Against a signature made in June 2018, the first two entries were revoked later and let it
  // pass; the third, revoked in 2017, forbids it.
  const Bytes first = Concat({Filled(32, 1), Time(2019, 1, 1)});
  const Bytes second = Concat({Filled(32, 2), Time(2019, 6, 1)});
  const Bytes third = Concat({Filled(32, 3), Time(2017, 1, 1)});
  Store(u"dbt", List(EFI_CERT_X509_GUID, kCertificateEntrySize, {Certificate(7)}));
  Verifies(kPkcs7VerifyTimestamp, Certificate(7), k2018);
  Verifies(kPkcs7MatchDbx, first);
  Verifies(kPkcs7MatchDbx, second);
  Verifies(kPkcs7MatchDbx, third);

  Store(u"dbx", List(EFI_CERT_X509_SHA256_GUID, 16 + 48, {first, second}));
  EXPECT_FALSE(Lookup(u"dbx", kPkcs7MatchDbx));
  // An entry that matches but was revoked after signing does not end the walk, so the second one
  // is handed over as well.
  EXPECT_EQ(service.CallsOf(kPkcs7MatchDbx).size(), 2u);
  EXPECT_EQ(service.CallsOf(kPkcs7VerifyTimestamp).size(), 1u);
  EXPECT_EQ(matchedKind, kListKindX509Sha256);

  service.pkcs7Calls.clear();
  // The forbidding entry is in the second list, which shows that the timestamp is remembered
  // across lists and not just within one. The entry after it would make a fourth call if the walk
  // went on.
  Store(u"dbx", Concat({List(EFI_CERT_X509_SHA256_GUID, 16 + 48, {first, second}),
                        List(EFI_CERT_X509_SHA256_GUID, 16 + 48, {third, first})}));
  EXPECT_TRUE(Lookup(u"dbx", kPkcs7MatchDbx));
  EXPECT_EQ(service.CallsOf(kPkcs7MatchDbx).size(), 3u) << "the entry revoked in 2017 ends the walk";
  EXPECT_EQ(service.CallsOf(kPkcs7VerifyTimestamp).size(), 1u);
  EXPECT_EQ(context.SigningTime, static_cast<INT32>(k2018));

  // The next lookup starts afresh: a new dbt lookup.
  service.pkcs7Calls.clear();
  // dbx and dbt are unchanged, so the answer is the same, but the remembered timestamp must not
  // carry over from the lookup before.
  EXPECT_TRUE(Lookup(u"dbx", kPkcs7MatchDbx));
  EXPECT_EQ(service.CallsOf(kPkcs7VerifyTimestamp).size(), 1u);
}

TEST_F(SignatureDatabaseTest, WithoutAServiceNoCertificateMatches) {
  context.SignatureService = nullptr;
  // The certificate list comes first, so it has to be passed over without a service for the digest
  // behind it to be found.
  Store(u"dbx", Concat({List(EFI_CERT_X509_GUID, kCertificateEntrySize, {Certificate(1)}),
                        List(EFI_CERT_SHA256_GUID, 48, {Digest()})}));
  EXPECT_TRUE(Lookup(u"dbx", kPkcs7MatchDbx)) << "digest lists need no service";
  EXPECT_EQ(matchedKind, kListKindImageSha256);
  Store(u"dbx", List(EFI_CERT_X509_GUID, kCertificateEntrySize, {Certificate(1)}));
  EXPECT_FALSE(Lookup(u"dbx", kPkcs7MatchDbx));
}

struct TimeCase {
  Bytes time;
  uint64_t seconds;
};

TEST(TimeToSecondsTest, SecondsSinceTheEpoch) {
  // Some results are written as numbers, so that the test does not rest on timegm alone. The dates
  // sit around the ends of February in leap and common years, where a day count goes wrong most
  // easily. Year 65535 is the largest the field can hold.
  const TimeCase cases[] = {
      {Time(1970, 1, 1), 0},
      {Time(2000, 3, 1), 951868800},
      {Time(1970, 1, 1, 23, 59, 60), 86400},  // a leap second reads as the next day's first
      {Time(1972, 2, 29), Seconds(1972, 2, 29)},
      {Time(1972, 3, 1), Seconds(1972, 3, 1)},
      {Time(1973, 3, 1), Seconds(1973, 3, 1)},
      {Time(2000, 2, 29, 12, 30, 15), Seconds(2000, 2, 29, 12, 30, 15)},
      {Time(2019, 1, 1), 1546300800},
      {Time(2038, 1, 19, 3, 14, 8), 0x80000000ULL},
      {Time(2100, 2, 28, 23, 59, 59), Seconds(2100, 2, 28, 23, 59, 59)},
      {Time(2100, 3, 1), Seconds(2100, 3, 1)},  // 2100 is not a leap year
      {Time(2400, 3, 1), Seconds(2400, 3, 1)},  // 2400 is
      {Time(2019, 12, 31, 23, 59, 59), Seconds(2019, 12, 31, 23, 59, 59)},
      {Time(2019, 2, 31), Seconds(2019, 3, 3)},  // days are not checked against the month
      {Time(65535, 12, 31, 23, 59, 59), Seconds(65535, 12, 31, 23, 59, 59)},
  };
  for (const TimeCase &c : cases) {
    EFI_TIME time;
    // Copied rather than cast, because a byte vector's data is not declared as an EFI_TIME.
    std::memcpy(&time, c.time.data(), sizeof time);
    SCOPED_TRACE(testing::Message() << time.Year << "-" << int(time.Month) << "-" << int(time.Day) << " "
                                    << int(time.Hour) << ":" << int(time.Minute) << ":" << int(time.Second));
    // Starts at 1 so that the epoch case, whose result is 0, shows that the value was really
    // written.
    UINT64 seconds = 1;
    EXPECT_EQ(TimeToSeconds(&time, &seconds), EFI_SUCCESS);
    EXPECT_EQ(seconds, c.seconds);
    // Nanoseconds, time zone and daylight flags do not count.
    time.Nanosecond = 999999999;
    time.TimeZone = -480;
    time.Daylight = 3;
    EXPECT_EQ(TimeToSeconds(&time, &seconds), EFI_SUCCESS);
    EXPECT_EQ(seconds, c.seconds);
  }
}

TEST(TimeToSecondsTest, FieldsOutOfRange) {
  // Mostly the first value beyond each limit: hour 24, minute 60, day 32, and second 61, since 60
  // is still accepted as a leap second.
  const Bytes cases[] = {
      Time(1969, 12, 31, 23, 59, 59),
      Time(0, 1, 1),
      Time(2019, 0, 1),
      Time(2019, 13, 1),
      Time(2019, 1, 0),
      Time(2019, 1, 32),
      Time(2019, 1, 1, 24),
      Time(2019, 1, 1, 0, 60),
      Time(2019, 1, 1, 0, 0, 61),
      Time(2019, 255, 255, 255, 255, 255),
  };
  for (const Bytes &bytes : cases) {
    EFI_TIME time;
    std::memcpy(&time, bytes.data(), sizeof time);
    SCOPED_TRACE(testing::Message() << time.Year << "-" << int(time.Month) << "-" << int(time.Day) << " "
                                    << int(time.Hour) << ":" << int(time.Minute) << ":" << int(time.Second));
    // Not zero beforehand, so the check for 0 below proves that a rejected time also writes the
    // result.
    UINT64 seconds = 123;
    EXPECT_EQ(TimeToSeconds(&time, &seconds), EFI_INVALID_PARAMETER);
    EXPECT_EQ(seconds, 0u);
  }
}

}  // namespace
