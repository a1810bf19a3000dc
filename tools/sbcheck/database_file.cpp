/*
 * Recognises which of several forms a database file has by trying a parser for each in a fixed
 * order, and reduces whichever fits to plain signature list records. Text with a PEM marker is
 * settled first and goes no further; then come bare lists, a DER certificate, an authenticated
 * variable and an efivarfs file. A certificate in either encoding is wrapped in a one-entry list.
 * When nothing fits, the bytes are examined again, this time to build a message that says what
 * they resemble.
 */
#include "tools/sbcheck/database_file.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "image_security/signature_list.h"
#include "platform_sim/boot/guid_util.h"
#include "platform_sim/variables/efivarfs.h"
#include "platform_sim/variables/text.h"
#include "tools/sbcheck/signature_db.h"

namespace sbcheck {

namespace {

constexpr size_t kEfiTimeSize = 16;
// 4 + 2 + 2 bytes of fields and a 16-byte GUID; the signature itself starts after these 24 bytes.
constexpr size_t kWinCertificateGuidHeader = 24;  // dwLength, wRevision, wCertificateType, CertType
constexpr uint16_t kWinCertificateRevision = 0x0200;
constexpr uint16_t kWinCertTypeEfiGuid = 0x0EF1;

constexpr const char *kForms =
    "a database file is an efivarfs variable file, EFI_SIGNATURE_LIST records (as "
    "cert-to-efi-sig-list and hash-to-efi-sig-list write them), one DER or PEM certificate, an "
    "authenticated variable (as sign-efi-sig-list writes it), or none";

// memcpy because the fields sit at arbitrary offsets in the file, where a direct load could be
// misaligned. The value comes out in host byte order, which matches UEFI's little-endian fields on
// a little-endian host.
uint16_t Read16(const uint8_t *p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint32_t Read32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// efivarfs names its files as variable name, hyphen, GUID, and the efivarfs parser is given a name
// in that form, whatever the user's file was called.
std::string VariableFileName(const std::string &name) {
  return name + "-" + sim::FormatGuidLower(EFI_IMAGE_SECURITY_DATABASE_GUID);
}

// Reads the first seven bytes of an EFI_TIME: a 16-bit year, then month, day, hour, minute and
// second. Bytes E8 07 03 06 give 0x07E8 = 2024, so "2024-03-06". Even out-of-range values (a
// five-digit year, three digits elsewhere) need 26 bytes with the terminator, so 32 suffice.
std::string TimeText(const uint8_t *time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", Read16(time), time[2], time[3], time[4],
                time[5], time[6]);
  return text;
}

// The DER of a certificate that fills `bytes` exactly; nullopt otherwise.
std::optional<std::vector<uint8_t>> WholeDerCertificate(std::span<const uint8_t> bytes) {
  const unsigned char *p = bytes.data();
  X509 *certificate = d2i_X509(nullptr, &p, static_cast<long>(bytes.size()));
  if (certificate == nullptr) return std::nullopt;
  X509_free(certificate);
  // d2i_X509 moves p past what it consumed and accepts trailing data, so the end position has to
  // be compared to know that the certificate is the whole file.
  if (p != bytes.data() + bytes.size()) return std::nullopt;
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The labels of a PEM file's blocks, in order ("CERTIFICATE", "PRIVATE KEY", ...).
std::vector<std::string> PemLabels(const std::string &text) {
  std::vector<std::string> labels;
  const std::string begin = "-----BEGIN ";
  // Restarting one byte after the last match finds the next marker. A marker with no closing
  // dashes ends the scan, and its label is not recorded.
  for (size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at + 1)) {
    const size_t start = at + begin.size();
    const size_t end = text.find("-----", start);
    if (end == std::string::npos) break;
    labels.push_back(text.substr(start, end - start));
  }
  return labels;
}

// Bytes from 0x80 up pass, so UTF-8 text counts as text, while a single NUL or other control byte
// makes the file binary.
bool LooksLikeText(std::span<const uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t c = bytes[i];
    if (c < 0x20 && c != '\n' && c != '\r' && c != '\t') return false;
    if (c == 0x7F) return false;
  }
  return true;
}

std::optional<DatabaseFile> FromPem(std::span<const uint8_t> bytes, std::string &why) {
  const std::string text(bytes.begin(), bytes.end());
  const std::vector<std::string> labels = PemLabels(text);
  size_t certificates = 0;
  // Each exact match adds one. Other blocks are not counted, so a private key beside a single
  // certificate does not stop the file from being accepted.
  for (const auto &label : labels) certificates += label == "CERTIFICATE";
  if (certificates > 1) {
    why = "this is a PEM certificate bundle with " + std::to_string(certificates) +
          " certificates; give each certificate its own option (openssl x509 writes one, and "
          "several options of a database add up), or make one signature list of them with "
          "cert-to-efi-sig-list";
    return std::nullopt;
  }
  if (certificates == 0) {
    why = "this is a PEM file holding " + (labels.empty() ? std::string("no block") : "a " + labels.front()) +
          ", not a certificate; " + kForms;
    return std::nullopt;
  }
  // The BIO reads from the caller's bytes without copying them. PEM_read_bio_X509 skips blocks of
  // other kinds, and the certificate it returns is independent of the BIO, which can be freed
  // before the result is tested.
  BIO *in = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
  X509 *certificate = in == nullptr ? nullptr : PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  if (certificate == nullptr) {
    why = "this is a PEM certificate that does not decode as X.509";
    return std::nullopt;
  }
  // Starting from null makes i2d_X509 allocate the buffer, which must go back through
  // OPENSSL_free. CertificateList copies the bytes, so the release can follow it directly.
  unsigned char *der = nullptr;
  const int size = i2d_X509(certificate, &der);
  X509_free(certificate);
  if (size <= 0) {
    why = "this is a PEM certificate that does not encode as DER";
    return std::nullopt;
  }
  DatabaseFile file;
  file.format = "PEM certificate";
  file.chain = CertificateList(std::span<const uint8_t>(der, static_cast<size_t>(size)));
  OPENSSL_free(der);
  return file;
}

// What bytes in none of the forms look like, for the refusal.
std::string Describe(const std::string &name, std::span<const uint8_t> bytes) {
  // The tests run from the most specific resemblance to the least, and the first match decides the
  // message. The two strings collect reasons for the final fallback.
  std::string raw_why, efivarfs_why;
  if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z')
    return "this is a PE/COFF image, not a database; to allow it, give hash-to-efi-sig-list's list of its "
           "digest, or the certificate it is signed with";
  {
    const unsigned char *p = bytes.data();
    if (PKCS7 *p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(bytes.size()))) {
      PKCS7_free(p7);
      return "this is a DER PKCS#7 structure, not a database; openssl pkcs7 -inform DER -print_certs shows "
             "the certificates it carries, one of which may be given as a certificate";
    }
    p = bytes.data();
    // A certificate filling the whole file was accepted before this point, so here something is
    // left over: a 900-byte certificate in a 1000-byte file reports 100 more bytes.
    if (X509 *certificate = d2i_X509(nullptr, &p, static_cast<long>(bytes.size()))) {
      X509_free(certificate);
      return "this is a DER certificate followed by " + std::to_string(bytes.data() + bytes.size() - p) +
             " more bytes; give the certificate alone (openssl x509 -inform DER -outform DER)";
    }
  }
  if (AuthenticationHeaderSize(bytes) != 0) {
    std::string why;
    // Called for its reason only; had these lists parsed, the file would already have been
    // accepted.
    ParseSignatureLists(bytes.subspan(AuthenticationHeaderSize(bytes)), why);
    return "this is an authenticated variable whose data is not signature lists (" + why + ")";
  }
  if (LooksLikeText(bytes)) {
    std::string start(bytes.begin(),
                      bytes.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(bytes.size(), 24)));
    // Line breaks and tabs in the quoted start, at most 24 bytes, become spaces so the message
    // stays on one line.
    for (char &c : start)
      if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return "this is text (it begins \"" + start + "\"), not a database; " + kForms;
  }
  // Parses again because the caller discarded the reasons from its own attempts.
  ParseSignatureLists(bytes, raw_why);
  const sim::EfivarfsFile file = sim::ParseEfivarfsFile(VariableFileName(name), bytes);
  if (!file.variable) {
    efivarfs_why = file.error;
  } else {
    ParseSignatureLists(file.variable->data, efivarfs_why);
  }
  return "neither signature lists (" + raw_why + ") nor an efivarfs variable file of them (" + efivarfs_why +
         "); " + kForms;
}

}  // namespace

size_t AuthenticationHeaderSize(std::span<const uint8_t> bytes) {
  if (bytes.size() < kEfiTimeSize + kWinCertificateGuidHeader) return 0;
  const uint8_t *certificate = bytes.data() + kEfiTimeSize;
  const uint32_t length = Read32(certificate);
  // The length field covers its own 24-byte header plus the signature. Subtracting from the file
  // size, already known to be at least 40, cannot wrap, whereas adding to an untested length
  // could.
  if (length < kWinCertificateGuidHeader || length > bytes.size() - kEfiTimeSize) return 0;
  if (Read16(certificate + 4) != kWinCertificateRevision || Read16(certificate + 6) != kWinCertTypeEfiGuid)
    return 0;
  if (std::memcmp(certificate + 8, &EFI_CERT_TYPE_PKCS7_GUID, sizeof(EFI_GUID)) != 0) return 0;
  // With a length of 1224 the result is 1240, the offset at which the signature lists begin.
  return kEfiTimeSize + length;
}

// A 1000-byte certificate gives a signature size of 1016 (owner GUID included) and a list size of
// 1044 (28 more for the list header). The zero fill supplies both the owner and the header size
// field at offset 20, which is why only offsets 0, 16 and 24 are written.
std::vector<uint8_t> CertificateList(std::span<const uint8_t> der) {
  const uint32_t signature_size = static_cast<uint32_t>(sizeof(EFI_GUID) + der.size());
  const uint32_t list_size = static_cast<uint32_t>(sizeof(EFI_SIGNATURE_LIST)) + signature_size;
  std::vector<uint8_t> list(sizeof(EFI_SIGNATURE_LIST) + sizeof(EFI_GUID), 0);
  std::memcpy(list.data(), &EFI_CERT_X509_GUID, sizeof(EFI_GUID));
  std::memcpy(list.data() + 16, &list_size, 4);
  std::memcpy(list.data() + 24, &signature_size, 4);
  list.insert(list.end(), der.begin(), der.end());
  return list;
}

std::optional<DatabaseFile> DecodeDatabaseFile(const std::string &name, std::span<const uint8_t> bytes,
                                               std::string &why) {
  if (bytes.empty()) {
    why = "the file is empty; give none for an empty database";
    return std::nullopt;
  }
  // PEM as OpenSSL reads it: text around the blocks (openssl x509 -text, -print_certs) is allowed.
  static constexpr char kPemBegin[] = "-----BEGIN ";
  // The - 1 leaves the terminating NUL out of the search. Once a marker is found FromPem's answer
  // is final, so a bad PEM file gets its specific reason and not the general one.
  if (LooksLikeText(bytes) &&
      std::search(bytes.begin(), bytes.end(), kPemBegin, kPemBegin + sizeof kPemBegin - 1) != bytes.end())
    return FromPem(bytes, why);

  std::string ignored;
  DatabaseFile file;
  if (ParseSignatureLists(bytes, ignored)) {
    file.format = "signature lists";
    file.chain.assign(bytes.begin(), bytes.end());
    return file;
  }
  if (auto der = WholeDerCertificate(bytes)) {
    file.format = "DER certificate";
    file.chain = CertificateList(*der);
    return file;
  }
  if (const size_t header = AuthenticationHeaderSize(bytes)) {
    // A valid header is not enough: if the rest is not signature lists, control falls through to
    // the efivarfs attempt and then to Describe.
    if (ParseSignatureLists(bytes.subspan(header), ignored)) {
      file.format = "authenticated variable";
      file.chain.assign(bytes.begin() + static_cast<std::ptrdiff_t>(header), bytes.end());
      file.signed_at = TimeText(bytes.data());
      // Leaves just the PKCS#7 data: a header of 1240 bytes minus 16 and 24 is 1200.
      file.unchecked_signature_size = header - kEfiTimeSize - kWinCertificateGuidHeader;
      return file;
    }
  }
  const sim::EfivarfsFile efivarfs = sim::ParseEfivarfsFile(VariableFileName(name), bytes);
  if (efivarfs.variable && ParseSignatureLists(efivarfs.variable->data, ignored)) {
    file.format = "efivarfs";
    file.attributes = efivarfs.variable->attributes;
    file.chain = efivarfs.variable->data;
    return file;
  }
  why = Describe(name, bytes);
  return std::nullopt;
}

}  // namespace sbcheck
