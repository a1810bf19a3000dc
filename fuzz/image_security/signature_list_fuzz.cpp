// The db, dbx and dbt walks over arbitrary variable contents: IsDigestInDatabase for db and dbx,
// IsSignatureInDatabase for db (operation 1), dbx (12, with its dbt recursion) and dbt (16),
// against the scripted signature service of the unit tests. Every walk must end, stay inside
// the variable, free its buffer, and keep the rules that do not depend on the data: an
// unreadable dbx forbids, a db hit records an entry inside db, and a dbx lookup walks dbt at
// most once.
//
// Input: one control byte (bits 0-1 the digest index, bit 7 a dbx whose read fails, the rest a
// seed for the service's answers), 64 digest bytes, then db, dbx and dbt, each as a 16-bit
// little-endian length and that many bytes (a missing or empty one is an absent variable).
//
// Built a second time with SIGNATURE_LIST_SEED_WRITER, the same file is the program that writes
// the seeds: well-formed databases of every list kind in this encoding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "firmware_support/uefi/protocols/signature_service.h"
#include "image_security/signature_list.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kControlSize = 1 + 64;
constexpr uint8_t kDbxUnreadable = 0x80;

template <typename T>
void Append(Bytes &out, const T &value) {
  const auto *p = reinterpret_cast<const uint8_t *>(&value);
  out.insert(out.end(), p, p + sizeof value);
}

}  // namespace

#ifdef SIGNATURE_LIST_SEED_WRITER

namespace {

constexpr EFI_GUID kOwner = FW_GUID(0x5EED5EED, 0x0001, 0x0002, 1, 2, 3, 4, 5, 6, 7, 8);

Bytes List(const EFI_GUID &type, uint32_t signatureSize, const std::vector<Bytes> &entries) {
  Bytes out;
  Append(out, type);
  Append(out, static_cast<uint32_t>(28 + entries.size() * signatureSize));
  Append(out, uint32_t{0});
  Append(out, signatureSize);
  for (Bytes entry : entries) {
    Append(out, kOwner);
    entry.resize(signatureSize - 16, 0);
    out.insert(out.end(), entry.begin(), entry.end());
  }
  return out;
}

Bytes Pattern(size_t size, uint8_t seed) {
  Bytes out(size);
  for (size_t k = 0; k < size; ++k) out[k] = static_cast<uint8_t>(seed + 13 * k);
  return out;
}

// A certificate the service accepts (first byte odd) or refuses.
Bytes Certificate(bool accepted, uint8_t id) {
  Bytes out = Pattern(40, id);
  out[0] = accepted ? 0x31 : 0x30;
  return out;
}

Bytes CertificateHash(size_t hashSize, uint16_t year, uint8_t seed) {
  Bytes out = Pattern(hashSize, seed);
  out[0] |= 1;
  EFI_TIME time{};
  time.Year = year;
  time.Month = 1;
  time.Day = 1;
  Append(out, time);
  return out;
}

Bytes Encode(uint8_t control, const Bytes &digest, const std::vector<Bytes> &databases) {
  Bytes out{control};
  Bytes d = digest;
  d.resize(64, 0);
  out.insert(out.end(), d.begin(), d.end());
  for (const Bytes &db : databases) {
    Append(out, static_cast<uint16_t>(db.size()));
    out.insert(out.end(), db.begin(), db.end());
  }
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SEED_DIRECTORY\n", argv[0]);
    return 2;
  }
  const Bytes digest = Pattern(64, 0x21);
  const Bytes sha256(digest.begin(), digest.begin() + 32);
  const Bytes db = [&] {
    Bytes out = List(EFI_CERT_SHA256_GUID, 48, {Pattern(32, 1), sha256});
    Bytes more = List(EFI_CERT_X509_GUID, 56, {Certificate(false, 2), Certificate(true, 3)});
    out.insert(out.end(), more.begin(), more.end());
    return out;
  }();
  const Bytes dbx = [&] {
    Bytes out = List(EFI_CERT_X509_SHA256_GUID, 16 + 48,
                     {CertificateHash(32, 2019, 4), CertificateHash(32, 2017, 5)});
    for (const Bytes &more : {List(EFI_CERT_X509_SHA384_GUID, 16 + 64, {CertificateHash(48, 2020, 6)}),
                              List(EFI_CERT_X509_SHA512_GUID, 16 + 80, {CertificateHash(64, 0, 7)}),
                              List(EFI_CERT_SHA384_GUID, 64, {Bytes(digest.begin(), digest.begin() + 48)}),
                              List(EFI_CERT_X509_GUID, 56, {Certificate(false, 8)})})
      out.insert(out.end(), more.begin(), more.end());
    return out;
  }();
  const Bytes dbt = List(EFI_CERT_X509_GUID, 56, {Certificate(false, 9), Certificate(true, 10)});
  const std::vector<Bytes> seeds = {
      Encode(1, digest, {db, dbx, dbt}),
      Encode(2, digest, {db, dbx, dbt}),
      Encode(3, digest, {db, dbx, {}}),
      Encode(0x41, digest, {db, dbx, dbt}),
      Encode(1 | kDbxUnreadable, digest, {db, dbx, dbt}),
      Encode(0, digest, {List(EFI_CERT_SHA1_GUID, 36, {Bytes(digest.begin(), digest.begin() + 20)}), {}, {}}),
  };
  for (size_t k = 0; k < seeds.size(); ++k) {
    const std::string path = std::string(argv[1]) + "/seed" + std::to_string(k);
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 1;
    const bool written = std::fwrite(seeds[k].data(), 1, seeds[k].size(), f) == seeds[k].size();
    if (std::fclose(f) != 0 || !written) return 1;
  }
  return 0;
}

#else  // the fuzz target

#include "fake_signature_service.h"
#include "firmware_support/services.h"
#include "image_security/authenticode_digest.h"
#include "image_security/secure_boot_verifier.h"
#include "image_security/signature_database.h"
#include "platform_sim/platform.h"

namespace {

struct FuzzState {
  sim::Platform platform;
  istest::FakeSignatureService service;
  uint8_t seed = 0;
  bool dbxUnreadable = false;
  size_t dbtReads = 0;  // GetVariable calls for dbt: two per walk of a present dbt
  // db, dbx, dbt of the current input (size 0: absent). Served without the variable store, so
  // that an input allocates nothing it does not free and the leak check stays cheap.
  const uint8_t *databases[3] = {};
  size_t sizes[3] = {};
};

constexpr const char16_t *kNames[3] = {u"db", u"dbx", u"dbt"};

FuzzState &State() {
  static FuzzState *state = new FuzzState;
  return *state;
}

void Die(const char *what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

EFI_STATUS EFIAPI GetDatabase(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attributes, UINTN *size,
                              void *data) {
  FuzzState &state = State();
  if (name == nullptr || guid == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  const std::u16string_view wanted(name);
  if (wanted == u"dbt") state.dbtReads++;
  if (state.dbxUnreadable && wanted == u"dbx") return EFI_DEVICE_ERROR;
  for (size_t k = 0; k < 3; ++k) {
    if (wanted != kNames[k] || !(*guid == EFI_IMAGE_SECURITY_DATABASE_GUID) || state.sizes[k] == 0) continue;
    if (attributes != nullptr) *attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
    if (*size < state.sizes[k]) {
      *size = state.sizes[k];
      return EFI_BUFFER_TOO_SMALL;
    }
    if (data == nullptr) return EFI_INVALID_PARAMETER;
    std::memcpy(data, state.databases[k], state.sizes[k]);
    *size = state.sizes[k];
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// Pool from malloc, counted: the simulated core remembers every freed address, which would make
// each input look like a leak to libFuzzer and its leak check slow. ASan still catches reads past
// a block and double frees.
size_t gPoolBlocks = 0;

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE, UINTN size, void **buffer) {
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  *buffer = std::malloc(size == 0 ? 1 : size);
  if (*buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  gPoolBlocks++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreePool(void *buffer) {
  if (buffer == nullptr) Die("FreePool(NULL)");
  std::free(buffer);
  gPoolBlocks--;
  return EFI_SUCCESS;
}

// The service accepts an entry whose first byte is odd (or, with seed bit 6, whose first byte
// equals the seed); the signing time comes from the entry's next eight bytes.
istest::Pkcs7Answer Decide(const istest::Pkcs7Call &call) {
  const uint8_t seed = State().seed;
  istest::Pkcs7Answer answer;
  const std::vector<uint8_t> &cert = call.trustedCert;
  const bool accepted = !cert.empty() && ((cert[0] & 1) != 0 || ((seed & 0x40) != 0 && cert[0] == seed));
  answer.status = accepted ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
  if (cert.size() >= 9) std::memcpy(&answer.dataSizeOut, cert.data() + 1, 8);
  return answer;
}

// The digest lookup written plainly from the list format, to compare against: whole lists only,
// stopping at a list shorter than its header; a header that runs past its list hides the list.
bool ReferenceDigestLookup(const DigestState &digest, const uint8_t *data, size_t size) {
  const size_t digestSize = digest.DigestSize;
  for (size_t at = 0; size - at >= 28;) {
    EFI_GUID type;
    uint32_t listSize, headerSize, entrySize;
    std::memcpy(&type, data + at, 16);
    std::memcpy(&listSize, data + at + 16, 4);
    std::memcpy(&headerSize, data + at + 20, 4);
    std::memcpy(&entrySize, data + at + 24, 4);
    if (listSize < 28 || listSize > size - at) return false;
    if (type == digest.DigestCertType && entrySize == digestSize + 16 && headerSize <= listSize - 28) {
      for (size_t entry = at + 28 + headerSize; entry + entrySize <= at + listSize; entry += entrySize)
        if (std::memcmp(data + entry + 16, digest.ImageDigest, digestSize) == 0) return true;
    }
    at += listSize;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FuzzState &state = State();
  InitializeFirmwareServices(state.platform.CoreImageHandle(), state.platform.SystemTable());
  EFI_SYSTEM_TABLE *st = state.platform.SystemTable();
  st->RuntimeServices->GetVariable = GetDatabase;
  st->BootServices->AllocatePool = AllocatePool;
  st->BootServices->FreePool = FreePool;
  state.service.Script(Decide);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < kControlSize) return -1;
  FuzzState &state = State();
  sim::Platform &platform = state.platform;
  const uint8_t control = data[0];
  state.seed = control & 0x7C;
  state.dbxUnreadable = (control & kDbxUnreadable) != 0;

  size_t *sizes = state.sizes;
  size_t at = kControlSize;
  for (size_t k = 0; k < 3; ++k) {
    size_t length = 0;
    if (size - at >= 2) {
      length = static_cast<size_t>(data[at] | data[at + 1] << 8);
      at += 2;
      if (length > size - at) length = size - at;
    }
    state.databases[k] = data + at;
    sizes[k] = length;
    at += length;
  }

  VerificationContext context;
  BeginVerification(&context, state.service.Protocol());
  DigestState &digest = context.Digest;
  const UINTN index = control & 3;
  digest.DigestSize = kDigestAlgorithms[index].DigestSize;
  digest.DigestCertType = *kDigestAlgorithms[index].CertType;
  digest.CurrentHashIndex = index;
  std::memcpy(digest.ImageDigest, data + 1, digest.DigestSize);
  state.service.pkcs7Calls.clear();
  const size_t blocks = gPoolBlocks;
  const uint8_t p7[] = {0x30, 0x03, 0x02, 0x01, control};

  const BOOLEAN inDb = IsDigestInDatabase(&context, u"db");
  const BOOLEAN inDbx = IsDigestInDatabase(&context, u"dbx");
  if (inDb > 1 || inDbx > 1) Die("an answer is not a BOOLEAN");
  if (state.dbxUnreadable && !inDbx) Die("an unreadable dbx did not forbid the digest");
  if (inDb != ReferenceDigestLookup(digest, state.databases[0], sizes[0])) Die("db digest lookup disagrees");
  if (!state.dbxUnreadable && inDbx != ReferenceDigestLookup(digest, state.databases[1], sizes[1]))
    Die("dbx digest lookup disagrees");

  UINT8 kind = 0xEE;
  if (IsSignatureInDatabase(&context, p7, sizeof p7, u"db", kPkcs7VerifyDb, &kind)) {
    if (kind >= kListKindX509 && kind <= kListKindX509Sha512) {
      if (context.VerifiedDbEntryOffset < sizeof(EFI_SIGNATURE_LIST) || context.VerifiedDbEntrySize < 16 ||
          static_cast<uint64_t>(context.VerifiedDbEntryOffset) + context.VerifiedDbEntrySize > sizes[0])
        Die("the verified db entry lies outside db");
    }
  }
  if (kind != 0xEE && kind > kListKindX509Sha512) Die("db lookup gave no list kind");

  state.service.pkcs7Calls.clear();
  state.dbtReads = 0;
  kind = 0xEE;
  const BOOLEAN forbidden = IsSignatureInDatabase(&context, p7, sizeof p7, u"dbx", kPkcs7MatchDbx, &kind);
  if (state.dbxUnreadable && (!forbidden || kind != 0xEE))
    Die("an unreadable dbx did not forbid the signature");
  if (kind != 0xEE && kind > kListKindX509Sha512) Die("dbx lookup gave no list kind");
  if (state.dbtReads > 2) Die("a dbx lookup read dbt more than once");
  for (const istest::Pkcs7Call &call : state.service.pkcs7Calls)
    if (call.dataIn != digest.ImageDigest || call.dataSizeIn != digest.DigestSize)
      Die("a lookup handed the service something other than the image digest");

  kind = 0xEE;
  IsSignatureInDatabase(&context, p7, sizeof p7, u"dbt", kPkcs7VerifyTimestamp, &kind);
  if (kind != 0xEE && kind > kListKindX509Sha512) Die("dbt lookup gave no list kind");

  if (gPoolBlocks != blocks) Die("a lookup left a database buffer allocated");
  if (!platform.Misuse().Empty()) {
    std::fprintf(stderr, "misuse of the simulated core:\n%s\n", platform.Misuse().Text().c_str());
    std::abort();
  }
  std::vector<istest::Pkcs7Call>().swap(state.service.pkcs7Calls);
  return 0;
}

#endif
