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
const fs::path kSystemdBoot = "/usr/lib/systemd/boot/efi/systemd-bootx64.efi";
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
  json CheckRun(const std::string &args, int exit_code) {
    const ToolRun r = Run("--json " + args);
    EXPECT_EQ(r.exit_code, exit_code) << args << "\n" << r.err << r.out;
    try {
      json run = json::parse(r.out);
      // The platform saw the driver use its services correctly.
      for (const json &image : run["images"]) EXPECT_EQ(image["notes"], json::array()) << args;
      return run;
    } catch (const json::exception &e) {
      ADD_FAILURE() << args << ": no JSON: " << e.what() << "\n" << r.out << r.err;
      return json::object();
    }
  }

  // The record of the one image a run checks.
  json Check(const std::string &args, int exit_code) {
    const json run = CheckRun(args, exit_code);
    if (!run.contains("images") || run["images"].size() != 1) {
      ADD_FAILURE() << args << ": not one image record\n" << run.dump(2);
      return json::object();
    }
    return run["images"][0];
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
  // Two revocations after the signing: the timestamp, looked up at the first, saves from both.
  Bytes two_revocations;
  for (const auto &[certificate, year] : {std::pair{"intermediate.cer", 2021}, std::pair{"leaf.cer", 2022}}) {
    Bytes entry = TbsSha256(Fixture(certificate));
    const Bytes time = EfiTime(static_cast<uint16_t>(year), 1, 1);
    entry.insert(entry.end(), time.begin(), time.end());
    const Bytes list = SignatureList(EFI_CERT_X509_SHA256_GUID, {entry});
    two_revocations.insert(two_revocations.end(), list.begin(), list.end());
  }
  const fs::path both_later = Database("both-later", two_revocations);
  struct Case {
    std::string name, image;
    fs::path dbx, dbt;
    int exit_code;
    std::string why;  // in the text of what decided a refusal
  };
  const Case cases[] = {
      {"signed before the revocation", "timestamped.efi", leaf_2021, dbt, 0, ""},
      {"signed before two revocations", "timestamped.efi", both_later, dbt, 0, ""},
      {"signed after the revocation", "timestamped.efi", leaf_2019, dbt, 1,
       "revoked 2019-01-01 00:00:00 UTC, after the signing time 2020-09-13 12:26:40 UTC its timestamp gives"},
      {"a chain certificate revoked before the signing", "timestamped.efi", intermediate_2019, dbt, 1,
       "CN = Test Intermediate CA"},
      {"no dbt", "timestamped.efi", leaf_2021, {}, 1, "there is no dbt to verify a timestamp"},
      {"a dbt that does not verify the timestamp", "timestamped.efi", leaf_2021, wrong_dbt, 1,
       "no dbt entry verifies a timestamp of the signature"},
      {"revoked for all time", "timestamped.efi", leaf_never, dbt, 1, "revoked for all time"},
      {"no timestamp", "leaf.efi", leaf_2021, dbt, 1, "no dbt entry verifies a timestamp of the signature"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const json r = Check(Q(Fixture(c.image)) + " --db " + Q(db) + " --dbx " + Q(c.dbx) +
                             (c.dbt.empty() ? "" : " --dbt " + Q(c.dbt)),
                         c.exit_code);
    if (c.exit_code == 0) {
      EXPECT_EQ(r["verified_by"]["subject"], "CN = Test Root CA");
      EXPECT_EQ(r["signatures"][0]["met"], "db") << r["signatures"];
      EXPECT_EQ(r["decided_by"]["saved_by_timestamp"]["signing_time"], "2020-09-13 12:26:40 UTC");
    } else {
      EXPECT_EQ(r["action"], 1) << r.dump(2);  // the dbx list holds no image digests
      EXPECT_EQ(r["decided_by"]["reason"], "dbx certificate");
      EXPECT_NE(r["decided_by"]["text"].get<std::string>().find(c.why), std::string::npos) << r["decided_by"];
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
      {"an empty db", Q(not_pe) + " --db " + Q(empty), 2, "the file is empty; give none"},
      {"a bad dbx", Q(not_pe) + " --db " + Q(db) + " --dbx " + Q(not_pe), 2, "--dbx"},
      {"no db", Q(not_pe), 2, "--db is required"},
      {"an unknown origin", Q(not_pe) + " --db " + Q(db) + " --origin network", 2, "unknown kind"},
      {"a driver directory without the driver", Q(not_pe) + " --db " + Q(db) + " --binaries " + Q(work_), 2,
       "ImageSecurityDxe.efi"},
      {"an ESP that is a file", "--esp " + Q(not_pe) + " --db " + Q(db), 2, "not a directory"},
      {"an ESP without a PE file", "--esp " + Q(work_) + " --db " + Q(db), 2, "no PE file under it"},
      {"a dbx update that is no database", Q(not_pe) + " --db " + Q(db) + " --dbx-update " + Q(not_pe), 2,
       "--dbx-update: " + not_pe.string() + ": this is text"},
      {"a SecureBoot value other than 0 or 1", Q(not_pe) + " --db " + Q(db) + " --secure-boot 2", 2,
       "takes 0 or 1"},
      {"an empty path", "'' --db " + Q(db), 2, "needs a file"},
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
  EXPECT_NE(help.out.find("Usage: sbcheck [OPTIONS] [IMAGE...]"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--dbx-update FILE"), std::string::npos) << help.out;
}

// The pesign Authenticode SHA-256 of an image, as bytes.
Bytes PesignDigest(const fs::path &image) {
  const std::string command =
      "pesign -h -i '" + image.string() + "' 2>/dev/null | sed -n 's/^hash: *\\([0-9a-fA-F]*\\).*/\\1/p'";
  std::string hex;
  if (FILE *p = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, p) != nullptr) hex += buffer;
    pclose(p);
  }
  hex = Trim(hex);
  Bytes digest;
  for (size_t at = 0; at + 1 < hex.size(); at += 2)
    digest.push_back(static_cast<uint8_t>(std::stoi(hex.substr(at, 2), nullptr, 16)));
  EXPECT_EQ(digest.size(), 32u) << image;
  return digest;
}

// A whole ESP in one run: every PE file under the directory in path order (other files left
// out), each asked of the one platform; each verdict, action, entry and reason is the one a run
// of its own gives, so nothing of one image's check leaks into the next. The report is the
// same, byte for byte, run after run.
TEST_F(SbcheckTool, AnEspInOneRunGivesEachImageItsOwnVerdict) {
  REQUIRE_FILE(kShim);
  REQUIRE_FILE(kGrub);
  REQUIRE_FILE(kSystemdBoot);
  REQUIRE_FILE(Fixture("leaf.efi"));
  const fs::path esp = work_ / "esp";
  // The fixtures are signed copies of one application: they share its Authenticode digest.
  const std::pair<const char *, fs::path> files[] = {
      {"EFI/BOOT/BOOTX64.EFI", kShim},                     // allowed by a db certificate
      {"EFI/Linux/systemd-bootx64.efi", kSystemdBoot},     // then by a db digest: no entry of the last
      {"EFI/debian/grubx64.efi", kGrub},                   // a db certificate again
      {"EFI/debian/leaf.efi", Fixture("leaf.efi")},        // revoked by its digest in dbx
      {"EFI/debian/mmx64.efi", Fixture("db-sha256.efi")},  // the same digest
      {"EFI/debian/zz.efi", Fixture("leaf.efi")},          // the same refusal again, at another path
  };
  for (const auto &[name, source] : files) {
    fs::create_directories((esp / name).parent_path());
    fs::copy_file(source, esp / name);
  }
  std::ofstream(esp / "EFI/debian/grub.cfg") << "set timeout=1\n";
  std::ofstream(esp / "EFI/debian/MZ.txt") << "MZ but no PE header, a text file beginning with the letters\n";
  const fs::path ca2011 = TopOfChain(CarriedCertificates(Fixture("shim.p7"), "shim"));
  const fs::path db = CertDb("db", {ca2011, CarriedCertificates(Fixture("grub.p7"), "grub").at(0)});
  // pesign's digest: hash-to-efi-sig-list hashes systemd-boot wrongly.
  const fs::path db_digest =
      Database("db-digest", SignatureList(EFI_CERT_SHA256_GUID, {PesignDigest(kSystemdBoot)}));
  const fs::path dbx =
      Database("dbx", SignatureList(EFI_CERT_SHA256_GUID, {PesignDigest(Fixture("leaf.efi"))}));
  const std::string databases = " --db " + Q(db) + " --db " + Q(db_digest) + " --dbx " + Q(dbx);

  const json run = CheckRun("--esp " + Q(esp) + databases, 1);
  ASSERT_EQ(run["images"].size(), std::size(files)) << run.dump(2);
  EXPECT_EQ(run["summary"], (json{{"images", 6}, {"allowed", 3}, {"refused", 3}}))
      << Run("--esp " + Q(esp) + databases).out;
  for (size_t i = 0; i < std::size(files); ++i) {
    const json &r = run["images"][i];
    SCOPED_TRACE(files[i].first);
    EXPECT_EQ(r["image"]["path"], (esp / files[i].first).string());
    std::string on_disk = files[i].first;
    for (char &c : on_disk)
      if (c == '/') c = '\\';
    EXPECT_NE(r["device_path"].get<std::string>().find("/\\" + on_disk), std::string::npos)
        << r["device_path"];
    fs::path alone = work_ / "alone" / files[i].first;
    fs::create_directories(alone.parent_path());
    fs::copy_file(files[i].second, alone, fs::copy_options::overwrite_existing);
    const json own = Check("--esp " + Q(work_ / "alone") + databases, r["allowed"].get<bool>() ? 0 : 1);
    fs::remove_all(work_ / "alone");
    for (const char *key : {"allowed", "status", "action", "verified_by", "decided_by", "signatures",
                            "db_digests", "digests_computed"})
      EXPECT_EQ(r[key], own[key]) << key;
    EXPECT_EQ(Entries(r), Entries(own));
  }
  EXPECT_EQ(run["images"][1]["decided_by"]["reason"], "db digest");
  EXPECT_EQ(run["images"][3]["decided_by"]["reason"], "dbx digest");

  const ToolRun text = Run("--esp " + Q(esp) + databases);
  EXPECT_EQ(text.exit_code, 1) << text.err;
  EXPECT_NE(text.out.find("\nallowed            " + (esp / "EFI/BOOT/BOOTX64.EFI").string() +
                          ": verified by db list 0 entry 0 (EFI_CERT_X509_GUID): "),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("\nrefused            " + (esp / "EFI/debian/leaf.efi").string() +
                          ": its digest is dbx list 0 entry 0 (EFI_CERT_SHA256_GUID): SHA-256 " +
                          Hex(PesignDigest(Fixture("leaf.efi"))) + "\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("summary:      6 images, 3 allowed, 3 refused\n"), std::string::npos) << text.out;
  EXPECT_EQ(Run("--esp " + Q(esp) + databases).out, text.out);
  EXPECT_EQ(Run("--json --esp " + Q(esp) + databases).out, run.dump(2) + "\n");

  // Images named on the command line come first, in the order given.
  const json named = CheckRun(Q(Fixture("leaf.efi")) + " " + Q(kGrub) + databases, 1);
  ASSERT_EQ(named["images"].size(), 2u);
  EXPECT_EQ(named["images"][1]["image"]["path"], kGrub.string());
}

// Every form a database comes in: efivarfs files and bare lists (efitools), DER and PEM
// certificates (openssl, with the text openssl writes around a block), authenticated variables
// (sign-efi-sig-list), several files adding up, and none. Files in no such form are refused with
// what they are.
TEST_F(SbcheckTool, DatabasesInEveryFormUsersHold) {
  REQUIRE_FILE(kGrub);
  REQUIRE_FILE(Fixture("grub.p7"));
  const fs::path signer = CarriedCertificates(Fixture("grub.p7"), "grub").at(0);
  const fs::path der = work_ / "signer.der", pem_text = work_ / "signer.txt";
  Shell("openssl x509 -in " + Q(signer) + " -outform DER -out " + Q(der));
  Shell("openssl x509 -in " + Q(signer) + " -text -out " + Q(pem_text));
  const fs::path esl = CertDb("signer.esl", {signer});
  const fs::path auth = work_ / "signer.auth";
  Shell("sign-efi-sig-list -t '2024-05-06 07:08:09' -k " + Q(Fixture("root.key")) + " -c " +
        Q(Fixture("root.crt")) + " db " + Q(esl) + " " + Q(auth));
  const fs::path unrelated = Fixture("unrelated.cer");
  struct Case {
    std::string name, args;
    int exit_code;
    std::string format;  // of db
  };
  const Case cases[] = {
      {"DER", "--db " + Q(der), 0, "DER certificate"},
      {"PEM with openssl's text", "--db " + Q(pem_text), 0, "PEM certificate"},
      {"signature lists", "--db " + Q(esl), 0, "signature lists"},
      {"efivarfs", "--db " + Q(CertDb("signer.var", {signer}, true)), 0, "efivarfs"},
      {"authenticated variable", "--db " + Q(auth), 0, "authenticated variable"},
      {"an unrelated certificate, then the signer", "--db " + Q(unrelated) + " --db " + Q(pem_text), 0,
       "DER certificate + PEM certificate"},
      {"an unrelated certificate", "--db " + Q(unrelated), 1, "DER certificate"},
      {"none", "--db none", 1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const json run = CheckRun(Q(kGrub) + " " + c.args, c.exit_code);
    ASSERT_TRUE(run.contains("databases"));
    const json &db = run["databases"]["db"];
    if (c.format.empty()) {
      EXPECT_TRUE(db.is_null()) << db;
      continue;
    }
    EXPECT_EQ(db["format"], c.format);
    if (c.exit_code == 0) EXPECT_EQ(run["images"][0]["verified_by"]["subject"], "CN = " + SubjectCn(signer));
  }
  // The authenticated variable's header is skipped and said to be unchecked.
  const json run = CheckRun(Q(kGrub) + " --db " + Q(auth), 0);
  const json &source = run["databases"]["db"]["sources"][0];
  EXPECT_EQ(source["signed_at"], "2024-05-06 07:08:09");
  EXPECT_EQ(source["signature_checked"], false);
  EXPECT_NE(Run(Q(kGrub) + " --db " + Q(auth)).out.find("its signature is not checked"), std::string::npos);
  // The entry offset is of the variable's data, past the header.
  EXPECT_EQ(run["images"][0]["verified_by"]["offset"], 28);

  // With Secure Boot off no db is needed; with it on, none refuses unsigned images.
  EXPECT_EQ(Check(Q(Fixture("unsigned.efi")) + " --secure-boot 0", 0)["decided_by"]["reason"],
            "secure boot off");

  const fs::path key = Fixture("root.key");
  const fs::path cert_and_trailer = work_ / "trailer.der";
  {
    Bytes bytes = ReadBytes(der);
    bytes.insert(bytes.end(), {1, 2, 3});
    WriteBytes(cert_and_trailer, bytes);
  }
  struct Refusal {
    std::string name;
    fs::path file;
    std::string message;
  };
  const Refusal refusals[] = {
      {"a PEM bundle", Fixture("chain.crt"), "this is a PEM certificate bundle with 2 certificates"},
      {"a private key", key, "this is a PEM file holding a PRIVATE KEY, not a certificate"},
      {"an image", kGrub, "this is a PE/COFF image"},
      {"a PKCS#7 signature", Fixture("grub.p7"), "this is a DER PKCS#7 structure"},
      {"a certificate with bytes after it", cert_and_trailer,
       "this is a DER certificate followed by 3 more bytes"},
  };
  for (const Refusal &r : refusals) {
    SCOPED_TRACE(r.name);
    const ToolRun run = Run(Q(kGrub) + " --db " + Q(r.file));
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("--db: " + r.file.string() + ": " + r.message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("attributes"), std::string::npos) << run.err;
  }
  const ToolRun mixed = Run(Q(kGrub) + " --db none --db " + Q(der));
  EXPECT_EQ(mixed.exit_code, 2);
  EXPECT_NE(mixed.err.find("none given beside files"), std::string::npos) << mixed.err;
}

// A revocation update, as sign-efi-sig-list writes one for an append, applied to the dbx given:
// the entries dbx holds are not appended again, the rest follow its lists, and the images whose
// verdict it changes are named; the exit status is the machine's after the update.
TEST_F(SbcheckTool, ADbxUpdateNamesTheImagesItStops) {
  REQUIRE_FILE(kShim);
  REQUIRE_FILE(kGrub);
  const fs::path esp = work_ / "esp";
  fs::create_directories(esp / "EFI/debian");
  fs::copy_file(kShim, esp / "EFI/debian/shimx64.efi");
  fs::copy_file(kGrub, esp / "EFI/debian/grubx64.efi");
  fs::copy_file(Fixture("unsigned.efi"), esp / "EFI/debian/unsigned.efi");
  const fs::path ca2011 = TopOfChain(CarriedCertificates(Fixture("shim.p7"), "shim"));
  const fs::path db = CertDb("db", {ca2011, CarriedCertificates(Fixture("grub.p7"), "grub").at(0)});
  const Bytes held = Bytes(32, 0x5A);
  const Bytes dbx_chain = SignatureList(EFI_CERT_SHA256_GUID, {held});
  const fs::path dbx = Database("dbx", dbx_chain);
  // The update: the digest dbx holds already, then GRUB's digest.
  Bytes update = SignatureList(EFI_CERT_SHA256_GUID, {held});
  const Bytes grub_list = SignatureList(EFI_CERT_SHA256_GUID, {PesignDigest(kGrub)});
  update.insert(update.end(), grub_list.begin(), grub_list.end());
  const fs::path update_esl = Database("update.esl", update);
  const fs::path update_auth = work_ / "update.auth";
  Shell("sign-efi-sig-list -a -t '2025-02-03 04:05:06' -k " + Q(Fixture("root.key")) + " -c " +
        Q(Fixture("root.crt")) + " dbx " + Q(update_esl) + " " + Q(update_auth));
  const std::string args = "--esp " + Q(esp) + " --db " + Q(db) + " --dbx " + Q(dbx) + " --dbx-update ";

  for (const fs::path &file : {update_auth, update_esl}) {
    SCOPED_TRACE(file.filename().string());
    const json run = CheckRun(args + Q(file), 1);
    const json &u = run["dbx_update"];
    EXPECT_EQ(u["added"], 1);
    EXPECT_EQ(u["already_present"], 1);
    EXPECT_EQ(u["changed"], json::array({(esp / "EFI/debian/grubx64.efi").string()}));
    EXPECT_EQ(u.contains("signed_at"), file == update_auth);
    const json &grub = run["images"][0];
    EXPECT_EQ(grub["allowed"], true);
    EXPECT_EQ(grub["after_update"]["allowed"], false);
    // The new digest is the list after dbx's own: the repeated one added no list.
    EXPECT_EQ(grub["after_update"]["decided_by"]["entry"]["list"], 1) << grub.dump(2);
    EXPECT_EQ(grub["after_update"]["decided_by"]["entry"]["entry"], 0);
    EXPECT_EQ(run["images"][1]["after_update"]["allowed"], true);   // shim
    EXPECT_EQ(run["images"][2]["after_update"]["allowed"], false);  // unsigned, refused before too
    EXPECT_EQ(run["summary"]["changed_by_update"], 1);
  }
  const ToolRun text = Run(args + Q(update_auth));
  EXPECT_NE(text.out.find("allowed -> refused " + (esp / "EFI/debian/grubx64.efi").string()),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("its signature is not checked"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("1 image change verdict"), std::string::npos) << text.out;

  // An update that stops nothing: exit 0.
  const json harmless =
      CheckRun("--esp " + Q(esp / "EFI") + " --db " + Q(db) + " --db " +
                   Q(HashDb("unsigned-db", Fixture("unsigned.efi"))) + " --dbx-update " + Q(dbx),
               0);
  EXPECT_EQ(harmless["dbx_update"]["changed"], json::array());
}

// What decided each verdict: the dbx entry (a certificate, a certificate hash with its subject
// found in the signature, a digest), the db entry, the dbt timestamp that saved a revoked
// signer, the db digests an unsigned image's is not among, and what each of two signatures met.
TEST_F(SbcheckTool, EachVerdictNamesWhatDecidedIt) {
  REQUIRE_FILE(Fixture("timestamped.efi"));
  const fs::path root = CertDb("root", {Fixture("root.cer")});
  const fs::path dbt = CertDb("dbt", {Fixture("tsa.cer")});
  auto revoked = [&](const std::string &name, Bytes time) {
    Bytes entry = TbsSha256(Fixture("leaf.cer"));
    entry.insert(entry.end(), time.begin(), time.end());
    Bytes chain = SignatureList(EFI_CERT_SHA256_GUID, {Bytes(32, 0x11)});
    const Bytes list = SignatureList(EFI_CERT_X509_SHA256_GUID, {entry});
    chain.insert(chain.end(), list.begin(), list.end());
    return Database(name, chain);
  };
  Bytes digests = SignatureList(EFI_CERT_SHA256_GUID, {Bytes(32, 0x22), PesignDigest(Fixture("leaf.efi"))});

  const json by_certificate =
      Check(Q(Fixture("leaf.efi")) + " --db " + Q(root) + " --dbx " +
                Q(CertDb("dbx-intermediate", {Fixture("unrelated.cer"), Fixture("intermediate.cer")})),
            1);
  EXPECT_EQ(by_certificate["decided_by"]["reason"], "dbx certificate");
  EXPECT_EQ(by_certificate["decided_by"]["entry"]["list"], 1);
  EXPECT_EQ(by_certificate["decided_by"]["entry"]["subject"], "CN = Test Intermediate CA");

  const json by_digest =
      Check(Q(Fixture("leaf.efi")) + " --db " + Q(root) + " --dbx " + Q(Database("dbx-digests", digests)), 1);
  EXPECT_EQ(by_digest["decided_by"]["reason"], "dbx digest");
  EXPECT_EQ(by_digest["decided_by"]["entry"]["list"], 0);
  EXPECT_EQ(by_digest["decided_by"]["entry"]["entry"], 1);
  EXPECT_EQ(by_digest["decided_by"]["entry"]["digest"], Hex(PesignDigest(Fixture("leaf.efi"))));

  const json by_hash = Check(Q(Fixture("timestamped.efi")) + " --db " + Q(root) + " --dbt " + Q(dbt) +
                                 " --dbx " + Q(revoked("dbx-2019", EfiTime(2019, 1, 1))),
                             1);
  EXPECT_EQ(by_hash["decided_by"]["reason"], "dbx certificate");
  const json &hash_entry = by_hash["decided_by"]["entry"];
  EXPECT_EQ(hash_entry["list"], 1);
  EXPECT_EQ(hash_entry["subject"], "CN = Test Leaf Signer");
  EXPECT_EQ(hash_entry["certificate_hash"], Hex(TbsSha256(Fixture("leaf.cer"))));
  EXPECT_EQ(hash_entry["revoked_at"], "2019-01-01 00:00:00 UTC");

  const json saved = Check(Q(Fixture("timestamped.efi")) + " --db " + Q(root) + " --dbt " + Q(dbt) +
                               " --dbx " + Q(revoked("dbx-2021", EfiTime(2021, 1, 1))),
                           0);
  EXPECT_EQ(saved["decided_by"]["reason"], "db certificate");
  const json &stamp = saved["decided_by"]["saved_by_timestamp"];
  ASSERT_TRUE(stamp.is_object()) << saved.dump(2);
  EXPECT_EQ(stamp["signing_time"], "2020-09-13 12:26:40 UTC");  // tsa-time.txt
  EXPECT_EQ(stamp["revoked_at"], "2021-01-01 00:00:00 UTC");
  EXPECT_EQ(stamp["authority"], "CN = Test TSA");
  EXPECT_EQ(stamp["revocation"]["subject"], "CN = Test Leaf Signer");

  const json unsigned_image = Check(
      Q(Fixture("unsigned.efi")) + " --db " +
          Q(Database("db-digests", SignatureList(EFI_CERT_SHA256_GUID, {Bytes(32, 0x22), Bytes(32, 0x33)}))),
      1);
  EXPECT_EQ(unsigned_image["decided_by"]["reason"], "unsigned");
  ASSERT_EQ(unsigned_image["db_digests"].size(), 1u) << unsigned_image.dump(2);
  const json &beside = unsigned_image["db_digests"][0];
  EXPECT_EQ(beside["algorithm"], "sha256");
  EXPECT_EQ(beside["image"], Hex(PesignDigest(Fixture("unsigned.efi"))));
  EXPECT_EQ(beside["db"].size(), 2u);
  EXPECT_EQ(beside["text"], "db holds 2 SHA-256 digests, none is the image's");

  if (!fs::is_regular_file(kShim) || !fs::is_regular_file(Fixture("shim.2.p7"))) return;
  const fs::path ca2011 = TopOfChain(CarriedCertificates(Fixture("shim.p7"), "shim"));
  const fs::path ca2023 = TopOfChain(CarriedCertificates(Fixture("shim.2.p7"), "shim2"));
  struct DualCase {
    std::string name, args;
    int exit_code;
    std::string first, second;  // what each signature met
  };
  const DualCase cases[] = {
      {"the second signature's CA in db", "--db " + Q(CertDb("db-2023", {ca2023})), 0, "nothing", "db"},
      {"the first signature's CA in db", "--db " + Q(CertDb("db-2011", {ca2011})), 0, "db", "not needed"},
      {"the first signature's CA revoked",
       "--db " + Q(CertDb("db-2023b", {ca2023})) + " --dbx " + Q(CertDb("dbx-2011", {ca2011})), 1, "dbx",
       "not looked at"},
      {"neither", "--db " + Q(CertDb("db-unrelated", {Fixture("unrelated.cer")})), 1, "nothing", "nothing"},
  };
  for (const DualCase &c : cases) {
    SCOPED_TRACE(c.name);
    const json r = Check(Q(kShim) + " " + c.args, c.exit_code);
    ASSERT_EQ(r["signatures"].size(), 2u) << r.dump(2);
    EXPECT_EQ(r["signatures"][0]["met"], c.first);
    EXPECT_EQ(r["signatures"][1]["met"], c.second);
    for (const json &s : r["signatures"])
      if (s["met"] == "db")
        EXPECT_NE(s["entry"]["subject"].get<std::string>().find(
                      SubjectCn(s == r["signatures"][0] ? ca2011 : ca2023)),
                  std::string::npos);
  }
}

// Both of shim's signatures are SHA-256: the driver hashes the image once for the two.
TEST_F(SbcheckTool, TwoSignaturesOfOneAlgorithmHashTheImageOnce) {
  REQUIRE_FILE(kShim);
  const json r = Check(Q(kShim) + " --db " + Q(CertDb("unrelated", {Fixture("unrelated.cer")})), 1);
  ASSERT_EQ(r["signatures"].size(), 2u);
  size_t sha256 = 0;
  for (const json &d : r["digests_computed"]) sha256 += d["algorithm"] == "sha256";
  EXPECT_EQ(sha256, 1u) << r["digests_computed"].dump(2);
}

}  // namespace
