// The Authenticode digest of the image under test: the ranges handed to the signature service
// for PE32 and PE32+ layouts, section order, trailing data and the certificate table, every
// refusal of a range outside the file, and the digests of Debian's signed binaries against
// pesign and against the digests their own signatures carry.
#include "image_security/authenticode_digest.h"

#include <openssl/objects.h>
#include <openssl/pkcs7.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "fake_signature_service.h"
#include "image_security/signature_list.h"
#include "image_security_fixture.h"
#include "pe_builder.h"

namespace {

using istest::BuildPe;
using istest::FakeSignatureService;
using istest::PeImage;
using istest::PeSpec;

// (file offset, length) of a hashed range.
struct Span {
  // Offsets count from the start of the image copy, so expected values do not depend on where the
  // heap placed it.
  size_t start;
  size_t length;
  bool operator==(const Span &) const = default;
};

// Lets a failed comparison print the ranges in hexadecimal, as the expected tables write them. The
// stream is set back to decimal for whatever is printed next.
std::ostream &operator<<(std::ostream &out, const Span &span) {
  return out << "{0x" << std::hex << span.start << ", 0x" << span.length << std::dec << "}";
}

// Writes two lowercase digits per byte, so digests can be compared as text with what the peer
// tools print.
std::string Hex(const UINT8 *bytes, size_t size) {
  std::string text;
  char pair[3];
  for (size_t k = 0; k < size; ++k) {
    std::snprintf(pair, sizeof pair, "%02x", bytes[k]);
    text += pair;
  }
  return text;
}

std::vector<uint8_t> ReadFile(const char *path) {
  // Opening at the end makes tellg return the file size; the seek below then goes back to the
  // start for the read. A file that cannot be opened gives an empty vector, which callers catch
  // with their size checks.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> bytes(in ? static_cast<size_t>(in.tellg()) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// What a peer tool prints on its first line of the form "<prefix><hex>".
std::string PeerOutput(const std::string &command, const std::string &prefix) {
  // Runs the command through the shell and returns the text after the prefix. A tool that is
  // absent or prints no such line gives an empty string, which then fails the comparison with a
  // real digest. The exit status is not looked at.
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string found;
  char line[512];
  // The loop reads on after the match, so the tool can finish writing before the pipe is closed.
  // The found.empty() test keeps the first match.
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    if (found.empty() && text.rfind(prefix, 0) == 0) {
      found = text.substr(prefix.size());
      while (!found.empty() && (found.back() == '\n' || found.back() == ' ')) found.pop_back();
    }
  }
  pclose(pipe);
  return found;
}

// The SHA-256 digest the first signature of a signed image carries: the DigestInfo that ends
// its SpcIndirectDataContent.
std::string SignedDigest(const std::vector<uint8_t> &file, uint32_t peOffset) {
  // 24 bytes are the PE signature and the COFF header, 112 the PE32+ optional header before its
  // directories, and 4 * 8 skips four entries: 168, or 0xA8. With the PE header at 0x80 the entry
  // is at 0x128.
  const size_t entry = 24 + 112 + 4 * 8;  // PE32+ security directory, from the PE signature
  uint32_t table, size;
  std::memcpy(&table, file.data() + peOffset + entry, 4);
  std::memcpy(&size, file.data() + peOffset + entry + 4, 4);
  // The security directory holds a file offset, not a memory address, so it indexes the file
  // directly. Fewer than 8 bytes could not hold the header in front of a certificate.
  if (size < 8 || table + size > file.size()) return {};
  uint32_t length;
  // The length field at the start of the certificate entry includes its own 8-byte header, so the
  // PKCS#7 data is length - 8 bytes. With several signatures in the table, this reads the first.
  std::memcpy(&length, file.data() + table, 4);
  const unsigned char *der = file.data() + table + 8;
  PKCS7 *p7 = d2i_PKCS7(nullptr, &der, length - 8);
  if (p7 == nullptr) return {};
  std::string digest;
  // The Authenticode content type is not one of the standard PKCS#7 ones, so OpenSSL keeps the
  // content as a generic ASN.1 value in d.other.
  if (PKCS7_type_is_signed(p7) && p7->d.sign->contents->d.other != nullptr) {
    unsigned char *content = nullptr;
    // Encodes the content back to DER. Because content starts as null, OpenSSL allocates the
    // buffer, which is why it is released with OPENSSL_free.
    const int contentSize = i2d_ASN1_TYPE(p7->d.sign->contents->d.other, &content);
    // The last 34 bytes must be an octet string tag (0x04), the length 32 and the digest itself. A
    // SHA-1 digest would have the length 20 there, so the result stays empty.
    if (contentSize > 34 && content[contentSize - 34] == 0x04 && content[contentSize - 33] == 32)
      digest = Hex(content + contentSize - 32, 32);
    OPENSSL_free(content);
  }
  PKCS7_free(p7);
  return digest;
}

// Takes the place of the boot services' AllocatePool in the out-of-memory test. It leaves the
// output pointer untouched.
EFI_STATUS EFIAPI RefuseAllocatePool(EFI_MEMORY_TYPE, UINTN, void **) {
  return EFI_OUT_OF_RESOURCES;
}

// Taken before and after a digest: equal counts mean that every pool block the computation
// allocated was freed again.
size_t PoolBlocks(sim::Platform &platform) {
  return platform.Memory().Usage(EfiBootServicesData).poolBlocks;
}

// Ties a verification context to a fake signature service that records the ranges it is given. A
// test calls Use to set the image, then ComputeImageDigest, then reads the recorded ranges back
// through Spans as file offsets.
class AuthenticodeDigestTest : public ImageSecurityTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(StartDriver(), EFI_SUCCESS);
    BeginVerification(&context, service.Protocol());
  }
  void TearDown() override {
    // Clears the context, with its pointers to the image and the service, before the base class
    // tears its part down.
    context = VerificationContext{};
    ImageSecurityTest::TearDown();
  }

  // The image under test becomes an exact-size heap copy, so a read past its end is caught.
  void Use(const std::vector<uint8_t> &bytes, uint32_t peOffset) {
    size_ = bytes.size();
    // An empty file still gets one byte, so the image pointer is valid while the recorded size
    // stays 0.
    copy_.reset(new UINT8[size_ == 0 ? 1 : size_]);
    if (size_ != 0) std::memcpy(copy_.get(), bytes.data(), size_);
    // peOffset is taken as given, without a check, because one test passes offsets at the very end
    // of the file and far beyond it to see them refused.
    context.Image = ImageUnderTest{copy_.get(), size_, peOffset, copy_.get() + peOffset};
  }
  void Use(const PeImage &image) { Use(image.bytes, image.peOffset); }

  // Reports the latest hash call, or nothing if there was none. The recorded addresses point into
  // the current copy, so this has to be called before the next Use replaces it.
  std::vector<Span> Spans() const {
    std::vector<Span> spans;
    if (service.hashCalls.empty()) return spans;
    for (const istest::HashRange &range : service.hashCalls.back().ranges)
      spans.push_back(Span{static_cast<size_t>(range.address - copy_.get()), range.length});
    return spans;
  }
  // Joins the image's bytes under the given ranges, so that the expected digest can be computed
  // apart from the code under test.
  std::vector<uint8_t> Concatenation(const std::vector<Span> &spans) const {
    std::vector<uint8_t> bytes;
    for (const Span &span : spans)
      bytes.insert(bytes.end(), copy_.get() + span.start, copy_.get() + span.start + span.length);
    return bytes;
  }

  FakeSignatureService service;
  VerificationContext context{};

 private:
  std::unique_ptr<UINT8[]> copy_;
  size_t size_ = 0;
};

// The builder's images: PE header at 0x80 (CheckSum at 0xD8), SizeOfHeaders 0x400, sections of
// 0x200 bytes from 0x400 in table order. PE32+ has the security entry at 0x128, PE32 at 0x118.
struct LayoutCase {
  // The builder makes an image from spec, change then edits it in place, and expected lists the
  // ranges in the order in which they must be hashed.
  const char *name;
  PeSpec spec;
  void (*change)(PeImage &);
  std::vector<Span> expected;
};

void PrintTo(const LayoutCase &c, std::ostream *out) {
  *out << c.name;
}

void NoChange(PeImage &) {}

// With the two default sections the file ends at 0x800, so the added bytes become the range
// {0x800, 0x30}.
void AppendTrailingBytes(PeImage &image) {
  image.bytes.resize(image.bytes.size() + 0x30, 0x5A);
}

// Data after the sections, then the certificate table the security directory names.
void AppendDataThenCertificate(PeImage &image) {
  // For the default image end is 0x800: the data takes 0x800 to 0x840 and the certificate 0x840 to
  // 0x940. Only the 0x40 bytes in front of the certificate may be hashed.
  const size_t end = image.bytes.size();
  image.bytes.resize(end + 0x40 + 0x100, 0xC3);
  image.SetDirectory(4, static_cast<uint32_t>(end + 0x40), 0x100);
}

// Only 4 directory entries: what lies where the security entry would be (the first section
// header's name) must not be read as a certificate size.
void FourDirectoriesWithTrailingBytes(PeImage &image) {
  // Offset 4 is where the size field of the absent entry would be. Taken for a certificate size,
  // 0x10 would shorten the trailing range from 0x30 to 0x20 bytes, which the expected ranges would
  // show.
  image.Put<uint32_t>(image.sectionTable + 4, 0x10);
  AppendTrailingBytes(image);
}

// Machine 0x0200 with the PE32 magic is read with the PE32+ offsets.
void ItaniumWithPe32Magic(PeImage &image) {
  image.PutPe<uint16_t>(4, 0x0200);
  // 0x84 is the place of the directory count in the PE32+ layout; in this PE32 header the same
  // bytes are the size of the second directory. Writing 16 there makes the security entry count as
  // present.
  image.PutPe<uint32_t>(0x84, 16);
}

// Three sections: the table lists 0x600, 0x400 (0x100 bytes), 0x400 (0x180 bytes). Equal
// offsets keep table order; the bytes hashed after the sections start at SizeOfHeaders plus the
// raw sizes (0x880), not at the end of the last section.
void EqualRawPointers(PeImage &image) {
  // A section header is 40 bytes, with the raw data size at offset 16 and the raw data's file
  // offset at 20. The sum behind 0x880 is 0x400 + 0x200 + 0x100 + 0x180; the file ends at 0xA00,
  // so 0x180 bytes follow.
  const size_t t = image.sectionTable;
  image.Put<uint32_t>(t + 20, 0x600);
  image.Put<uint32_t>(t + 40 + 16, 0x100);
  image.Put<uint32_t>(t + 40 + 20, 0x400);
  image.Put<uint32_t>(t + 80 + 16, 0x180);
  image.Put<uint32_t>(t + 80 + 20, 0x400);
}

// Sections listed last first; an empty one (pointing past the file) adds no range.
void ReversedWithEmptySection(PeImage &image) {
  // The file is 0xC00 bytes. The three sections with data bring the sum to 0x400 + 3 * 0x200 =
  // 0xA00, so the bytes that belonged to the fourth are hashed as trailing data, {0xA00, 0x200}.
  const size_t t = image.sectionTable;
  image.Put<uint32_t>(t + 20, 0x800);
  image.Put<uint32_t>(t + 40 + 20, 0x600);
  image.Put<uint32_t>(t + 80 + 20, 0x400);
  image.Put<uint32_t>(t + 120 + 16, 0);
  // With a size of 0 this offset must not be checked against the file, or the image would be
  // refused.
  image.Put<uint32_t>(t + 120 + 20, 0xFFFFFF00);
}

// The table claims 190 sections; all but the first two have no raw data (their headers lie in
// zero bytes) and take no room in the range table.
void ManyEmptySections(PeImage &image) {
  // The headers take 190 * 40 = 7600 bytes, so the file grows to 8192 to hold the table. What lies
  // beyond the two real sections, 0x800 to 0x2000, is then hashed as trailing data.
  image.bytes.resize(0x2000, 0);
  image.PutPe<uint16_t>(6, 190);
}

// This helper and the four after it each change one field of the builder's default, which is a
// PE32+ image with two sections, so a case in the table shows what sets it apart.
PeSpec Pe32() {
  PeSpec spec;
  spec.pe32Plus = false;
  return spec;
}
PeSpec Directories(uint32_t count) {
  PeSpec spec;
  spec.directories = count;
  return spec;
}
PeSpec Signed(size_t bytes) {
  PeSpec spec;
  spec.certificateBytes = bytes;
  return spec;
}
// Without the DOS header the PE header is at offset 0 and the header fields move down by 0x80: the
// CheckSum from 0xD8 to 0x58, the security entry from 0x128 to 0xA8. SizeOfHeaders stays 0x400.
PeSpec NoDosHeader() {
  PeSpec spec;
  spec.dosStub = false;
  return spec;
}
PeSpec Sections(unsigned count) {
  PeSpec spec;
  spec.sections = count;
  return spec;
}

// The gaps are the fields that signing changes: 4 bytes of CheckSum at 0xD8 and the 8-byte
// security entry at 0x128. The last range ends at 0x130 + 0x2D0 = 0x400, where the sections begin.
const std::vector<Span> kPe32PlusHeaders = {{0, 0xD8}, {0xDC, 0x4C}, {0x130, 0x2D0}};
const std::vector<Span> kTwoSections = {{0x400, 0x200}, {0x600, 0x200}};

// Keeps the order, a before b, because the ranges are compared as a sequence and not as a set.
std::vector<Span> Join(std::vector<Span> a, const std::vector<Span> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Has to stay below the two vectors it copies, since objects in one source file are initialised in
// the order of their definitions. For PE32 the second range ends at 0xDC + 0x3C = 0x118; with four
// directories there is no entry to leave out, so one range runs from 0xDC to 0x400. The names
// become test names and must be unique.
const LayoutCase kLayoutCases[] = {
    {"Pe32PlusUnsigned", PeSpec{}, NoChange, Join(kPe32PlusHeaders, kTwoSections)},
    {"Pe32Unsigned", Pe32(), NoChange, Join({{0, 0xD8}, {0xDC, 0x3C}, {0x120, 0x2E0}}, kTwoSections)},
    {"Pe32PlusFourDirectories", Directories(4), NoChange, Join({{0, 0xD8}, {0xDC, 0x324}}, kTwoSections)},
    {"FourDirectoriesTrailingHashedWhole", Directories(4), FourDirectoriesWithTrailingBytes,
     Join({{0, 0xD8}, {0xDC, 0x324}}, Join(kTwoSections, {{0x800, 0x30}}))},
    {"FiveDirectoriesExcludeTheEntry", Directories(5), NoChange,
     Join({{0, 0xD8}, {0xDC, 0x4C}, {0x130, 0x2D0}}, kTwoSections)},
    {"SignedCertificateNotHashed", Signed(0x100), NoChange, Join(kPe32PlusHeaders, kTwoSections)},
    {"TrailingDataBeforeCertificate", PeSpec{}, AppendDataThenCertificate,
     Join(kPe32PlusHeaders, Join(kTwoSections, {{0x800, 0x40}}))},
    {"TrailingDataUnsigned", PeSpec{}, AppendTrailingBytes,
     Join(kPe32PlusHeaders, Join(kTwoSections, {{0x800, 0x30}}))},
    {"ItaniumPe32ReadAsPe32Plus", Pe32(), ItaniumWithPe32Magic, Join(kPe32PlusHeaders, kTwoSections)},
    {"PeHeaderAtZero", NoDosHeader(), NoChange, Join({{0, 0x58}, {0x5C, 0x4C}, {0xB0, 0x350}}, kTwoSections)},
    {"EqualPointersKeepTableOrder", Sections(3), EqualRawPointers,
     Join(kPe32PlusHeaders, {{0x400, 0x100}, {0x400, 0x180}, {0x600, 0x200}, {0x880, 0x180}})},
    {"EmptySectionsTakeNoRoom", PeSpec{}, ManyEmptySections,
     Join(kPe32PlusHeaders, Join(kTwoSections, {{0x800, 0x1800}}))},
    {"SortedByFileOffset", Sections(4), ReversedWithEmptySection,
     Join(kPe32PlusHeaders, {{0x400, 0x200}, {0x600, 0x200}, {0x800, 0x200}, {0xA00, 0x200}})},
};

class DigestLayoutTest : public AuthenticodeDigestTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(DigestLayoutTest, HashesTheAuthenticodeRangesInOrder) {
  const LayoutCase &c = GetParam();
  PeImage image = BuildPe(c.spec);
  c.change(image);
  Use(image);
  const size_t blocks = PoolBlocks(platform);
  ASSERT_TRUE(ComputeImageDigest(&context, 1));
  EXPECT_EQ(Spans(), c.expected);
  // All ranges go to the service in a single call, so their order within it decides the digest.
  ASSERT_EQ(service.hashCalls.size(), 1u);
  EXPECT_EQ(service.hashCalls[0].algorithm, SIGNATURE_SERVICE_HASH_SHA256_GUID);
  // Hashes the bytes under the expected ranges independently, so the check covers the content as
  // well as the offsets.
  const std::vector<uint8_t> expected =
      istest::FakeServiceDigest(SIGNATURE_SERVICE_HASH_SHA256_GUID, Concatenation(c.expected));
  EXPECT_EQ(Hex(context.Digest.ImageDigest, 32), Hex(expected.data(), 32));
  EXPECT_EQ(PoolBlocks(platform), blocks) << "the sorted section copy is freed";
}

INSTANTIATE_TEST_SUITE_P(Layouts, DigestLayoutTest, ::testing::ValuesIn(kLayoutCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AuthenticodeDigestTest, EachIndexUsesItsAlgorithmAndSetsTheDigestState) {
  Use(BuildPe());
  const struct {
    UINTN size;
    EFI_GUID certType;
    EFI_GUID hash;
  } expected[] = {
      {20, EFI_CERT_SHA1_GUID, SIGNATURE_SERVICE_HASH_SHA1_GUID},
      {32, EFI_CERT_SHA256_GUID, SIGNATURE_SERVICE_HASH_SHA256_GUID},
      {48, EFI_CERT_SHA384_GUID, SIGNATURE_SERVICE_HASH_SHA384_GUID},
      {64, EFI_CERT_SHA512_GUID, SIGNATURE_SERVICE_HASH_SHA512_GUID},
  };
  // The calls share one context, so the state left by index 3 is what the refused index 4 is
  // compared with after the loop.
  for (UINTN index = 0; index < 4; ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(kDigestAlgorithms[index].DigestSize, expected[index].size);
    EXPECT_EQ(*kDigestAlgorithms[index].CertType, expected[index].certType);
    EXPECT_EQ(*kDigestAlgorithms[index].HashAlgorithm, expected[index].hash);
    ASSERT_TRUE(ComputeImageDigest(&context, index));
    EXPECT_EQ(context.Digest.DigestSize, expected[index].size);
    EXPECT_EQ(context.Digest.DigestCertType, expected[index].certType);
    EXPECT_EQ(context.Digest.CurrentHashIndex, index);
    EXPECT_EQ(service.hashCalls.back().algorithm, expected[index].hash);
    const std::vector<uint8_t> digest =
        istest::FakeServiceDigest(expected[index].hash, Concatenation(Spans()));
    // The whole 64-byte buffer is compared: a shorter digest must be followed by zeros. SHA-1
    // gives 40 digits and then 2 * (64 - 20) = 88 zeros.
    EXPECT_EQ(Hex(context.Digest.ImageDigest, 64),
              Hex(digest.data(), digest.size()) + std::string(2 * (64 - digest.size()), '0'));
  }
  // An index above 3 zeroes the digest and changes nothing else.
  EXPECT_FALSE(ComputeImageDigest(&context, 4));
  EXPECT_EQ(context.Digest.CurrentHashIndex, 3u);
  EXPECT_EQ(context.Digest.DigestSize, 64u);
  EXPECT_EQ(Hex(context.Digest.ImageDigest, 64), std::string(128, '0'));
  EXPECT_EQ(service.hashCalls.size(), 4u);
}

// Three header ranges leave room for 24 sections (27 ranges); trailing data takes one more.
TEST_F(AuthenticodeDigestTest, RangeTableHoldsAtMostTwentySevenRanges) {
  // With 16 directories, 3 + 24 ranges fit and 3 + 25 do not, and trailing data counts like one
  // more section. With 4 directories there is no security entry to cut out, so the headers take
  // two ranges and 25 sections fit: 2 + 25 = 27.
  const struct {
    uint32_t directories;
    unsigned sections;
    bool trailing;
    bool ok;
  } cases[] = {
      {16, 24, false, true}, {16, 25, false, false}, {16, 23, true, true},
      {16, 24, true, false}, {4, 25, false, true},   {4, 26, false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.directories << " directories, " << c.sections << " sections"
                                    << (c.trailing ? ", trailing data" : ""));
    PeSpec spec;
    spec.directories = c.directories;
    spec.sections = c.sections;
    PeImage image = BuildPe(spec);
    if (c.trailing) AppendTrailingBytes(image);
    Use(image);
    // Cleared for each case, so the count below tells whether this case reached the service. A
    // table that overflows must fail before anything is hashed.
    service.hashCalls.clear();
    EXPECT_EQ(ComputeImageDigest(&context, 1), c.ok);
    EXPECT_EQ(service.hashCalls.size(), c.ok ? 1u : 0u);
    if (c.ok) EXPECT_EQ(Spans().size(), 27u);
  }
}

// Each damage makes a range leave the file (or a field unreadable): the digest fails without
// hashing, the digest is zeroed, and nothing stays allocated.
struct RefusalCase {
  const char *name;
  void (*damage)(PeImage &);
};

// The undamaged file is 0x800 bytes with two sections. Several cases miss by the least amount:
// headers of 0x801 bytes, raw data ending at 0x600 + 0x201 = 0x801, and a section table starting
// 79 bytes before the end when its two headers need 80. The count 0x34 gives 52 * 40 = 2080 bytes,
// above 2048. The offset 0xFFFFFF00 plus 0x200 would wrap to 0x100 in 32 bits and seem to lie
// inside the file.
const RefusalCase kRefusals[] = {
    {"UnknownMagic", [](PeImage &i) { i.PutPe<uint16_t>(24, 0x107); }},
    {"HeadersPastTheFile", [](PeImage &i) { i.PutPe<uint32_t>(0x54, 0x801); }},
    {"HeadersEndAtTheSecurityEntry", [](PeImage &i) { i.PutPe<uint32_t>(0x54, 0x130); }},
    {"HeadersInsideTheSecurityEntry", [](PeImage &i) { i.PutPe<uint32_t>(0x54, 0x12C); }},
    {"HeadersBeforeTheCheckSum", [](PeImage &i) { i.PutPe<uint32_t>(0x54, 0x40); }},
    {"SectionCountTimesFortyAboveTheFile", [](PeImage &i) { i.PutPe<uint16_t>(6, 0x34); }},
    {"SectionTablePastTheFile", [](PeImage &i) { i.PutPe<uint16_t>(20, 0x7000 / 8); }},
    {"LastSectionHeaderCrossesTheEnd",
     [](PeImage &i) { i.PutPe<uint16_t>(20, static_cast<uint16_t>(0x800 - 0x80 - 24 - 79)); }},
    {"RawDataPastTheFile", [](PeImage &i) { i.Put<uint32_t>(i.sectionTable + 40 + 16, 0x201); }},
    {"RawDataWrapsThirtyTwoBits", [](PeImage &i) { i.Put<uint32_t>(i.sectionTable + 20, 0xFFFFFF00); }},
    {"RawSizesSumAboveTheFile",
     [](PeImage &i) {
       // Both sections now cover 0x400 to 0x800, so neither leaves the file by itself. Together
       // with the headers the sizes add up to 0xC00, which is more than the 0x800 bytes there are.
       i.Put<uint32_t>(i.sectionTable + 16, 0x400);
       i.Put<uint32_t>(i.sectionTable + 40 + 16, 0x400);
       i.Put<uint32_t>(i.sectionTable + 40 + 20, 0x400);
     }},
    {"CertificateLargerThanTheRest",
     [](PeImage &i) {
       // The file holds 0x30 bytes after the sections, and the directory claims one more than
       // that.
       AppendTrailingBytes(i);
       i.SetDirectory(4, 0x800, 0x31);
     }},
    {"CertificateSizeWrapsThirtyTwoBits",
     [](PeImage &i) {
       // Added to the 0x800 bytes already hashed, this size would wrap to 0x7F0 in 32 bits and
       // look smaller than the file.
       AppendTrailingBytes(i);
       i.SetDirectory(4, 0x800, 0xFFFFFFF0);
     }},
};

void PrintTo(const RefusalCase &c, std::ostream *out) {
  *out << c.name;
}

class DigestRefusalTest : public AuthenticodeDigestTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(DigestRefusalTest, RangeOutsideTheFileFailsTheDigest) {
  PeImage image = BuildPe();
  GetParam().damage(image);
  Use(image);
  const size_t blocks = PoolBlocks(platform);
  // A nonzero byte planted beforehand, so the zero found after the call shows that the failure
  // cleared the digest.
  context.Digest.ImageDigest[0] = 0xAA;
  EXPECT_FALSE(ComputeImageDigest(&context, 2));
  EXPECT_TRUE(service.hashCalls.empty());
  // The index, size and certificate type are those of the requested SHA-384 even though no digest
  // was made, so a caller must go by the return value and not by these fields.
  EXPECT_EQ(context.Digest.CurrentHashIndex, 2u);
  EXPECT_EQ(context.Digest.DigestSize, 48u);
  EXPECT_EQ(context.Digest.DigestCertType, EFI_CERT_SHA384_GUID);
  EXPECT_EQ(context.Digest.ImageDigest[0], 0);
  EXPECT_EQ(PoolBlocks(platform), blocks);
}

INSTANTIATE_TEST_SUITE_P(Refusals, DigestRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AuthenticodeDigestTest, HeaderFieldsBeyondAShortFileAreNotRead) {
  const PeImage image = BuildPe();
  // Cut inside each header field ComputeImageDigest reads (Machine, Magic, SizeOfHeaders,
  // NumberOfRvaAndSizes, the security entry), and inside the section table.
  for (size_t cut : {0x80 + 5, 0x80 + 25, 0x80 + 0x56, 0x80 + 0x86, 0x80 + 0xAE, 0x180}) {
    SCOPED_TRACE(cut);
    // The shortened copy has exactly cut bytes. The header inside it still describes the full
    // image, so reading a field without a bounds check would run off the allocation.
    Use(std::vector<uint8_t>(image.bytes.begin(), image.bytes.begin() + cut), image.peOffset);
    EXPECT_FALSE(ComputeImageDigest(&context, 1));
  }
  // The PE header starts 2 bytes before the end of the file, so Machine, at offset 4 from it, is
  // already outside.
  Use(image.bytes, static_cast<uint32_t>(image.bytes.size() - 2));
  EXPECT_FALSE(ComputeImageDigest(&context, 1));
  // In 32-bit arithmetic this offset plus 24, the place of Magic, would wrap to 8 and seem to lie
  // inside the file.
  Use(image.bytes, 0xFFFFFFF0u);
  EXPECT_FALSE(ComputeImageDigest(&context, 1));
  EXPECT_TRUE(service.hashCalls.empty());
}

TEST_F(AuthenticodeDigestTest, ServiceErrorOrNoMemoryFailsTheDigest) {
  Use(BuildPe());
  service.hashStatus = EFI_DEVICE_ERROR;
  EXPECT_FALSE(ComputeImageDigest(&context, 1));
  // The service was called and returned the error, unlike the out-of-memory case below, where the
  // count stays at 1 because the failure comes before hashing.
  EXPECT_EQ(service.hashCalls.size(), 1u);
  EXPECT_EQ(Hex(context.Digest.ImageDigest, 64), std::string(128, '0'));
  EXPECT_EQ(context.Digest.CurrentHashIndex, 1u);
  service.hashStatus = EFI_SUCCESS;

  // The boot services entry is swapped for this one call and put back before the result is
  // checked, so the later digest and the teardown use the real allocator.
  auto allocate = bs->AllocatePool;
  bs->AllocatePool = RefuseAllocatePool;
  const BOOLEAN withoutMemory = ComputeImageDigest(&context, 1);
  bs->AllocatePool = allocate;
  EXPECT_FALSE(withoutMemory);
  EXPECT_EQ(service.hashCalls.size(), 1u);
  // The same context works again once memory is available, so the failed attempts left nothing
  // behind that blocks a new one.
  EXPECT_TRUE(ComputeImageDigest(&context, 1));
}

// Debian's signed shim and GRUB: the SHA-256 digest equals what pesign computes and what the
// image's own signature carries; the SHA-1 digest equals pesign's.
TEST_F(AuthenticodeDigestTest, DigestsOfDebiansSignedBinariesMatchPesignAndTheirSignatures) {
  for (const char *path :
       {"/usr/lib/shim/shimx64.efi.signed", "/usr/lib/grub/x86_64-efi-signed/grubx64.efi.signed"}) {
    SCOPED_TRACE(path);
    const std::vector<uint8_t> file = ReadFile(path);
    // Stops here when the package is not installed or the file is too short, before the header is
    // read at fixed offsets.
    ASSERT_GT(file.size(), 0x1000u);
    uint32_t peOffset;
    // Offset 0x3C of the DOS header holds the file offset of the PE signature.
    std::memcpy(&peOffset, file.data() + 0x3C, 4);
    Use(file, peOffset);
    const std::string pesign = std::string("pesign -h -i ") + path + " 2>/dev/null";
    const std::string pesignSha1 = std::string("pesign -h -d sha1 -i ") + path + " 2>/dev/null";

    ASSERT_TRUE(ComputeImageDigest(&context, 1));
    const std::string sha256 = Hex(context.Digest.ImageDigest, 32);
    EXPECT_EQ(sha256, PeerOutput(pesign, "hash: "));
    EXPECT_EQ(sha256, SignedDigest(file, peOffset));
    ASSERT_TRUE(ComputeImageDigest(&context, 0));
    EXPECT_EQ(Hex(context.Digest.ImageDigest, 20), PeerOutput(pesignSha1, "hash: "));
    // The larger digests hash the same ranges.
    const std::vector<istest::HashRange> ranges = service.hashCalls.back().ranges;
    // The ranges of the SHA-1 call were copied beforehand, because this call adds a new entry to
    // the service's list.
    ASSERT_TRUE(ComputeImageDigest(&context, 3));
    EXPECT_EQ(service.hashCalls.back().ranges, ranges);
  }
}

// Every x64 EFI binary of the Debian packages the toolkit relies on, signed or not: the SHA-256
// digest equals pesign's.
TEST_F(AuthenticodeDigestTest, DigestsOfEveryDebianEfiBinaryMatchPesign) {
  // Asks the package manager for the installed files, so binaries with new names or versions are
  // picked up without a change here.
  FILE *list = popen("dpkg -L shim-signed grub-efi-amd64-signed systemd-boot-efi 2>/dev/null", "r");
  ASSERT_NE(list, nullptr);
  std::vector<std::string> paths;
  char line[1024];
  while (std::fgets(line, sizeof line, list) != nullptr) {
    std::string path(line);
    while (!path.empty() && path.back() == '\n') path.pop_back();
    for (const char *suffix : {".efi", ".efi.signed", ".efi.stub"}) {
      const std::string end(suffix);
      if (path.size() > end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0) {
        paths.push_back(path);
        break;
      }
    }
  }
  pclose(list);
  size_t compared = 0;
  for (const std::string &path : paths) {
    SCOPED_TRACE(path);
    const std::vector<uint8_t> file = ReadFile(path.c_str());
    // Passes over what cannot be read or has no DOS header. The minimum size also keeps the read
    // at 0x3C and the subtraction of 6 below within range.
    if (file.size() < 0x200 || file[0] != 'M' || file[1] != 'Z') continue;
    uint32_t peOffset;
    std::memcpy(&peOffset, file.data() + 0x3C, 4);
    uint16_t machine = 0;
    // Machine is the 2-byte field at offset 4 of the PE header. If it would lie outside the file,
    // machine stays 0 and the file is skipped as not x64.
    if (peOffset < file.size() - 6) std::memcpy(&machine, file.data() + peOffset + 4, 2);
    if (machine != 0x8664) continue;
    Use(file, peOffset);
    ASSERT_TRUE(ComputeImageDigest(&context, 1));
    EXPECT_EQ(Hex(context.Digest.ImageDigest, 32),
              PeerOutput("pesign -h -i '" + path + "' 2>/dev/null", "hash: "));
    compared++;
  }
  // Without a lower limit the test would pass with nothing compared when the packages are absent.
  EXPECT_GE(compared, 5u) << "shim, GRUB and systemd-boot binaries are expected";
}

// GRUB as osslsigncode sees it (it refuses shim's two-signature table).
TEST_F(AuthenticodeDigestTest, GrubDigestMatchesOsslsigncode) {
  const char *path = "/usr/lib/grub/x86_64-efi-signed/grubx64.efi.signed";
  const std::vector<uint8_t> file = ReadFile(path);
  ASSERT_GT(file.size(), 0x1000u);
  uint32_t peOffset;
  std::memcpy(&peOffset, file.data() + 0x3C, 4);
  Use(file, peOffset);
  ASSERT_TRUE(ComputeImageDigest(&context, 1));
  std::string calculated = PeerOutput(std::string("osslsigncode verify -in ") + path + " 2>/dev/null",
                                      "Calculated message digest : ");
  // Brings the tool's digits to the lowercase that Hex produces, so the texts can be compared.
  for (char &c : calculated) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(Hex(context.Digest.ImageDigest, 32), calculated);
}

class HashBySignatureTest : public AuthenticodeDigestTest {
 protected:
  // Arbitrary bytes: the fake service answers from the rules a test sets, so what matters is that
  // this pointer and size arrive unchanged.
  const std::vector<uint8_t> p7 = {0x30, 0x82, 0x01, 0x02, 0x55};
};

TEST_F(HashBySignatureTest, AsksTheSignatureForItsAlgorithmAndHashesWithIt) {
  Use(BuildPe());
  const struct {
    EFI_STATUS serviceStatus;
    UINT8 algorithm;
    EFI_STATUS expected;
    UINTN digestSize;  // 0: no digest computed
  } cases[] = {
      {EFI_SUCCESS, kPkcs7Sha1, EFI_SUCCESS, 20},
      {EFI_SUCCESS, kPkcs7Sha256, EFI_SUCCESS, 32},
      {EFI_SUCCESS, kPkcs7Sha384, EFI_SUCCESS, 48},
      {EFI_SUCCESS, kPkcs7Sha512, EFI_SUCCESS, 64},
      {EFI_WARN_STALE_DATA, kPkcs7Sha256, EFI_WARN_STALE_DATA, 32},  // the service's status comes back
      {EFI_SUCCESS, 4, EFI_UNSUPPORTED, 0},
      {EFI_SUCCESS, 0xFF, EFI_UNSUPPORTED, 0},
      {EFI_UNSUPPORTED, kPkcs7Sha256, EFI_UNSUPPORTED, 0},
      {EFI_DEVICE_ERROR, kPkcs7Sha256, EFI_DEVICE_ERROR, 0},
  };
  // A warning status is not an error, so the digest is still computed and the warning is returned.
  // Algorithms 4 and 0xFF lie beyond the four known ones and give EFI_UNSUPPORTED. An error status
  // is passed on without hashing, even though the answer names SHA-256.
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "status " << c.serviceStatus << ", algorithm " << int(c.algorithm));
    // Puts the digest size back to 0, so a case that must not compute a digest can be told from
    // the one before it. The rules and recorded calls are cleared for the same reason.
    ResetDigestState(&context.Digest);
    service.ClearRules();
    service.pkcs7Calls.clear();
    service.hashCalls.clear();
    istest::Pkcs7Answer answer;
    answer.status = c.serviceStatus;
    answer.algorithm = c.algorithm;
    service.Answer(kPkcs7DigestAlgorithm, answer);
    EXPECT_EQ(HashBySignature(&context, p7.data(), p7.size()), c.expected);
    ASSERT_EQ(service.pkcs7Calls.size(), 1u);
    const istest::Pkcs7Call &call = service.pkcs7Calls[0];
    EXPECT_EQ(call.operation, kPkcs7DigestAlgorithm);
    EXPECT_EQ(call.flags, kPkcs7FlagsQuery);
    EXPECT_EQ(call.p7Data, p7.data());
    EXPECT_EQ(call.p7, p7);
    EXPECT_EQ(call.trustedCertData, nullptr);
    EXPECT_EQ(call.trustedCertSize, 0u);
    // The query supplies both output arguments, with a non-null data pointer and a size of 0 on
    // entry.
    ASSERT_NE(call.dataArgument, nullptr);
    EXPECT_NE(call.dataIn, nullptr);
    ASSERT_NE(call.dataSizeArgument, nullptr);
    EXPECT_EQ(call.dataSizeIn, 0u);
    EXPECT_EQ(context.Digest.DigestSize, c.digestSize);
    EXPECT_EQ(service.hashCalls.size(), c.digestSize == 0 ? 0u : 1u);
  }
}

TEST_F(HashBySignatureTest, FailedDigestIsASecurityViolation) {
  PeImage image = BuildPe();
  // SizeOfHeaders far beyond the 0x800-byte file, so the service's answer is accepted but the
  // digest that follows fails.
  image.PutPe<uint32_t>(0x54, 0x10000);
  Use(image);
  istest::Pkcs7Answer answer;
  answer.algorithm = kPkcs7Sha512;
  service.Answer(kPkcs7DigestAlgorithm, answer);
  EXPECT_EQ(HashBySignature(&context, p7.data(), p7.size()), EFI_SECURITY_VIOLATION);
  // Index 3 is SHA-512: the algorithm from the signature had been selected before the digest
  // failed.
  EXPECT_EQ(context.Digest.CurrentHashIndex, 3u);
}

TEST_F(HashBySignatureTest, ReleaseHandsOnlyTheSignatureToOperationZero) {
  // The release passes the same pointer and size as the query did, but null for both output
  // arguments and 0 as flags, since nothing is to be returned.
  ReleaseSignature(&context, p7.data(), p7.size());
  ASSERT_EQ(service.pkcs7Calls.size(), 1u);
  const istest::Pkcs7Call &call = service.pkcs7Calls[0];
  EXPECT_EQ(call.operation, kPkcs7Release);
  EXPECT_EQ(call.flags, 0u);
  EXPECT_EQ(call.p7Data, p7.data());
  EXPECT_EQ(call.p7.size(), p7.size());
  EXPECT_EQ(call.trustedCertData, nullptr);
  EXPECT_EQ(call.trustedCertSize, 0u);
  EXPECT_EQ(call.dataArgument, nullptr);
  EXPECT_EQ(call.dataSizeArgument, nullptr);
}

}  // namespace
