// The built sbcheck run the way a user runs it, with the real ImageSecurityDxe.efi, against
// Debian's signed shim and GRUB and the Authenticode fixtures made at test time: verdicts,
// actions, the db entry that verified an image, the execution table, and the driver's
// Authenticode digests against osslsigncode, pesign and efitools. Databases are written with
// efitools (cert-to-efi-sig-list, hash-to-efi-sig-list) and, for revoked certificate hashes,
// with the small list writer below.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "image_security/signature_list.h"
#include "tests/tools/common/tool_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Bytes = std::vector<uint8_t>;

const fs::path kShim = "/usr/lib/shim/shimx64.efi.signed";
const fs::path kGrub = "/usr/lib/grub/x86_64-efi-signed/grubx64.efi.signed";
const fs::path kFixtures = SBCHECK_FIXTURE_DIR;
constexpr const char *kOwnerGuid = "5b1c4e3a-9d27-4f60-8a1e-3c2d7b9e0f41";

using tool_test::ToolRun;

std::string Slurp(const fs::path &p) {
  return tool_test::ReadText(p);
}

Bytes ReadBytes(const fs::path &p) {
  const std::string s = Slurp(p);
  return Bytes(s.begin(), s.end());
}

void WriteBytes(const fs::path &p, const Bytes &bytes) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string Lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Hex(const Bytes &bytes) {
  std::string text;
  char two[3];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    text += two;
  }
  return text;
}

// One EFI_SIGNATURE_LIST of `type` whose entries are `data` (all of one size), owner kOwnerGuid.
Bytes SignatureList(const EFI_GUID &type, const std::vector<Bytes> &data) {
  const uint32_t signature_size = static_cast<uint32_t>(16 + data.front().size());
  const uint32_t list_size = static_cast<uint32_t>(28 + signature_size * data.size());
  Bytes list(28);
  std::memcpy(list.data(), &type, 16);
  std::memcpy(list.data() + 16, &list_size, 4);
  std::memcpy(list.data() + 24, &signature_size, 4);
  const EFI_GUID owner = FW_GUID(0x5B1C4E3A, 0x9D27, 0x4F60, 0x8A, 0x1E, 0x3C, 0x2D, 0x7B, 0x9E, 0x0F, 0x41);
  for (const Bytes &d : data) {
    list.insert(list.end(), reinterpret_cast<const uint8_t *>(&owner),
                reinterpret_cast<const uint8_t *>(&owner) + 16);
    list.insert(list.end(), d.begin(), d.end());
  }
  return list;
}

// EFI_TIME: UINT16 Year, UINT8 Month, Day, Hour, Minute, Second, Pad1, UINT32 Nanosecond,
// INT16 TimeZone, UINT8 Daylight, Pad2.
Bytes EfiTime(uint16_t year, uint8_t month, uint8_t day) {
  Bytes t(16, 0);
  std::memcpy(t.data(), &year, 2);
  t[2] = month;
  t[3] = day;
  return t;
}

// The first certificate of a PEM or DER file, as DER.
Bytes CertificateDer(const fs::path &file) {
  const Bytes bytes = ReadBytes(file);
  BIO *in = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
  X509 *x = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  if (x == nullptr) {
    const unsigned char *p = bytes.data();
    x = d2i_X509(nullptr, &p, static_cast<long>(bytes.size()));
  }
  Bytes der;
  if (x != nullptr) {
    unsigned char *out = nullptr;
    const int size = i2d_X509(x, &out);
    if (size > 0) der.assign(out, out + size);
    OPENSSL_free(out);
    X509_free(x);
  }
  return der;
}

// SHA-256 of a certificate's to-be-signed part, as dbx X509_SHA256 entries name it.
Bytes TbsSha256(const fs::path &file) {
  const Bytes der = CertificateDer(file);
  const unsigned char *p = der.data();
  X509 *x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  Bytes digest;
  if (x == nullptr) return digest;
  unsigned char *tbs = nullptr;
  const int size = i2d_re_X509_tbs(x, &tbs);
  digest.resize(32);
  unsigned int length = 0;
  EVP_Digest(tbs, static_cast<size_t>(size), digest.data(), &length, EVP_sha256(), nullptr);
  OPENSSL_free(tbs);
  X509_free(x);
  return digest;
}

class SbcheckTool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_regular_file(fs::path(SBCHECK_EFI_DIR) / "ImageSecurityDxe.efi"))
      GTEST_SKIP() << "ImageSecurityDxe.efi is not built in " SBCHECK_EFI_DIR;
    work_ = fs::temp_directory_path() / ("sbcheck-tool-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(work_);
    fs::create_directories(work_);
  }
  void TearDown() override {
    if (!work_.empty()) fs::remove_all(work_);
  }

  // The tool with the driver of this build, unless `args` names a directory of its own.
  ToolRun Run(const std::string &args) {
    const std::string binaries =
        args.find("--binaries ") == std::string::npos ? " --binaries '" SBCHECK_EFI_DIR "' " : " ";
    return tool_test::RunCommand("'" SBCHECK_BINARY "'" + binaries + args);
  }

  // The --json report of a run that must exit with `exit_code`.
  json Check(const std::string &args, int exit_code) {
    const ToolRun r = Run("--json " + args);
    EXPECT_EQ(r.exit_code, exit_code) << args << "\n" << r.err << r.out;
    try {
      json report = json::parse(r.out);
      // The platform saw the driver use its services correctly.
      EXPECT_EQ(report["notes"], json::array()) << args;
      return report;
    } catch (const json::exception &e) {
      ADD_FAILURE() << args << ": no JSON: " << e.what() << "\n" << r.out << r.err;
      return json::object();
    }
  }

  // A shell command's standard output; the test fails when it does not succeed.
  std::string Shell(const std::string &command) {
    const fs::path out = work_ / "shell.out";
    const int status = std::system(("(" + command + ") >'" + out.string() + "' 2>/dev/null").c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    return Slurp(out);
  }

  static std::string Q(const fs::path &p) { return "'" + p.string() + "'"; }

  // A db of certificates written by efitools' cert-to-efi-sig-list: bare lists, or with the
  // four attribute bytes of an efivarfs file in front.
  fs::path CertDb(const std::string &name, const std::vector<fs::path> &certificates, bool efivarfs = false) {
    Bytes chain;
    for (size_t i = 0; i < certificates.size(); ++i) {
      const fs::path pem = work_ / (name + "." + std::to_string(i) + ".pem");
      const fs::path esl = work_ / (name + "." + std::to_string(i) + ".esl");
      Shell("openssl x509 -in " + Q(certificates[i]) + " -inform " +
            (Slurp(certificates[i]).starts_with("-----") ? "PEM" : "DER") + " -out " + Q(pem));
      Shell(std::string("cert-to-efi-sig-list -g ") + kOwnerGuid + " " + Q(pem) + " " + Q(esl));
      const Bytes list = ReadBytes(esl);
      chain.insert(chain.end(), list.begin(), list.end());
    }
    return Database(name, chain, efivarfs);
  }

  // A list of the image's Authenticode SHA-256, as efitools' hash-to-efi-sig-list computes it.
  fs::path HashDb(const std::string &name, const fs::path &image) {
    const fs::path esl = work_ / (name + ".esl");
    Shell("hash-to-efi-sig-list " + Q(image) + " " + Q(esl));
    return esl;
  }

  fs::path Database(const std::string &name, Bytes chain, bool efivarfs = false) {
    if (efivarfs) chain.insert(chain.begin(), {0x27, 0, 0, 0});
    const fs::path path = work_ / name;
    WriteBytes(path, chain);
    return path;
  }

  // The certificates a PKCS#7 SignedData carries, one PEM file each, in the order given.
  std::vector<fs::path> CarriedCertificates(const fs::path &p7, const std::string &name) {
    const std::string pem = Shell("openssl pkcs7 -inform DER -in " + Q(p7) + " -print_certs");
    std::vector<fs::path> files;
    size_t at = 0;
    while ((at = pem.find("-----BEGIN CERTIFICATE-----", at)) != std::string::npos) {
      const std::string end_marker = "-----END CERTIFICATE-----";
      const size_t end = pem.find(end_marker, at) + end_marker.size();
      const fs::path file = work_ / (name + "." + std::to_string(files.size()) + ".crt");
      std::ofstream(file) << pem.substr(at, end - at) << "\n";
      files.push_back(file);
      at = end;
    }
    return files;
  }

  // The certificate of the chain that no other carried certificate issued: the root of what the
  // signature carries (the signer itself when it carries nothing else).
  fs::path TopOfChain(const std::vector<fs::path> &certificates) {
    auto field = [&](const fs::path &c, const char *which) {
      return Trim(Shell("openssl x509 -noout -" + std::string(which) + " -nameopt RFC2253 -in " + Q(c)));
    };
    for (const auto &c : certificates) {
      std::string issuer = field(c, "issuer").substr(std::strlen("issuer="));
      bool issued_by_carried = false;
      for (const auto &other : certificates)
        if (other != c && field(other, "subject").substr(std::strlen("subject=")) == issuer)
          issued_by_carried = true;
      if (!issued_by_carried) return c;
    }
    return {};
  }

  std::string SubjectCn(const fs::path &certificate) {
    return Trim(Shell("openssl x509 -noout -subject -nameopt multiline -in " + Q(certificate) +
                      " | sed -n 's/^ *commonName *= //p'"));
  }

  static fs::path Fixture(const std::string &name) { return kFixtures / name; }

  fs::path work_;
};

#define REQUIRE_FILE(path)                                                            \
  do {                                                                                \
    if (!fs::is_regular_file(path)) GTEST_SKIP() << (path).string() << " is missing"; \
  } while (0)

// The execution table's entries of a report.
const json &Entries(const json &report) {
  static const json kNone = json::array();
  if (!report.contains("execution_table") || report["execution_table"].is_null()) return kNone;
  return report["execution_table"]["entries"];
}

// The data of the one-entry list of a record, and its type name.
std::pair<std::string, std::string> RecordedList(const json &entry) {
  if (entry["signature"].is_null()) return {};
  const json &list = entry["signature"]["lists"].at(0);
  const json &e = list["entries"].at(0);
  return {list["type_name"].get<std::string>(),
          e.contains("subject") ? e["subject"].get<std::string>() : e["data"].get<std::string>()};
}

TEST_F(SbcheckTool, DebianShimIsAllowedByTheCaOfEitherSignatureOnly) {
  REQUIRE_FILE(kShim);
  REQUIRE_FILE(Fixture("shim.p7"));
  REQUIRE_FILE(Fixture("unrelated.cer"));
  // The top of the chain each certificate-table entry carries: UEFI CA 2011 for the first, UEFI
  // CA 2023 for the second. sbverify, which checks the first, agrees on the first.
  const fs::path ca2011 = TopOfChain(CarriedCertificates(Fixture("shim.p7"), "shim"));
  ASSERT_FALSE(ca2011.empty());
  struct Case {
    std::string name;
    fs::path db;
    int exit_code;
    fs::path verified_by_file;  // the db entry that verifies it
    size_t offset;
  };
  const fs::path ca2023 = TopOfChain(CarriedCertificates(Fixture("shim.2.p7"), "shim2"));
  ASSERT_FALSE(ca2023.empty());
  EXPECT_NE(SubjectCn(ca2011).find("UEFI CA 2011"), std::string::npos) << SubjectCn(ca2011);
  EXPECT_NE(SubjectCn(ca2023).find("UEFI CA 2023"), std::string::npos) << SubjectCn(ca2023);
  EXPECT_EQ(std::system(("sbverify --cert " + Q(ca2011) + " " + Q(kShim) + " >/dev/null 2>&1").c_str()), 0);
  const size_t unrelated_list = 28 + 16 + CertificateDer(Fixture("unrelated.cer")).size();
  const Case cases[] = {
      {"its first signature's CA, as an efivarfs file", CertDb("db-2011", {ca2011}, true), 0, ca2011, 28},
      {"an unrelated certificate first, then the second signature's CA",
       CertDb("db-2023", {Fixture("unrelated.cer"), ca2023}), 0, ca2023, unrelated_list + 28},
      {"an unrelated certificate", CertDb("db-unrelated", {Fixture("unrelated.cer")}), 1, {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const json r = Check(Q(kShim) + " --db " + Q(c.db), c.exit_code);
    EXPECT_EQ(r["allowed"], c.exit_code == 0);
    if (c.exit_code == 0) {
      EXPECT_EQ(r["status"], "EFI_SUCCESS");
      ASSERT_TRUE(r["verified_by"].is_object()) << r.dump(2);
      EXPECT_NE(r["verified_by"]["subject"].get<std::string>().find("CN = " + SubjectCn(c.verified_by_file)),
                std::string::npos)
          << r["verified_by"].dump();
      EXPECT_EQ(Lower(r["verified_by"]["owner"].get<std::string>()), "{" + std::string(kOwnerGuid) + "}");
      // The offset is of the entry's EFI_SIGNATURE_DATA in the variable's data: past the
      // lists before it and its list's header.
      EXPECT_EQ(r["verified_by"]["offset"], c.offset);
      EXPECT_EQ(r["verified_by"]["size"], 16 + CertificateDer(c.verified_by_file).size());
      EXPECT_TRUE(Entries(r).empty()) << r.dump(2);
    } else {
      EXPECT_EQ(r["status"], "EFI_ACCESS_DENIED");
      EXPECT_TRUE(r["verified_by"].is_null());
      EXPECT_EQ(r["action"], 3) << "both signatures walked, none found in db";
      ASSERT_EQ(Entries(r).size(), 1u);
      EXPECT_NE(Entries(r)[0]["device_path"].get<std::string>().find("shimx64.efi.signed"),
                std::string::npos);
    }
  }

  // The 2011 CA revoked in dbx refuses shim at its first signature, although db allows the
  // second: a dbx certificate hit ends the walk.
  const json revoked = Check(Q(kShim) + " --db " + Q(CertDb("db-2023-only", {ca2023})) + " --dbx " +
                                 Q(CertDb("dbx-2011", {ca2011}, true)),
                             1);
  EXPECT_EQ(revoked["action"], 1) << revoked.dump(2);
  EXPECT_TRUE(revoked["verified_by"].is_null());
}

// Debian's GRUB carries only its signer: db holding that certificate allows it, through the
// first and only certificate-table entry.
TEST_F(SbcheckTool, DebianGrubIsAllowedByItsSignerOnly) {
  REQUIRE_FILE(kGrub);
  REQUIRE_FILE(Fixture("grub.p7"));
  const std::vector<fs::path> carried = CarriedCertificates(Fixture("grub.p7"), "grub");
  ASSERT_EQ(carried.size(), 1u);
  const json allowed =
      Check(Q(kGrub) + " --db " + Q(CertDb("db", {Fixture("unrelated.cer"), carried[0]}, true)), 0);
  ASSERT_TRUE(allowed["verified_by"].is_object()) << allowed.dump(2);
  EXPECT_EQ(allowed["verified_by"]["subject"], "CN = " + SubjectCn(carried[0]));
  EXPECT_NE(SubjectCn(carried[0]).find("Debian Secure Boot Signer"), std::string::npos);
  EXPECT_TRUE(Entries(allowed).empty());

  const json refused = Check(Q(kGrub) + " --db " + Q(CertDb("unrelated", {Fixture("unrelated.cer")})), 1);
  EXPECT_EQ(refused["action"], 3);
  EXPECT_TRUE(refused["verified_by"].is_null());
}

// The driver's Authenticode digests, as the signature service computed them over the ranges the
// driver chose, against peers that compute their own: pesign (SHA-256), osslsigncode (the
// signature's algorithm; it refuses tables of two entries, shim's and sbsign's appended one) and
// efitools' hash-to-efi-sig-list (which fails on Debian's signed shim and GRUB, writing a list of
// zeros). pesign's digest as the dbx refuses the image although db allows its signature, and the
// refusal records that very digest.
TEST_F(SbcheckTool, AuthenticodeDigestsAgreeWithPeersAndADbxDigestRefuses) {
  REQUIRE_FILE(Fixture("leaf.efi"));
  REQUIRE_FILE(Fixture("grub.p7"));
  struct Case {
    fs::path image;
    fs::path db_certificate;  // one that allows the image's signature; empty: unsigned
    bool osslsigncode;        // osslsigncode reads its certificate table
    bool efitools;            // hash-to-efi-sig-list hashes it
    std::string signature_algorithm;
  };
  std::vector<Case> cases = {
      {Fixture("leaf.efi"), Fixture("root.cer"), true, true, "sha256"},
      {Fixture("db-sha384.efi"), Fixture("db.cer"), true, true, "sha384"},
      {Fixture("db-sha512.efi"), Fixture("db.cer"), true, true, "sha512"},
      {Fixture("appended.efi"), Fixture("db.cer"), false, true, "sha256"},
      {Fixture("unsigned.efi"), {}, false, true, ""},
  };
  if (fs::is_regular_file(kShim) && fs::is_regular_file(Fixture("shim.p7")))
    cases.push_back(
        {kShim, TopOfChain(CarriedCertificates(Fixture("shim.p7"), "shim")), false, false, "sha256"});
  if (fs::is_regular_file(kGrub))
    cases.push_back({kGrub, CarriedCertificates(Fixture("grub.p7"), "grub").at(0), true, false, "sha256"});
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.image.string());
    const std::string name = "case" + std::to_string(i);
    const std::string pesign =
        Lower(Trim(Shell("pesign -h -i " + Q(c.image) + " | sed -n 's/^hash: *\\([0-9a-fA-F]*\\).*/\\1/p'")));
    ASSERT_EQ(pesign.size(), 64u);
    Bytes digest;
    for (size_t at = 0; at < pesign.size(); at += 2)
      digest.push_back(static_cast<uint8_t>(std::stoi(pesign.substr(at, 2), nullptr, 16)));
    const fs::path dbx = Database(name + "-dbx", SignatureList(EFI_CERT_SHA256_GUID, {digest}));
    const fs::path db = c.db_certificate.empty() ? CertDb(name + "-db", {Fixture("unrelated.cer")})
                                                 : CertDb(name + "-db", {c.db_certificate});

    const json r = Check(Q(c.image) + " --db " + Q(db) + " --dbx " + Q(dbx), 1);
    const std::string driver = r["authenticode"].value("sha256", "");
    EXPECT_EQ(driver, pesign);
    EXPECT_EQ(r["action"], 4) << r.dump(2);
    ASSERT_FALSE(Entries(r).empty());
    EXPECT_EQ(RecordedList(Entries(r).back()), std::make_pair(std::string("EFI_CERT_SHA256_GUID"), pesign));
    if (c.efitools) {
      const Bytes list = ReadBytes(HashDb(name + "-efitools", c.image));
      ASSERT_EQ(list.size(), 28u + 16 + 32);
      EXPECT_EQ(driver, Hex(Bytes(list.begin() + 44, list.end())));
    }
    if (c.osslsigncode) {
      const std::string calculated = Trim(Shell(
          "osslsigncode verify -in " + Q(c.image) +
          " 2>/dev/null | sed -n 's/^Calculated message digest *: *\\([0-9A-F]*\\).*/\\1/p' | head -1"));
      EXPECT_EQ(r["authenticode"].value(c.signature_algorithm, ""), Lower(calculated));
    }
  }
}

// The verdicts on the fixtures' signatures: chains, digest algorithms, a nested signature, two
// certificate-table entries, damaged signatures and tables, unsigned images by their digest.
TEST_F(SbcheckTool, FixtureSignaturesAgainstDbAndDbx) {
  REQUIRE_FILE(Fixture("leaf.efi"));
  const fs::path root = CertDb("root", {Fixture("root.cer")});
  const fs::path intermediate = CertDb("intermediate", {Fixture("intermediate.cer")}, true);
  const fs::path leaf = CertDb("leaf", {Fixture("leaf.cer")});
  const fs::path db = CertDb("db", {Fixture("db.cer")});
  const fs::path unrelated = CertDb("unrelated", {Fixture("unrelated.cer")});
  auto digest_list = [&](const std::string &name, const EFI_GUID &type) {
    const std::string hex = Trim(Slurp(Fixture(name)));
    Bytes digest;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      digest.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return Database(name + ".esl", SignatureList(type, {digest}));
  };
  struct Case {
    std::string image;
    fs::path db, dbx;
    int exit_code;
    json action;                 // null: nothing recorded
    std::string verified_by_cn;  // "" when no db certificate verified it
    // The certificate sbverify (SHA-256 only, no dbx) is given to reach the same verdict on the
    // signature: its own digest then agrees with the driver's.
    const char *sbverify = nullptr;
  };
  const Case cases[] = {
      {"leaf.efi", root, {}, 0, nullptr, "Test Root CA", "root"},
      {"leaf.efi", intermediate, {}, 0, nullptr, "Test Intermediate CA", "intermediate"},
      // db may name the signer itself (sbverify wants an issuer there).
      {"leaf.efi", leaf, {}, 0, nullptr, "Test Leaf Signer"},
      {"leaf.efi", unrelated, {}, 1, 3, "", "unrelated"},
      {"leaf.efi", root, CertDb("dbx-intermediate", {Fixture("intermediate.cer")}), 1, 1, ""},
      {"db-sha1.efi", db, {}, 0, nullptr, "Test db Signer"},
      {"db-sha384.efi", db, {}, 0, nullptr, "Test db Signer"},
      {"db-sha512.efi", db, {}, 0, nullptr, "Test db Signer"},
      // Only the primary signature counts: the nested leaf signature is not looked at.
      {"nested.efi", root, {}, 1, 3, "", "root"},
      {"nested.efi", db, {}, 0, nullptr, "Test db Signer", "db"},
      // The second certificate-table entry is walked when the first is not in db ...
      {"appended.efi", root, {}, 0, nullptr, "Test Root CA", "root"},
      // ... and a dbx certificate on the first refuses whatever the second would do.
      {"appended.efi", root, CertDb("dbx-db", {Fixture("db.cer")}), 1, 1, ""},
      {"corrupt-signature.efi", db, {}, 1, 3, "", "db"},
      {"truncated-table.efi", db, {}, 1, 0, ""},
      {"unsigned.efi", db, {}, 1, 0, ""},
      {"unsigned.efi", HashDb("unsigned-db", Fixture("unsigned.efi")), {}, 0, nullptr, ""},
      // A digest in db allows an image whose signature db does not know.
      {"leaf.efi", digest_list("leaf.sha384", EFI_CERT_SHA384_GUID), {}, 0, nullptr, ""},
      // The signature and the SHA-256 digest are allowed, the SHA-512 digest forbidden.
      {"db-sha256.efi", db, digest_list("db-sha256.sha512", EFI_CERT_SHA512_GUID), 1, 4, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.image + " db " + c.db.filename().string() +
                 (c.dbx.empty() ? "" : " dbx " + c.dbx.filename().string()));
    const json r = Check(
        Q(Fixture(c.image)) + " --db " + Q(c.db) + (c.dbx.empty() ? "" : " --dbx " + Q(c.dbx)), c.exit_code);
    EXPECT_EQ(r["action"], c.action) << r.dump(2);
    if (c.verified_by_cn.empty()) {
      EXPECT_TRUE(r["verified_by"].is_null()) << r["verified_by"].dump();
    } else {
      ASSERT_TRUE(r["verified_by"].is_object());
      EXPECT_EQ(r["verified_by"]["subject"], "CN = " + c.verified_by_cn);
      EXPECT_EQ(r["verified_by"]["type_name"], "EFI_CERT_X509_GUID");
    }
    if (c.sbverify != nullptr) {
      const int peer = std::system(("sbverify --cert " + Q(Fixture(std::string(c.sbverify) + ".crt")) + " " +
                                    Q(Fixture(c.image)) + " >/dev/null 2>&1")
                                       .c_str());
      EXPECT_EQ(WIFEXITED(peer) && WEXITSTATUS(peer) == 0, c.exit_code == 0)
          << "sbverify with " << c.sbverify;
    }
  }
}

// dbx certificate hashes with a revocation time: a signature timestamped (and verified by a dbt
// entry) before the revocation stands; one timestamped after it, one whose timestamp no dbt
// entry verifies and one without a timestamp are revoked, and a revocation time of zero revokes
// for all time.
TEST_F(SbcheckTool, RevokedCertificateHashesAgainstTheTimestamp) {
  REQUIRE_FILE(Fixture("timestamped.efi"));
  ASSERT_EQ(Trim(Slurp(Fixture("tsa-time.txt"))), "1600000000");  // 2020-09-13
  const fs::path db = CertDb("root", {Fixture("root.cer")});
  const fs::path dbt = CertDb("dbt", {Fixture("tsa.cer")});
  const fs::path wrong_dbt = CertDb("wrong-dbt", {Fixture("unrelated.cer")});
  auto revoked = [&](const std::string &name, const std::string &certificate, Bytes time) {
    Bytes entry = TbsSha256(Fixture(certificate));
    entry.insert(entry.end(), time.begin(), time.end());
    return Database(name, SignatureList(EFI_CERT_X509_SHA256_GUID, {entry}));
  };
  const fs::path leaf_2019 = revoked("leaf-2019", "leaf.cer", EfiTime(2019, 1, 1));
  const fs::path leaf_2021 = revoked("leaf-2021", "leaf.cer", EfiTime(2021, 1, 1));
  const fs::path leaf_never = revoked("leaf-zero", "leaf.cer", Bytes(16, 0));
  const fs::path intermediate_2019 = revoked("intermediate-2019", "intermediate.cer", EfiTime(2019, 1, 1));
  struct Case {
    std::string name, image;
    fs::path dbx, dbt;
    int exit_code;
  };
  const Case cases[] = {
      {"signed before the revocation", "timestamped.efi", leaf_2021, dbt, 0},
      {"signed after the revocation", "timestamped.efi", leaf_2019, dbt, 1},
      {"a chain certificate revoked before the signing", "timestamped.efi", intermediate_2019, dbt, 1},
      {"no dbt", "timestamped.efi", leaf_2021, {}, 1},
      {"a dbt that does not verify the timestamp", "timestamped.efi", leaf_2021, wrong_dbt, 1},
      {"revoked for all time", "timestamped.efi", leaf_never, dbt, 1},
      {"no timestamp", "leaf.efi", leaf_2021, dbt, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const json r = Check(Q(Fixture(c.image)) + " --db " + Q(db) + " --dbx " + Q(c.dbx) +
                             (c.dbt.empty() ? "" : " --dbt " + Q(c.dbt)),
                         c.exit_code);
    if (c.exit_code == 0) {
      EXPECT_EQ(r["verified_by"]["subject"], "CN = Test Root CA");
    } else {
      EXPECT_EQ(r["action"], 1) << r.dump(2);  // the dbx list holds no image digests
    }
  }
}

// In audit mode a forbidden image still runs, and every finding is in the table: the
// signature's certificates as failed, then each digest with the initialized bit.
TEST_F(SbcheckTool, AuditModeAllowsAndRecordsEveryFinding) {
  REQUIRE_FILE(Fixture("leaf.efi"));
  const json r =
      Check(Q(Fixture("leaf.efi")) + " --audit-mode 1 --db " + Q(CertDb("root", {Fixture("root.cer")})) +
                " --dbx " + Q(CertDb("dbx", {Fixture("leaf.cer")})),
            0);
  EXPECT_EQ(r["status"], "EFI_SUCCESS");
  std::vector<std::string> certificates, digests;
  for (const json &e : Entries(r)) {
    EXPECT_EQ(e["action"], 9) << e.dump();
    EXPECT_EQ(e["action_text"], "EFI_IMAGE_EXECUTION_INITIALIZED|EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED");
    EXPECT_EQ(e["name"], r["device_path"]);
    EXPECT_EQ(e["device_path"], r["device_path"]);
    const auto [type, data] = RecordedList(e);
    (type == "EFI_CERT_X509_GUID" ? certificates : digests).push_back(type + " " + data);
  }
  EXPECT_EQ(certificates, (std::vector<std::string>{"EFI_CERT_X509_GUID CN = Test Leaf Signer",
                                                    "EFI_CERT_X509_GUID CN = Test Intermediate CA",
                                                    "EFI_CERT_X509_GUID CN = Test Root CA"}));
  EXPECT_EQ(digests,
            (std::vector<std::string>{"EFI_CERT_SHA256_GUID " + Trim(Slurp(Fixture("leaf.sha256"))),
                                      "EFI_CERT_SHA384_GUID " + Trim(Slurp(Fixture("leaf.sha384"))),
                                      "EFI_CERT_SHA512_GUID " + Trim(Slurp(Fixture("leaf.sha512")))}));
}

// Where the image comes from and the SecureBoot variable decide before any signature does.
TEST_F(SbcheckTool, OriginsAndSecureBootOff) {
  REQUIRE_FILE(Fixture("unsigned.efi"));
  const fs::path db = CertDb("db", {Fixture("db.cer")});
  struct Case {
    std::string args;
    int exit_code;
    std::string path_part;  // in the device path the image was checked with
  };
  const Case cases[] = {
      {"--origin firmware", 0, "MemoryMapped("},
      {"--origin option-rom", 1, "/Pci(0x1C,0x0)/Pci(0x0,0x0)/Offset("},
      {"--origin removable", 1, "/USB(0x3,0x0)/HD(1,GPT,"},
      {"--origin fixed", 1, "/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,"},
      {"--origin unknown", 1, "PciRoot(0x7)/\\EFI\\BOOT\\unsigned.efi"},
      {"--secure-boot 0", 0, "/Sata("},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const json r = Check(Q(Fixture("unsigned.efi")) + " --db " + Q(db) + " " + c.args, c.exit_code);
    EXPECT_NE(r["device_path"].get<std::string>().find(c.path_part), std::string::npos) << r["device_path"];
    if (c.exit_code == 0) {
      EXPECT_TRUE(Entries(r).empty()) << "allowed before any check, nothing recorded";
      EXPECT_TRUE(r["digests_computed"].empty());
    } else {
      ASSERT_EQ(Entries(r).size(), 1u);
      EXPECT_EQ(Entries(r)[0]["device_path"], r["device_path"]);
      EXPECT_EQ(Entries(r)[0]["action"], 0);
    }
  }
}

// Input sbcheck refuses to judge (exit 2, with the reason) and images it refuses (exit 1).
TEST_F(SbcheckTool, BadInputAndNonImages) {
  REQUIRE_FILE(Fixture("db.cer"));
  const fs::path db = CertDb("db", {Fixture("db.cer")});
  const Bytes good = ReadBytes(db);
  Bytes short_list = good;
  short_list.resize(good.size() - 1);
  Bytes bad_attributes = good;
  bad_attributes.insert(bad_attributes.begin(), {0x00, 0x01, 0, 0});  // no access bits, unknown bit
  Bytes oversized = good;
  oversized[16] = 0xFF;  // SignatureListSize past the file
  const fs::path not_pe = work_ / "readme.txt";
  std::ofstream(not_pe) << "not a PE/COFF image, only some text that is long enough to read past 64 bytes\n";
  const fs::path empty = Database("empty.esl", {});
  struct Case {
    std::string name, args;
    int exit_code;
    std::string message;  // in standard error
  };
  const Case cases[] = {
      {"missing image", Q(work_ / "absent.efi") + " --db " + Q(db), 2, "cannot read"},
      {"missing db", Q(not_pe) + " --db " + Q(work_ / "absent.esl"), 2, "cannot read"},
      {"a directory as db", Q(not_pe) + " --db " + Q(work_), 2, "not a regular file"},
      {"a db cut short", Q(not_pe) + " --db " + Q(Database("short.esl", short_list)), 2,
       "neither signature lists"},
      {"a list larger than its file", Q(not_pe) + " --db " + Q(Database("over.esl", oversized)), 2,
       "SignatureListSize"},
      {"an efivarfs file with bad attributes", Q(not_pe) + " --db " + Q(Database("attr.esl", bad_attributes)),
       2, "neither signature lists"},
      {"an empty db", Q(not_pe) + " --db " + Q(empty), 2, "no signature list"},
      {"a bad dbx", Q(not_pe) + " --db " + Q(db) + " --dbx " + Q(not_pe), 2, "--dbx"},
      {"no db", Q(not_pe), 2, "--db is required"},
      {"an unknown origin", Q(not_pe) + " --db " + Q(db) + " --origin network", 2, "unknown kind"},
      {"a driver directory without the driver", Q(not_pe) + " --db " + Q(db) + " --binaries " + Q(work_), 2,
       "ImageSecurityDxe.efi"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun r = Run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err << r.out;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }

  // Not an image: refused with action 0 and no digest.
  const ToolRun text = Run(Q(not_pe) + " --db " + Q(db));
  EXPECT_EQ(text.exit_code, 1) << text.err;
  EXPECT_NE(text.out.find("verdict:      refused (EFI_ACCESS_DENIED)"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("action:       0 EFI_IMAGE_EXECUTION_AUTH_UNTESTED"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("signature:   none"), std::string::npos) << text.out;
  // The driver names the image by its device path's text: shown once.
  EXPECT_NE(
      text.out.find("      name and device path: PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,"),
      std::string::npos)
      << text.out;
  EXPECT_EQ(text.out.find("      device path: "), std::string::npos) << text.out;

  const ToolRun help = Run("--help");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("usage: sbcheck IMAGE --db FILE"), std::string::npos);
}

}  // namespace
