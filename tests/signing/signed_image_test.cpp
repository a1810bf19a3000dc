// Images signed at test time by sbsign and osslsigncode: the signature is appended as a
// certificate table the loader leaves alone, so the placed image is the unsigned one's, and
// Security2 receives the whole signed file.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "firmware_support/uefi/protocols/security.h"
#include "platform_sim/pe/pe_image.h"
#include "platform_sim/pe/pe_image_format.h"
#include "platform_sim/platform.h"

namespace sim {
namespace {

// Compares signed builds of one application with the unsigned build, then loads a signed one on
// the simulated platform. The layout tests read the files from the fixture directory, run
// LayOutPeImage on both and compare headers, placed memory and relocations. The run test installs
// a Security2 protocol whose callback copies the buffer it is given, so the file seen there can be
// compared with the one loaded. A file that cannot be opened reads as empty, which the tests check
// before going further.
std::vector<uint8_t> Fixture(const std::string &name) {
  std::ifstream in(std::string(FW_SIGNING_FIXTURE_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// WIN_CERTIFICATE: UINT32 dwLength, UINT16 wRevision, UINT16 wCertificateType.
constexpr uint16_t kWinCertRevision = 0x0200, kWinCertTypePkcsSignedData = 0x0002;

// The parameter is the file name of a signed fixture.
class SignedImageTest : public ::testing::TestWithParam<const char *> {};

TEST_P(SignedImageTest, CertificateTableFollowsTheSectionsAndPlacementIsUnchanged) {
  const std::vector<uint8_t> unsignedFile = Fixture("LoadOptionsApp.unsigned.efi");
  const std::vector<uint8_t> signedFile = Fixture(GetParam());
  ASSERT_FALSE(unsignedFile.empty());
  ASSERT_GT(signedFile.size(), unsignedFile.size());

  PeLayout plain, signedLayout;
  PeError error;
  ASSERT_TRUE(LayOutPeImage(unsignedFile.data(), unsignedFile.size(), &plain, &error)) << error.reason;
  ASSERT_TRUE(LayOutPeImage(signedFile.data(), signedFile.size(), &signedLayout, &error)) << error.reason;
  const pe::DataDirectory security = signedLayout.headers.directories[pe::kDirSecurity];
  EXPECT_EQ(plain.headers.directories[pe::kDirSecurity].Size, 0u);
  // Eight bytes are the fixed fields of WIN_CERTIFICATE, which are read below.
  ASSERT_GE(security.Size, 8u);
  EXPECT_GE(security.VirtualAddress, unsignedFile.size() - 8) << "a file offset after the image's own bytes";
  // Widened to 64 bits so that a large offset plus size cannot wrap round and pass.
  EXPECT_LE(uint64_t{security.VirtualAddress} + security.Size, signedFile.size());
  uint32_t length;
  uint16_t revision, type;
  // The bytes are copied out because the table's place in the buffer need not be aligned for these
  // types.
  std::memcpy(&length, signedFile.data() + security.VirtualAddress, 4);
  std::memcpy(&revision, signedFile.data() + security.VirtualAddress + 4, 2);
  std::memcpy(&type, signedFile.data() + security.VirtualAddress + 6, 2);
  EXPECT_LE(length, security.Size);
  EXPECT_EQ(revision, kWinCertRevision);
  EXPECT_EQ(type, kWinCertTypePkcsSignedData);

  // Signing changes the checksum and the security directory, nothing the loader places.
  const uint32_t headers = plain.headers.sizeOfHeaders;
  // Must hold before the comparison below, which reads the same number of bytes from both images.
  ASSERT_EQ(plain.memory.size(), signedLayout.memory.size());
  // The checksum and the directory entries lie in the headers, so the comparison starts after
  // them.
  EXPECT_EQ(0, std::memcmp(plain.memory.data() + headers, signedLayout.memory.data() + headers,
                           plain.memory.size() - headers));
  EXPECT_EQ(plain.relocations, signedLayout.relocations);
}

INSTANTIATE_TEST_SUITE_P(Signers, SignedImageTest,
                         ::testing::Values("LoadOptionsApp.sbsign.efi", "LoadOptionsApp.osslsigncode.efi",
                                           "LoadOptionsApp.untrusted.efi"),
                         [](const auto &info) {
                           // Test names may not contain dots, so the middle part is taken:
                           // LoadOptionsApp.sbsign.efi becomes sbsign.
                           std::string name = info.param;
                           name = name.substr(name.find('.') + 1);
                           return name.substr(0, name.find('.'));
                         });

// The protocol holds a plain function pointer that cannot capture anything, so KeepFile finds its
// destination here. It must be set before an image is loaded.
std::vector<uint8_t> *g_seen = nullptr;
EFI_STATUS EFIAPI KeepFile(const EFI_SECURITY2_ARCH_PROTOCOL *, const EFI_DEVICE_PATH_PROTOCOL *,
                           void *buffer, UINTN size, BOOLEAN) {
  g_seen->assign(static_cast<uint8_t *>(buffer), static_cast<uint8_t *>(buffer) + size);
  return EFI_SUCCESS;
}

TEST(SignedImageRun, Security2ReceivesTheSignedFileAndTheImageRuns) {
  const std::vector<uint8_t> file = Fixture("LoadOptionsApp.sbsign.efi");
  ASSERT_FALSE(file.empty());
  Platform platform;
  AddPeImageFormat(platform);
  std::vector<uint8_t> seen;
  g_seen = &seen;
  EFI_SECURITY2_ARCH_PROTOCOL security2{KeepFile};
  EFI_HANDLE handle = nullptr;
  // Installed before LoadImage, which is when the callback has to be found.
  ASSERT_EQ(platform.Handles().InstallProtocolInterface(&handle, &EFI_SECURITY2_ARCH_PROTOCOL_GUID,
                                                        EFI_NATIVE_INTERFACE, &security2),
            EFI_SUCCESS);
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(platform.Images().LoadImage(FALSE, platform.CoreImageHandle(), nullptr,
                                        const_cast<uint8_t *>(file.data()), file.size(), &image),
            EFI_SUCCESS);
  EXPECT_EQ(seen, file) << "the file buffer, certificate table included";
  EXPECT_EQ(platform.Images().StartImage(image, nullptr, nullptr), EFI_SUCCESS);
  // seen is a local, so the pointer must not outlast the test.
  g_seen = nullptr;
}

}  // namespace
}  // namespace sim
