/*
 * Explains why the driver allowed or refused an image, by matching what it asked, computed and
 * recorded against the platform's databases; the verdict itself is taken from outcome.status.
 * VerdictReason collects the signatures, lets Findings replay the recorded questions for each and
 * SignatureJson put the result in words, then picks one deciding reason. The Locate functions lead
 * from bytes or an offset to a list and entry, and EntryJson turns that into a record whose "text"
 * the later steps build on. The questions must be in the order they were asked, because timestamp
 * answers settle the revocations met before them.
 */
#include "tools/sbcheck/verdict_reason.h"

#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstring>
#include <ctime>

#include "firmware_support/uefi/protocols/signature_service.h"
#include "image_security/execution_info.h"
#include "image_security/signature_list.h"

namespace sbcheck {

namespace {

using nlohmann::json;

// Works at any alignment and in host byte order. The caller must make sure that two bytes exist at
// `at`.
uint16_t Read16(std::span<const uint8_t> b, size_t at) {
  uint16_t v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

bool SameGuid(const EFI_GUID &a, const EFI_GUID &b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The digest types a db or dbx list can hold of an image, and the certificate-hash types a
// dbx list revokes certificates by (the hash, then an EFI_TIME of revocation).
struct HashType {
  const EFI_GUID *type;
  const char *algorithm;  // as the digests computed name it
  const char *text;
  size_t size;
  // Kept as a function, so filling the tables calls nothing in OpenSSL.
  const EVP_MD *(*md)();
};
const HashType kImageDigests[] = {
    {&EFI_CERT_SHA1_GUID, "sha1", "SHA-1", 20, EVP_sha1},
    {&EFI_CERT_SHA256_GUID, "sha256", "SHA-256", 32, EVP_sha256},
    {&EFI_CERT_SHA384_GUID, "sha384", "SHA-384", 48, EVP_sha384},
    {&EFI_CERT_SHA512_GUID, "sha512", "SHA-512", 64, EVP_sha512},
};
const HashType kCertificateHashes[] = {
    {&EFI_CERT_X509_SHA256_GUID, "sha256", "SHA-256", 32, EVP_sha256},
    {&EFI_CERT_X509_SHA384_GUID, "sha384", "SHA-384", 48, EVP_sha384},
    {&EFI_CERT_X509_SHA512_GUID, "sha512", "SHA-512", 64, EVP_sha512},
};
// Indexed by SignatureFindings::algorithm. The array has four names, so users test for < 4 first
// and show null for anything else.
const char *const kAlgorithmByIndex[] = {"sha1", "sha256", "sha384", "sha512"};

// Null means that the type is not in this table, which is how callers tell certificate-hash lists
// from digest lists and the rest.
template <size_t N>
const HashType *FindHash(const HashType (&table)[N], const EFI_GUID &type) {
  for (const auto &row : table)
    if (SameGuid(*row.type, type)) return &row;
  return nullptr;
}

constexpr size_t kEfiTimeSize = 16;

std::string EfiTimeText(std::span<const uint8_t> t) {
  char text[40];
  // The year takes bytes 0 and 1, and month to second take one byte each: E8 07 03 0F 0A 1E 00
  // reads as 2024-03-15 10:30:00 UTC.
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u UTC", Read16(t, 0), t[2], t[3], t[4], t[5],
                t[6]);
  return text;
}

// Seconds since 1970 of an EFI_TIME, as UTC; nullopt before 1970 or out of range.
std::optional<uint64_t> EfiTimeSeconds(std::span<const uint8_t> t) {
  const unsigned year = Read16(t, 0), month = t[2], day = t[3];
  // A time of all zeros has year 0 and ends here, which callers take as a revocation without a
  // date. A second of 60 is let through, and timegm carries it into the next minute.
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || t[4] > 23 || t[5] > 59 || t[6] > 60)
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = static_cast<int>(year) - 1900;
  tm.tm_mon = static_cast<int>(month) - 1;
  tm.tm_mday = day;
  tm.tm_hour = t[4];
  tm.tm_min = t[5];
  tm.tm_sec = t[6];
  return static_cast<uint64_t>(timegm(&tm));
}

// The certificates a signature carries, as DER.
std::vector<std::vector<uint8_t>> CarriedCertificates(std::span<const uint8_t> p7) {
  // The parsed structure owns its certificates, so they are encoded again and copied out before it
  // is freed. Input that does not parse, or is not signed data, gives an empty vector.
  std::vector<std::vector<uint8_t>> out;
  const unsigned char *p = p7.data();
  PKCS7 *signature = d2i_PKCS7(nullptr, &p, static_cast<long>(p7.size()));
  if (signature == nullptr) return out;
  if (PKCS7_type_is_signed(signature) && signature->d.sign != nullptr) {
    STACK_OF(X509) *certificates = signature->d.sign->cert;
    for (int i = 0; certificates != nullptr && i < sk_X509_num(certificates); ++i) {
      // Given a null pointer, i2d_X509 allocates the buffer itself, so it has to go back through
      // OPENSSL_free, which also accepts the null left by a failure.
      unsigned char *der = nullptr;
      const int size = i2d_X509(sk_X509_value(certificates, i), &der);
      if (size > 0) out.emplace_back(der, der + size);
      OPENSSL_free(der);
    }
  }
  PKCS7_free(signature);
  return out;
}

// The carried certificate whose to-be-signed part hashes to `hash`, by subject.
std::optional<std::string> CertificateByTbsHash(std::span<const uint8_t> p7, const HashType &hash,
                                                std::span<const uint8_t> wanted) {
  for (const auto &der : CarriedCertificates(p7)) {
    const unsigned char *p = der.data();
    X509 *certificate = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (certificate == nullptr) continue;
    unsigned char *tbs = nullptr;
    // Certificate-hash entries are taken over the to-be-signed part, without the issuer's
    // signature around it; a hash of the whole DER certificate would not match them. The encoding
    // is a separate buffer, so the certificate can be freed right after.
    const int size = i2d_re_X509_tbs(certificate, &tbs);
    X509_free(certificate);
    if (size <= 0) continue;
    std::vector<uint8_t> digest(hash.size);
    unsigned int length = 0;
    EVP_Digest(tbs, static_cast<size_t>(size), digest.data(), &length, hash.md(), nullptr);
    OPENSSL_free(tbs);
    // With both ends given, a `wanted` of another length counts as a mismatch and is not read past
    // its end.
    if (std::equal(digest.begin(), digest.end(), wanted.begin(), wanted.end()))
      return CertificateSubject(der);
  }
  return std::nullopt;
}

// Where an entry whose data is `data` lies in a database, and what it holds.
struct Located {
  // The indices are for the report, counted from 0. The pointers lead into the database that was
  // searched, so a Located must not outlive it or a change to its lists.
  size_t list = 0, entry = 0;
  const SignatureList *in = nullptr;
  const SignatureEntry *at = nullptr;
};

// Compares the data after the owner, in full, and returns the first match, so a duplicate is
// reported at its earliest place. With `type` null, lists of any type are searched.
std::optional<Located> Locate(const std::optional<Database> &database, std::span<const uint8_t> data,
                              const EFI_GUID *type = nullptr) {
  if (!database) return std::nullopt;
  for (size_t l = 0; l < database->lists.size(); ++l) {
    const SignatureList &list = database->lists[l];
    if (type != nullptr && !SameGuid(list.type, *type)) continue;
    for (size_t e = 0; e < list.entries.size(); ++e)
      if (std::equal(data.begin(), data.end(), list.entries[e].data.begin(), list.entries[e].data.end()))
        return Located{l, e, &list, &list.entries[e]};
  }
  return std::nullopt;
}

// The offset counts from the start of the chain, headers included, and must be the exact start of
// an entry. In a first list with no signature header and entries of 48 bytes, entry 0 lies at 28
// and entry 1 at 76.
std::optional<Located> LocateOffset(const std::optional<Database> &database, size_t offset) {
  if (!database) return std::nullopt;
  for (size_t l = 0; l < database->lists.size(); ++l)
    for (size_t e = 0; e < database->lists[l].entries.size(); ++e)
      if (database->lists[l].entries[e].offset == offset)
        return Located{l, e, &database->lists[l], &database->lists[l].entries[e]};
  return std::nullopt;
}

// An entry as the report names it: "dbx list 0 entry 2, EFI_CERT_X509_GUID, CN = ...".
json EntryJson(const std::string &name, const Located &where, std::span<const uint8_t> p7 = {}) {
  // The list type decides which fields appear: "subject" for certificates, "certificate_hash" for
  // hash revocations, "digest" for the rest, which includes a hash entry too short for its hash.
  // "text" is set in every case, and later code relies on it.
  const SignatureList &list = *where.in;
  const SignatureEntry &entry = *where.at;
  json j = {
      {"database", name},       {"list", where.list},          {"entry", where.entry},
      {"offset", entry.offset}, {"type", GuidText(list.type)}, {"type_name", SignatureTypeName(list.type)}};
  std::string what;
  if (SameGuid(list.type, EFI_CERT_X509_GUID)) {
    const auto subject = CertificateSubject(entry.data);
    j["subject"] = subject ? json(*subject) : json(nullptr);
    what = subject ? *subject : "a certificate that does not decode";
  } else if (const HashType *hash = FindHash(kCertificateHashes, list.type);
             hash != nullptr && entry.data.size() >= hash->size) {
    const std::span<const uint8_t> data(entry.data);
    j["certificate_hash"] = HexText(data.first(hash->size));
    what = "the certificate whose " + std::string(hash->text) + " is " + HexText(data.first(hash->size));
    // A hash alone does not say whose certificate it is. When the signature is at hand, the
    // certificates it carries are hashed to find a subject; without a match the bare hash stays in
    // the text.
    if (!p7.empty())
      if (auto subject = CertificateByTbsHash(p7, *hash, data.first(hash->size))) {
        j["subject"] = *subject;
        what = *subject + " (" + std::string(hash->text) + " " + HexText(data.first(hash->size)) + ")";
      }
    // A SHA-256 entry with a time holds 32 + 16 = 48 bytes. Shorter data gets no "revoked_at" at
    // all, while a time that EfiTimeSeconds rejects gives a null one and counts as revoked for all
    // time.
    if (data.size() >= hash->size + kEfiTimeSize) {
      const auto time = data.subspan(hash->size, kEfiTimeSize);
      const bool forever = !EfiTimeSeconds(time);
      j["revoked_at"] = forever ? json(nullptr) : json(EfiTimeText(time));
      what += forever ? ", revoked for all time" : ", revoked " + EfiTimeText(time);
    }
  } else {
    j["digest"] = HexText(entry.data);
    const HashType *digest = FindHash(kImageDigests, list.type);
    what = std::string(digest != nullptr ? digest->text : "data") + " " + HexText(entry.data);
  }
  const std::string type = SignatureTypeName(list.type);
  j["text"] = name + " list " + std::to_string(where.list) + " entry " + std::to_string(where.entry) + " (" +
              (type.empty() ? GuidText(list.type) : type) + "): " + what;
  return j;
}

// What one signature met, in the order the driver asked.
struct SignatureFindings {
  // Empty until the question for the digest algorithm has succeeded; SignatureJson reports a
  // signature that was looked at but has none as unreadable.
  std::optional<uint8_t> algorithm;
  // looked_at is set by any question about this signature, asked_db by a db question whether or
  // not it verified. Together they separate a signature that failed from one that was not reached.
  bool looked_at = false, asked_db = false;
  json dbx_hit = nullptr;    // the entry that revoked it, when not saved
  json db_hit = nullptr;     // the entry that verified it
  json timestamp = nullptr;  // the timestamp that saved a revoked signer
};

// A certificate-hash revocation with a time: the driver looks the signature's timestamp up in
// dbt once, at the first such hit, and the signer stands when that timestamp precedes the
// revocation. The revocations wait here until the dbt questions that follow them are answered.
struct PendingRevocation {
  json entry;
  uint64_t revoked = 0;  // seconds
};

struct Timestamp {
  bool looked = false;              // the driver asked dbt about it
  std::optional<uint64_t> signing;  // the time a dbt entry verified
  json dbt = nullptr;               // that entry
};

// Settles the waiting revocations against the timestamp and empties the list, so calling it with
// nothing pending changes nothing. The first saved and the first standing revocation are kept;
// later ones do not replace them, nor do they replace a dbx_hit that Findings set directly.
void Resolve(const PlatformInput &platform, std::vector<PendingRevocation> &pending, const Timestamp &stamp,
             SignatureFindings &f) {
  for (PendingRevocation &p : pending) {
    // The signing time must be strictly earlier. With `revoked` at 1000, a signing time of 999
    // saves the signer, while 1000 leaves the revocation standing.
    if (stamp.signing && *stamp.signing < p.revoked) {
      if (!f.timestamp.is_null()) continue;
      f.timestamp = {
          {"signing_time", UtcText(*stamp.signing)},
          {"revoked_at", p.entry["revoked_at"]},
          {"revocation", p.entry},
          {"dbt", stamp.dbt},
          {"authority", stamp.dbt.is_null() ? json(nullptr) : stamp.dbt.value("subject", json(nullptr))}};
      continue;
    }
    if (!f.dbx_hit.is_null()) continue;
    f.dbx_hit = p.entry;
    if (stamp.signing) {
      f.dbx_hit["signing_time"] = UtcText(*stamp.signing);
      f.dbx_hit["text"] = f.dbx_hit["text"].get<std::string>() + ", after the signing time " +
                          UtcText(*stamp.signing) + " its timestamp gives";
    } else {
      // Goes from the broadest cause to the narrowest: no dbt at all, then a dbt that was asked
      // without success, then a dbt that was not asked about this signature.
      const char *why = !platform.dbt  ? "there is no dbt to verify a timestamp"
                        : stamp.looked ? "no dbt entry verifies a timestamp of the signature"
                                       : "dbt holds no certificate to verify a timestamp";
      f.dbx_hit["timestamp"] = why;
      f.dbx_hit["text"] = f.dbx_hit["text"].get<std::string>() + "; " + why;
    }
  }
  pending.clear();
}

SignatureFindings Findings(const PlatformInput &platform, std::span<const uint8_t> image,
                           const ImageSignature &signature, const std::vector<Pkcs7Question> &questions) {
  SignatureFindings f;
  const std::span<const uint8_t> p7 = image.subspan(signature.offset, signature.size);
  std::vector<PendingRevocation> pending;
  Timestamp stamp;
  for (const Pkcs7Question &q : questions) {
    // The questions about all signatures share one sequence; the offset picks out those of this
    // one.
    if (q.signature_offset != signature.offset) continue;
    f.looked_at = true;
    const bool ok = !EFI_ERROR(q.status);
    // A question of another kind shows that the run of dbt questions is over. For dbx hit,
    // timestamp, timestamp, db, the revocation waits through both timestamps and is settled at db;
    // settled at the hit, it would miss their answers. `stamp` is kept, so a later hit is measured
    // against the same signing time.
    if (q.operation != kPkcs7VerifyTimestamp) Resolve(platform, pending, stamp, f);
    switch (q.operation) {
      case kPkcs7DigestAlgorithm:
        if (ok) f.algorithm = q.algorithm;
        break;
      case kPkcs7VerifyDb:
        f.asked_db = true;
        // The question carries the bytes of the trusted entry, not its place, so the place is
        // looked up again. If db has no entry with those bytes, db_hit is left as it was.
        if (ok)
          if (auto where = Locate(platform.db, q.trusted)) f.db_hit = EntryJson("db", *where);
        break;
      case kPkcs7MatchDbx: {
        if (!ok) break;
        auto where = Locate(platform.dbx, q.trusted);
        if (!where) break;
        json entry = EntryJson("dbx", *where, p7);
        const HashType *hash = FindHash(kCertificateHashes, where->in->type);
        // Stays empty for an entry that is not a certificate hash, has no time or has one that
        // EfiTimeSeconds rejects. No signing time can precede such a revocation, so it stands at
        // once without waiting for dbt.
        std::optional<uint64_t> revoked;
        if (hash != nullptr && where->at->data.size() >= hash->size + kEfiTimeSize)
          revoked =
              EfiTimeSeconds(std::span<const uint8_t>(where->at->data).subspan(hash->size, kEfiTimeSize));
        if (revoked) {
          pending.push_back({std::move(entry), *revoked});
        } else if (f.dbx_hit.is_null()) {
          f.dbx_hit = std::move(entry);
        }
        break;
      }
      case kPkcs7VerifyTimestamp:
        stamp.looked = true;
        if (ok && !stamp.signing) {
          // The signing time is taken from the low 32 bits of data_size, in seconds since 1970.
          // The first verified time is kept and later answers are passed over.
          stamp.signing = q.data_size & 0xFFFFFFFFu;
          if (auto where = Locate(platform.dbt, q.trusted)) stamp.dbt = EntryJson("dbt", *where);
        }
        break;
    }
  }
  // When the last question was a dbx hit or a timestamp, no further question comes to settle what
  // is pending.
  Resolve(platform, pending, stamp, f);
  return f;
}

// The order of the tests ranks the findings: a standing revocation outweighs a db entry that
// verifies the same signature. The remaining tests ask how far the driver got with it. The index
// comes in from 0 and is shown from 1.
json SignatureJson(size_t index, const ImageSignature &signature, const SignatureFindings &f,
                   bool allowed_before) {
  json j = {{"index", index + 1}, {"offset", signature.offset}, {"size", signature.size}};
  j["algorithm"] = f.algorithm && *f.algorithm < 4 ? json(kAlgorithmByIndex[*f.algorithm]) : json(nullptr);
  std::string met;
  if (!f.dbx_hit.is_null()) {
    j["met"] = "dbx";
    j["entry"] = f.dbx_hit;
    met = "revoked by " + f.dbx_hit["text"].get<std::string>();
  } else if (!f.db_hit.is_null()) {
    j["met"] = "db";
    j["entry"] = f.db_hit;
    met = "verified by " + f.db_hit["text"].get<std::string>();
  } else if (!f.looked_at) {
    j["met"] = "not looked at";
    met = "not looked at: the walk ended before it";
  } else if (!f.algorithm) {
    j["met"] = "unreadable";
    met = "the signature service could not read it";
  } else if (allowed_before && !f.asked_db) {
    // Holds for signatures that db was not asked about. One that was asked about and failed goes
    // to the last branch, even after an earlier signature was verified.
    j["met"] = "not needed";
    met = "not asked of db: an earlier signature was verified";
  } else {
    j["met"] = "nothing";
    met = "no db entry verifies it";
  }
  if (!f.timestamp.is_null()) {
    // Added to whatever was met above, because being saved from one revocation does not settle the
    // rest: another dbx entry may still revoke the signature, or db may not verify it.
    j["timestamp"] = f.timestamp;
    met += "; its signer is revoked by " + f.timestamp["revocation"]["text"].get<std::string>() +
           ", but a timestamp dated " + f.timestamp["signing_time"].get<std::string>() + " precedes it";
    if (f.timestamp.contains("dbt"))
      met += " (verified by " + f.timestamp["dbt"]["text"].get<std::string>() + ")";
  }
  j["text"] =
      "signature " + std::to_string(index + 1) +
      (f.algorithm && *f.algorithm < 4 ? " (" + std::string(kAlgorithmByIndex[*f.algorithm]) + ")" : "") +
      ": " + met;
  return j;
}

// The db digest lists of each algorithm the driver computed for a refused image: none of their
// entries is the image's digest, shown beside them.
json DbDigests(const PlatformInput &platform, const CheckOutcome &outcome) {
  json out = json::array();
  if (!platform.db) return out;
  for (const auto &row : kImageDigests) {
    // Stays null when the driver has no digest of this algorithm or an empty one; the db entries
    // are then still listed, beside a null "image".
    const DigestComputed *computed = nullptr;
    for (const auto &d : outcome.digests)
      if (d.algorithm == row.algorithm && !d.digest.empty()) computed = &d;
    json entries = json::array();
    for (size_t l = 0; l < platform.db->lists.size(); ++l) {
      const SignatureList &list = platform.db->lists[l];
      if (!SameGuid(list.type, *row.type)) continue;
      for (size_t e = 0; e < list.entries.size(); ++e)
        entries.push_back({{"list", l}, {"entry", e}, {"digest", HexText(list.entries[e].data)}});
    }
    // Algorithms without a db entry are left out. One SHA-256 entry reads "db holds 1 SHA-256
    // digest, none is the image's"; two read "2 SHA-256 digests".
    if (entries.empty()) continue;
    out.push_back({{"algorithm", row.algorithm},
                   {"image", computed != nullptr ? json(HexText(computed->digest)) : json(nullptr)},
                   {"db", entries},
                   {"text", "db holds " + std::to_string(entries.size()) + " " + row.text + " digest" +
                                (entries.size() == 1 ? "" : "s") + ", none is the image's"}});
  }
  return out;
}

// A digest list the driver recorded, found in a database.
json RecordedDigestEntry(const std::string &name, const std::optional<Database> &database,
                         const ExecutionRecord &record) {
  // Type and bytes must both match, so a recorded digest is not taken for an entry of another
  // kind. The first one found is returned, or null when none is in the database.
  for (const auto &list : record.lists)
    for (const auto &entry : list.entries)
      if (auto where = Locate(database, entry.data, &list.type)) return EntryJson(name, *where);
  return nullptr;
}

// The "entry" key is there even when no database entry decided; its value is then null.
json Decided(const std::string &reason, const std::string &text, json entry = nullptr) {
  return {{"reason", reason}, {"text", text}, {"entry", std::move(entry)}};
}

}  // namespace

std::string UtcText(uint64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // gmtime_r fills the local tm, not a shared buffer. 86400 seconds give 1970-01-02 00:00:00 UTC.
  gmtime_r(&t, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

json VerdictReason(const PlatformInput &platform, std::span<const uint8_t> image,
                   const CheckOutcome &outcome) {
  // The signatures the driver judged: those of the table, and any it found elsewhere.
  std::vector<ImageSignature> signatures = ImageSignatures(image);
  // A question may name an offset that ImageSignatures did not return. It is added with size 0, as
  // its length is not known here, and since the list grows during the loop, further questions
  // about the same offset do not add it again.
  for (const auto &q : outcome.questions) {
    bool known = false;
    for (const auto &s : signatures) known = known || s.offset == q.signature_offset;
    if (!known) signatures.push_back({q.signature_offset, 0});
  }
  json signature_list = json::array();
  json first_dbx = nullptr, first_db = nullptr, saved = nullptr;
  bool allowed_before = false;
  for (size_t i = 0; i < signatures.size(); ++i) {
    const SignatureFindings f = Findings(platform, image, signatures[i], outcome.questions);
    json s = SignatureJson(i, signatures[i], f, allowed_before);
    if (first_dbx.is_null() && !f.dbx_hit.is_null()) first_dbx = s;
    if (first_db.is_null() && !f.db_hit.is_null()) first_db = s;
    if (saved.is_null() && !f.timestamp.is_null()) saved = s;
    // Updated after SignatureJson has run, so the flag it receives speaks of earlier signatures
    // and not of the current one.
    allowed_before = allowed_before || !f.db_hit.is_null();
    signature_list.push_back(std::move(s));
  }

  const bool allowed = outcome.status == EFI_SUCCESS;
  // The last record is the one read for the reason of a refusal. The pointer leads into `outcome`
  // and is null when nothing was recorded.
  const ExecutionRecord *refusal = outcome.records.empty() ? nullptr : &outcome.records.back();
  json decided;
  json db_digests = json::array();
  // With no record, digest or question the image was let through without being examined, so the
  // reason has to come from the platform's mode or the image's origin. This is tested first
  // because the later branches explain findings, and here there are none.
  if (allowed && outcome.records.empty() && outcome.digests.empty() && outcome.questions.empty()) {
    if (platform.secure_boot == 0 && platform.audit_mode == 0)
      decided = Decided("secure boot off", "Secure Boot is off: every image runs");
    else
      decided = Decided("trusted origin", "an image of trusted firmware: not checked");
  } else if (allowed && platform.audit_mode == 1) {
    // Placed before the db branches because in this mode a matching entry is not what let the
    // image run.
    decided = Decided("audit mode", "audit mode: every image runs, its findings are in the execution table");
  } else if (allowed && outcome.db_entry_offset) {
    // If the offset does not lead to an entry, the reason still stands, with the bare offset as
    // its text and a null entry.
    json entry = nullptr;
    if (auto where = LocateOffset(platform.db, *outcome.db_entry_offset)) entry = EntryJson("db", *where);
    std::string text = entry.is_null() ? "the db entry at offset " + std::to_string(*outcome.db_entry_offset)
                                       : "verified by " + entry["text"].get<std::string>();
    if (!first_db.is_null()) text += " (signature " + std::to_string(first_db["index"].get<size_t>()) + ")";
    decided = Decided("db certificate", text, entry);
  } else if (allowed) {
    // No certificate entry was named, so the computed digests are looked up in the db lists of
    // their own type. The first one found is the reason; otherwise the plain "allowed" is
    // reported.
    json entry = nullptr;
    for (const auto &d : outcome.digests) {
      if (d.digest.empty() || !entry.is_null()) continue;
      for (const auto &row : kImageDigests)
        if (d.algorithm == row.algorithm)
          if (auto where = Locate(platform.db, d.digest, row.type)) entry = EntryJson("db", *where);
    }
    decided = entry.is_null()
                  ? Decided("allowed", "allowed")
                  : Decided("db digest", "its digest is " + entry["text"].get<std::string>(), entry);
  } else if (refusal == nullptr) {
    decided = Decided("refused", "refused, nothing recorded");
  } else if (refusal->action == 8) {
    // Compared as a whole value before the masked tests below: 8 & 7 is 0, so the mask would hide
    // it. Those tests look at the low three bits, where the authentication result lies, so 12 & 7
    // gives 4.
    decided = Decided("no signature service", "the platform has no signature service to judge it with");
  } else if ((refusal->action & 7) == EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND) {
    json entry = RecordedDigestEntry("dbx", platform.dbx, *refusal);
    decided = entry.is_null()
                  ? Decided("dbx digest", "its digest is in dbx")
                  : Decided("dbx digest", "its digest is " + entry["text"].get<std::string>(), entry);
  } else if ((refusal->action & 7) == EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED && !first_dbx.is_null()) {
    // A revoked signer and a malformed signature share this action; a dbx finding tells them
    // apart, so this test has to come before the one on the action alone.
    decided = Decided("dbx certificate",
                      "signature " + std::to_string(first_dbx["index"].get<size_t>()) + " is revoked by " +
                          first_dbx["entry"]["text"].get<std::string>(),
                      first_dbx["entry"]);
  } else if ((refusal->action & 7) == EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED) {
    decided = Decided("signature refused",
                      "its certificate table or a signature in it is malformed, or dbx could not be read");
  } else if ((refusal->action & 7) == EFI_IMAGE_EXECUTION_AUTH_SIG_NOT_FOUND) {
    // The db digests are collected here and for unsigned images, the two refusals where comparing
    // them with the image's own digest helps the reader.
    db_digests = DbDigests(platform, outcome);
    decided =
        Decided("no db entry", signatures.size() == 1
                                   ? "no db entry verifies its signature or holds its digest"
                                   : "no db entry verifies any of its " + std::to_string(signatures.size()) +
                                         " signatures or holds its digest");
  } else if (!refusal->lists.empty()) {
    // None of the named results applied, but the record holds digest lists, so the image was read
    // far enough to be hashed and is not reported as malformed.
    db_digests = DbDigests(platform, outcome);
    decided = Decided("unsigned", "unsigned, and no db entry holds its digest");
  } else if (image.size() >= 0x40 && Read16(image, 0) == 0x5A4D) {
    // The size test comes first so that Read16 has bytes to read. 0x40 is the length of a DOS
    // header and 0x5A4D its "MZ" mark read as a little-endian number; anything without them is
    // reported as no image at all.
    decided = Decided("malformed",
                      "refused before any database was asked: its headers or certificate table "
                      "do not hold together");
  } else {
    decided = Decided("not an image", "not a PE/COFF image");
  }
  // Credited in the decision for an allowed image alone; after a refusal the timestamp is still
  // found in the record of its signature.
  if (!saved.is_null() && allowed) decided["saved_by_timestamp"] = saved["timestamp"];
  return {{"decided_by", decided}, {"signatures", signature_list}, {"db_digests", db_digests}};
}

}  // namespace sbcheck
