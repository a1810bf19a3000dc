// The boot manager's image-load policy and the measured-boot hand-over, through the driver's
// Security2 protocol on a simulated machine with the platform's measured-boot services: which
// images are measured, what the service is given, the partition table of an image's disk and
// the services looked up again while absent.
#include "image_security/policy_handlers.h"

#include <string>
#include <vector>

#include "firmware_support/uefi/protocols/security.h"
#include "image_security/image_origin.h"
#include "image_security/pe_image_info.h"
#include "image_security/policy_protocols.h"
#include "image_security_fixture.h"
#include "pe_builder.h"
#include "platform_sim/measured_boot/firmware_path_text.h"
#include "platform_sim/measured_boot/measured_boot.h"

namespace {

using sim::DevicePathBuilder;
using sim::DevicePathBytes;

constexpr UINT8 kDiskSignature[16] = {0x5A, 1, 2, 3};
constexpr UINT8 kInnerSignature[16] = {0x6B, 4, 5, 6};

// The boot manager's policy protocol answering every query alike, and counting them.
struct FakeImageLoadPolicy {
  ImageLoadPolicyProtocol protocol{kImageLoadPolicyProtocolRevision, Query, nullptr, nullptr};
  EFI_STATUS status = EFI_SUCCESS;
  UINT32 verdict = kImageLoadAllow;
  std::vector<DevicePathBytes> queries;

  static EFI_STATUS EFIAPI Query(ImageLoadPolicyProtocol *This, const EFI_DEVICE_PATH_PROTOCOL *path,
                                 UINT32 *verdict) {
    auto *self = reinterpret_cast<FakeImageLoadPolicy *>(This);
    self->queries.push_back(sim::CopyDevicePath(path));
    *verdict = self->verdict;
    return self->status;
  }
};
static_assert(offsetof(FakeImageLoadPolicy, protocol) == 0);

DevicePathBytes OptionRom(UINT8 bridgeFunction, UINT8 device, UINT8 function) {
  DevicePathBytes pci = DevicePathBuilder().PciRoot(0).Pci(1, bridgeFunction).Pci(device, function).Build();
  return sim::OptionRomPath(pci, 0, 0x1FFFF);
}

class PolicyHandlersTest : public ImageSecurityTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(StartDriver(), EFI_SUCCESS);
    security2 = Locate<EFI_SECURITY2_ARCH_PROTOCOL>(EFI_SECURITY2_ARCH_PROTOCOL_GUID);
    ASSERT_NE(security2, nullptr);
    // Images from outside the firmware get past the deferral only after end of DXE.
    SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
    disk = DevicePathBuilder().PciRoot(0).Pci(0x17, 0).Sata(0, 0xFFFF, 0).Build();
    partition = DevicePathBuilder().Append(disk).HardDrive(2, 0x100800, 0x80000, kDiskSignature).Build();
    loader = DevicePathBuilder().Append(partition).FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI").Build();
  }

  void InstallServices() {
    ASSERT_EQ(measured.InstallImageMeasurement(), EFI_SUCCESS);
    ASSERT_EQ(measured.InstallDevicePathToText(sim::FirmwareDevicePathText), EFI_SUCCESS);
  }

  EFI_STATUS Authenticate(const DevicePathBytes &path, std::vector<UINT8> *buffer) {
    return security2->FileAuthentication(security2, path.empty() ? nullptr : sim::AsDevicePath(path),
                                         buffer == nullptr ? nullptr : buffer->data(),
                                         buffer == nullptr ? 0 : buffer->size(), FALSE);
  }

  std::vector<DevicePathBytes> MeasuredPaths() const {
    std::vector<DevicePathBytes> paths;
    for (const auto &m : measured.PeImages()) paths.push_back(m.path);
    return paths;
  }
  std::vector<DevicePathBytes> GptDiskPaths() const {
    std::vector<DevicePathBytes> paths;
    for (const auto &m : measured.GptDisks()) paths.push_back(m.diskPath);
    return paths;
  }

  sim::MeasuredBoot measured{platform};
  EFI_SECURITY2_ARCH_PROTOCOL *security2 = nullptr;
  DevicePathBytes disk, partition, loader;
  std::vector<UINT8> image = istest::BuildPe().bytes;
};

TEST_F(PolicyHandlersTest, ImageIsHandedOverWithItsPreferredBaseAndSubsystem) {
  InstallServices();
  struct Case {
    const char *name;
    istest::PeSpec spec;
  };
  istest::PeSpec pe32;
  pe32.pe32Plus = false;
  pe32.imageBase = 0x10000000;
  pe32.subsystem = 10;
  istest::PeSpec pe32Plus;
  pe32Plus.imageBase = 0x180000000ULL;
  pe32Plus.subsystem = 12;
  for (const Case &c : {Case{"PE32 application", pe32}, Case{"PE32+ runtime driver", pe32Plus}}) {
    SCOPED_TRACE(c.name);
    measured.ClearRecords();
    std::vector<UINT8> bytes = istest::BuildPe(c.spec).bytes;
    ASSERT_EQ(Authenticate(loader, &bytes), EFI_SUCCESS);
    ASSERT_EQ(measured.PeImages().size(), 1u);
    const sim::PeImageMeasurement &m = measured.PeImages()[0];
    EXPECT_EQ(m.bootPolicy, 0u);
    EXPECT_EQ(m.buffer, bytes.data());
    EXPECT_EQ(m.size, bytes.size());
    EXPECT_EQ(m.linkTimeBase, c.spec.imageBase);
    EXPECT_EQ(m.imageType, c.spec.subsystem);
    EXPECT_EQ(m.deviceHandle, nullptr);
    EXPECT_EQ(m.path, loader);
    // No disk asked for: the platform did not want its partition table.
    EXPECT_TRUE(measured.GptDisks().empty());
  }
  // A buffer without a path is measured with none.
  measured.ClearRecords();
  ASSERT_EQ(Authenticate({}, &image), EFI_SUCCESS);
  ASSERT_EQ(measured.PeImages().size(), 1u);
  EXPECT_TRUE(measured.PeImages()[0].path.empty());
}

// The option ROMs of the device behind the first root port's first function are left out, by
// the text the platform's converter gives their path; nothing else is.
TEST_F(PolicyHandlersTest, OptionRomsBelowTheExcludedPrefixAreNotMeasured) {
  InstallServices();
  struct Case {
    const char *name;
    DevicePathBytes path;
    bool measured;
  };
  const Case cases[] = {
      {"PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x0,0x0)/Offset(0x0,0x1FFFF)", OptionRom(0, 0, 0), false},
      {"the prefix alone", DevicePathBuilder().PciRoot(0).Pci(1, 0).Pci(0, 0).Build(), false},
      {"PciRoot(0x0)/Pci(0x1,0x1)/Pci(0x0,0x0)/Offset(0x0,0x1FFFF)", OptionRom(1, 0, 0), true},
      {"PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x0,0x1)/Offset(0x0,0x1FFFF)", OptionRom(0, 0, 1), true},
      {"PciRoot(0x0)/Pci(0x1,0x0): shorter than the prefix", DevicePathBuilder().PciRoot(0).Pci(1, 0).Build(),
       true},
      {"PciRoot(0x1)/Pci(0x1,0x0)/Pci(0x0,0x0)",
       sim::OptionRomPath(DevicePathBuilder().PciRoot(1).Pci(1, 0).Pci(0, 0).Build()), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    measured.ClearRecords();
    EXPECT_EQ(Authenticate(c.path, &image), EFI_SUCCESS);
    EXPECT_GE(measured.TextConversions(), 1u);
    EXPECT_EQ(MeasuredPaths(),
              c.measured ? std::vector<DevicePathBytes>{c.path} : std::vector<DevicePathBytes>{});
  }
}

// The prefix is read from the platform's device-path-to-text protocol: without one, the text is
// not known and the ROM is measured.
TEST_F(PolicyHandlersTest, WithoutTheTextProtocolEveryOptionRomIsMeasured) {
  ASSERT_EQ(measured.InstallImageMeasurement(), EFI_SUCCESS);
  const DevicePathBytes rom = OptionRom(0, 0, 0);
  EXPECT_EQ(Authenticate(rom, &image), EFI_SUCCESS);
  EXPECT_EQ(MeasuredPaths(), std::vector<DevicePathBytes>{rom});
}

// The header read decides before anything else: a buffer that is not a whole PE or TE image is
// refused with the reader's own error, where without the measured-boot service the same
// buffer would have passed (no verifier is registered).
TEST_F(PolicyHandlersTest, UnreadableImageIsRefusedWithTheImageInformationError) {
  std::vector<UINT8> truncated = image;
  truncated.resize(0x80);  // the headers go on past the buffer
  struct Case {
    const char *name;
    std::vector<UINT8> bytes;
  };
  const Case cases[] = {
      {"not an image", std::vector<UINT8>(512, 0xCC)},
      {"headers cut short", truncated},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<UINT8> bytes = c.bytes;
    EXPECT_EQ(Authenticate(loader, &bytes), EFI_SUCCESS) << "without the service";
  }
  InstallServices();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<UINT8> bytes = c.bytes;
    ImageBuffer buffer = {bytes.data(), bytes.size()};
    ImageContext context;
    InitImageContextForBuffer(&context, &buffer);
    const EFI_STATUS expected = ReadImageInfo(&context);
    ASSERT_TRUE(EFI_ERROR(expected));
    EXPECT_EQ(Authenticate(loader, &bytes), expected);
    EXPECT_TRUE(measured.PeImages().empty());
  }
}

TEST_F(PolicyHandlersTest, TrustedFirmwareImagesAreNotMeasured) {
  InstallServices();
  ASSERT_EQ(measured.InstallTcg(), EFI_SUCCESS);
  constexpr EFI_GUID kFile = FW_GUID(0xF3, 0x3, 0x3, 0x3, 0x3, 0x3, 0x3, 0x3, 0x3, 0x3, 0x3);
  const DevicePathBytes loadFileRoot =
      DevicePathBuilder().Vendor(MEDIA_DEVICE_PATH, LOAD_FILE_IMAGE_VENDOR_GUID).Build();
  ASSERT_NE(media.AddLoadFile(loadFileRoot), nullptr);
  const DevicePathBytes firmwareFile = DevicePathBuilder().Append(loadFileRoot).FvFile(kFile).Build();
  ASSERT_EQ(ClassifyImage(sim::AsDevicePath(firmwareFile)), OriginTrustedFirmware);
  EXPECT_EQ(Authenticate(firmwareFile, &image), EFI_SUCCESS);
  EXPECT_TRUE(measured.PeImages().empty());
  EXPECT_TRUE(measured.GptDisks().empty());
  // Its headers are still read: a broken one is refused all the same.
  std::vector<UINT8> broken(512, 0xCC);
  EXPECT_TRUE(EFI_ERROR(Authenticate(firmwareFile, &broken)));
}

// The partition table is measured when the platform's PCD setting says so, or a TCG 1.2
// protocol is present: the disk's path up to the hard-drive node, before the image.
TEST_F(PolicyHandlersTest, PartitionTableOfTheLoadersDiskComesFirst) {
  ASSERT_NE(media.AddBlockDevice(disk, false), nullptr);
  ASSERT_NE(media.AddBlockDevice(partition, false), nullptr);
  struct Case {
    const char *name;
    bool pcdProtocol;
    bool pcdValue;
    bool tcg;
    bool gptMeasured;
  };
  const Case cases[] = {
      {"no PCD database, no TCG protocol", false, false, false, false},
      {"setting off, no TCG protocol", true, false, false, false},
      {"setting on", true, true, false, true},
      {"TCG protocol alone", false, false, true, true},
  };
  InstallServices();
  bool pcdInstalled = false, tcgInstalled = false;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    measured.ClearRecords();
    measured.SetPcdBool(kPcdTokenMeasureGptDisk, c.pcdValue);
    measured.SetPcdBool(kPcdTokenMeasureGptDisk + 1, true);  // another setting
    if (c.pcdProtocol && !pcdInstalled) pcdInstalled = measured.InstallPcd() == EFI_SUCCESS;
    if (c.tcg && !tcgInstalled) tcgInstalled = measured.InstallTcg() == EFI_SUCCESS;
    ASSERT_EQ(Authenticate(loader, &image), EFI_SUCCESS);
    ASSERT_EQ(MeasuredPaths(), std::vector<DevicePathBytes>{loader}) << "the path is whole again";
    if (!c.gptMeasured) {
      EXPECT_TRUE(measured.GptDisks().empty());
      continue;
    }
    ASSERT_EQ(GptDiskPaths(), std::vector<DevicePathBytes>{disk});
    EXPECT_LT(measured.GptDisks()[0].sequence, measured.PeImages()[0].sequence);
  }
}

// Each hard-drive node in turn: a disk the service cannot measure, or a shortened path without
// block I/O, moves the walk on; the first measured disk ends it.
TEST_F(PolicyHandlersTest, PartitionTableWalkMovesOnUntilADiskIsMeasured) {
  const DevicePathBytes outer =
      DevicePathBuilder().Append(disk).HardDrive(1, 0x800, 0x200000, kDiskSignature).Build();
  const DevicePathBytes nested =
      DevicePathBuilder().Append(outer).HardDrive(3, 0x40, 0x1000, kInnerSignature).Build();
  const DevicePathBytes file = DevicePathBuilder().Append(nested).FilePath(u"\\boot.efi").Build();
  InstallServices();
  ASSERT_EQ(measured.InstallPcd({{kPcdTokenMeasureGptDisk, true}}), EFI_SUCCESS);

  // No block I/O anywhere on the path: nothing to measure at either node.
  EXPECT_EQ(Authenticate(file, &image), EFI_SUCCESS);
  EXPECT_TRUE(measured.GptDisks().empty());
  EXPECT_EQ(MeasuredPaths(), std::vector<DevicePathBytes>{file});

  ASSERT_NE(media.AddBlockDevice(disk, false), nullptr);
  ASSERT_NE(media.AddBlockDevice(outer, false), nullptr);
  struct Case {
    const char *name;
    size_t failing;
    std::vector<DevicePathBytes> asked;
    std::vector<EFI_STATUS> results;
  };
  const Case cases[] = {
      {"first disk measured", 0, {disk}, {EFI_SUCCESS}},
      {"first disk fails, the partition holding the second is measured",
       1,
       {disk, outer},
       {EFI_DEVICE_ERROR, EFI_SUCCESS}},
      {"both fail", 2, {disk, outer}, {EFI_DEVICE_ERROR, EFI_DEVICE_ERROR}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    measured.ClearRecords();
    measured.FailNextGptDisks(c.failing);
    EXPECT_EQ(Authenticate(file, &image), EFI_SUCCESS) << "the service's errors are not the image's";
    EXPECT_EQ(GptDiskPaths(), c.asked);
    std::vector<EFI_STATUS> results;
    for (const auto &m : measured.GptDisks()) results.push_back(m.result);
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(MeasuredPaths(), std::vector<DevicePathBytes>{file});
  }
}

// Services that come later are found then: a failed lookup is not remembered.
TEST_F(PolicyHandlersTest, ServicesInstalledLaterAreFound) {
  ASSERT_NE(media.AddBlockDevice(disk, false), nullptr);
  EXPECT_EQ(Authenticate(loader, &image), EFI_SUCCESS);
  EXPECT_EQ(gPolicyHandlers.ImageMeasurement, nullptr);
  ASSERT_EQ(measured.InstallImageMeasurement(), EFI_SUCCESS);
  EXPECT_EQ(Authenticate(loader, &image), EFI_SUCCESS);
  EXPECT_EQ(MeasuredPaths(), std::vector<DevicePathBytes>{loader});
  EXPECT_TRUE(measured.GptDisks().empty());
  ASSERT_EQ(measured.InstallPcd({{kPcdTokenMeasureGptDisk, true}}), EFI_SUCCESS);
  measured.ClearRecords();
  EXPECT_EQ(Authenticate(loader, &image), EFI_SUCCESS);
  EXPECT_EQ(GptDiskPaths(), std::vector<DevicePathBytes>{disk});
  // The boot manager's policy likewise: absent so far, so every load passed it.
  FakeImageLoadPolicy policy;
  policy.verdict = kImageLoadBlock;
  InstallOnNewHandle(ImageLoadPolicyProtocolGuid, &policy.protocol);
  EXPECT_EQ(Authenticate(loader, &image), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(policy.queries, std::vector<DevicePathBytes>{loader});
}

TEST_F(PolicyHandlersTest, BootManagerVerdictRefusesOnlyWhenItsQuerySucceeds) {
  InstallServices();
  FakeImageLoadPolicy policy;
  InstallOnNewHandle(ImageLoadPolicyProtocolGuid, &policy.protocol);
  struct Case {
    const char *name;
    EFI_STATUS status;
    UINT32 verdict;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {"allowed", EFI_SUCCESS, kImageLoadAllow, EFI_SUCCESS},
      {"blocked", EFI_SUCCESS, kImageLoadBlock, EFI_SECURITY_VIOLATION},
      {"blocked, but the query failed", EFI_NOT_FOUND, kImageLoadBlock, EFI_SUCCESS},
      {"blocked with a warning", EFI_WARN_UNKNOWN_GLYPH, kImageLoadBlock, EFI_SUCCESS},
      {"another verdict", EFI_SUCCESS, 2, EFI_SUCCESS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    measured.ClearRecords();
    policy.status = c.status;
    policy.verdict = c.verdict;
    EXPECT_EQ(Authenticate(loader, &image), c.expected);
    // A refusal ends the walk before the measurement.
    EXPECT_EQ(measured.PeImages().size(), c.expected == EFI_SUCCESS ? 1u : 0u);
  }
}

// A controller connection carries no buffer: it is put to the boot manager's policy and never
// to the measured-boot service.
TEST_F(PolicyHandlersTest, ConnectRequestReachesOnlyThePolicy) {
  InstallServices();
  ASSERT_EQ(measured.InstallTcg(), EFI_SUCCESS);
  ASSERT_NE(media.AddBlockDevice(disk, false), nullptr);
  FakeImageLoadPolicy policy;
  InstallOnNewHandle(ImageLoadPolicyProtocolGuid, &policy.protocol);
  EXPECT_EQ(Authenticate(partition, nullptr), EFI_SUCCESS);
  EXPECT_EQ(policy.queries, std::vector<DevicePathBytes>{partition});
  EXPECT_TRUE(measured.PeImages().empty());
  EXPECT_TRUE(measured.GptDisks().empty());
  EXPECT_EQ(measured.TextConversions(), 0u);
  policy.verdict = kImageLoadBlock;
  EXPECT_EQ(Authenticate(partition, nullptr), EFI_SECURITY_VIOLATION);
}

// The text protocol's answers are the firmware support library's, in pool memory the driver
// frees (the fixture's misuse check sees any block freed wrongly).
TEST_F(PolicyHandlersTest, SimulatedTextProtocolGivesTheFirmwareText) {
  InstallServices();
  auto *toText = Locate<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL>(EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID);
  ASSERT_NE(toText, nullptr);
  const DevicePathBytes rom = OptionRom(0, 0, 0);
  CHAR16 *text = toText->ConvertDevicePathToText(sim::AsDevicePath(rom), FALSE, TRUE);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x0,0x0)/Offset(0x0,0x1FFFF)");
  EXPECT_EQ(bs->FreePool(text), EFI_SUCCESS);
  const DevicePathBytes pci = DevicePathBuilder().Pci(0x1F, 3).Build();
  text = toText->ConvertDeviceNodeToText(sim::AsDevicePath(pci), FALSE, TRUE);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"Pci(0x1F,0x3)");
  EXPECT_EQ(bs->FreePool(text), EFI_SUCCESS);
  EXPECT_EQ(toText->ConvertDevicePathToText(nullptr, FALSE, TRUE), nullptr);
}

}  // namespace
