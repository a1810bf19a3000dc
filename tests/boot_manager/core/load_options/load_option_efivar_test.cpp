// Load options against libefiboot, the library efibootmgr shows and writes them with: an option
// it builds reads at step 46 as the same node, and step 69 writes for a node the bytes it would
// build, which it takes apart into the same attributes, description, paths and optional data.
#include <gtest/gtest.h>

#include "boot_manager/core/load_options/load_option_format.h"
#include "boot_manager/core/load_options/load_option_state.h"
#include "boot_manager/core/load_options/load_option_steps.h"
#include "firmware_support/pool.h"
#include "tests/boot_manager/core/load_options/efiboot_peer.h"
#include "tests/boot_manager/core/load_options/load_option_step_fixture.h"

namespace {

using namespace load_option_test;

// Turns UTF-8 into the UTF-16 text a node holds. It expects well-formed input with characters of
// at most three bytes, which covers the descriptions in the table below.
std::u16string FromUtf8(const std::string &text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += c;
      i += 1;
    } else if ((c & 0xE0) == 0xC0) {
      // Joins five bits of the first byte with six of the second: C3 A8 gives 3 << 6 | 28 hex =
      // E8, the è in one of the descriptions. The 0x3F mask also drops the sign bits of a plain
      // char.
      out += static_cast<char16_t>((c & 0x1F) << 6 | (text[i + 1] & 0x3F));
      i += 2;
    } else {
      out += static_cast<char16_t>((c & 0x0F) << 12 | (text[i + 1] & 0x3F) << 6 | (text[i + 2] & 0x3F));
      i += 3;
    }
  }
  return out;
}

const uint8_t kEspGuid[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                              0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
const uint8_t kMac[6] = {0x52, 0x54, 0x00, 0xAB, 0xCD, 0xEF};

// One option in both of its forms, so that the same table drives reading and writing. storedData
// and nodeData differ only for firmware options, where the prefix is taken off the data and kept
// as the firmware flag.
struct TypicalOption {
  const char *name;
  uint32_t attributes;
  std::string description;
  Bytes pathList;
  Bytes storedData;  // the optional data as stored
  Bytes nodeData;    // what the node keeps of it
  bool firmware;
};

std::vector<TypicalOption> TypicalOptions() {
  // 26 bytes that do not start with the firmware prefix, so they must pass through unchanged in
  // both directions.
  const Bytes windowsData =
      Concat({Bytes{'W', 'I', 'N', 'D', 'O', 'W', 'S', 0, 1, 0, 0, 0, 0x88, 0}, Bytes(12, 0x5A)});
  return {
      {"shim on a GPT disk",
       1,
       "debian",
       efiboot_peer::HardDiskFile(1, 2048, 1048576, kEspGuid, "\\EFI\\debian\\shimx64.efi"),
       {},
       {},
       false},
      {"Windows Boot Manager with its data", 1, "Windows Boot Manager",
       efiboot_peer::HardDiskFile(1, 2048, 204800, kEspGuid, "\\EFI\\Microsoft\\Boot\\bootmgfw.efi"),
       windowsData, windowsData, false},
      {"full path to a SATA disk",
       1,
       "Linux",
       efiboot_peer::PciSataHardDiskFile(2, kEspGuid, "\\EFI\\linux\\grubx64.efi"),
       {},
       {},
       false},
      {"PXE, firmware option",
       1,
       "UEFI: PXE IPv4 Intel(R) Ethernet",
       efiboot_peer::PciMac(kMac),
       Concat({FirmwarePrefix()}),
       {},
       true},
      {"USB, hidden and inactive, firmware data",
       0x8,
       "UEFI: USB Système",
       efiboot_peer::PciUsb(3),
       Concat({FirmwarePrefix(), {0x11, 0x22}}),
       {0x11, 0x22},
       true},
      // (libefiboot builds options of one path only.)
      {"an application, category bit set", 0x101, "Shell", efiboot_peer::PciUsb(1), {0x01}, {0x01}, false},
  };
}

// Adds nothing to the step fixture and only gives these tests a suite name of their own.
class EfibootCompatibilityTest : public LoadOptionStepTest {};

TEST_F(EfibootCompatibilityTest, OptionsLibefibootBuildsReadAsTheSameNodes) {
  const std::vector<TypicalOption> options = TypicalOptions();
  std::vector<UINT16> order;
  for (size_t i = 0; i < options.size(); ++i) {
    const TypicalOption &o = options[i];
    const Bytes bytes = efiboot_peer::CreateLoadOption(o.attributes, o.pathList, o.description, o.storedData);
    // Only the last digit varies, so the table can have at most ten rows; row 5 is stored as
    // Boot0005.
    std::u16string variable = u"Boot000" + std::u16string(1, static_cast<char16_t>(u'0' + i));
    Put(variable, bytes);
    order.push_back(static_cast<UINT16>(i));
  }
  // The variables and their order have to be in place before the steps run, since step 46 makes
  // the nodes from them.
  PutBootOrder(order);
  RunStep(44);
  RunStep(46);
  const std::vector<NodeView> nodes = Views(gLoadOptions.BootOptions);
  // Stops the test on a wrong count, because the loop below indexes nodes by the table's size.
  ASSERT_EQ(nodes.size(), options.size());
  for (size_t i = 0; i < options.size(); ++i) {
    const TypicalOption &o = options[i];
    SCOPED_TRACE(o.name);
    EXPECT_EQ(nodes[i].attributes, o.attributes);
    EXPECT_EQ(nodes[i].description, FromUtf8(o.description));
    EXPECT_EQ(nodes[i].pathList, o.pathList);
    EXPECT_EQ(nodes[i].optionalData, o.nodeData);
    EXPECT_EQ(nodes[i].firmware, o.firmware);
    // Checks the order as well as the number: the nodes must come in the sequence given to
    // PutBootOrder.
    EXPECT_EQ(nodes[i].number, i);
  }
}

TEST_F(EfibootCompatibilityTest, Step69WritesWhatLibefibootBuildsAndReadsBack) {
  const std::vector<TypicalOption> options = TypicalOptions();
  // Runs before the nodes are added, matching the other test, where step 44 also comes ahead of
  // anything in BootOptions.
  RunStep(44);
  for (size_t i = 0; i < options.size(); ++i) {
    const TypicalOption &o = options[i];
    BootOptionNode *node = AppendOptionNode(&gLoadOptions.BootOptions);
    node->Attributes = o.attributes;
    const std::u16string description = FromUtf8(o.description);
    // The size counts the terminator and two bytes per character: "debian" takes (6 + 1) * 2 = 14
    // bytes.
    node->Description = static_cast<CHAR16 *>(
        PoolAllocCopy(EfiBootServicesData, (description.size() + 1) * 2, description.c_str()));
    node->FilePathList = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(
        PoolAllocCopy(EfiBootServicesData, o.pathList.size(), o.pathList.data()));
    node->FilePathListSize = o.pathList.size();
    // For an option without data the pointer and size keep the values AppendOptionNode gave them.
    if (!o.nodeData.empty()) {
      node->OptionalData =
          static_cast<UINT8 *>(PoolAllocCopy(EfiBootServicesData, o.nodeData.size(), o.nodeData.data()));
      node->OptionalDataSize = o.nodeData.size();
    }
    node->IsFirmwareOption = o.firmware;
    // Must agree with the names read back below: row 0 is Boot0020 and row 5 is Boot0025.
    node->OptionNumber = static_cast<UINT16>(0x20 + i);
    node->OrderKey = static_cast<UINT32>(i);
  }
  RunStep(69);
  for (size_t i = 0; i < options.size(); ++i) {
    const TypicalOption &o = options[i];
    SCOPED_TRACE(o.name);
    char16_t name[] = u"Boot0020";
    name[7] = static_cast<char16_t>(u'0' + i);
    const std::optional<Bytes> written = Get(name);
    ASSERT_TRUE(written.has_value());
    // The node holds only nodeData, so step 69 has to put the firmware prefix back: 11 22 must be
    // stored as 00 00 42 4F 11 22.
    EXPECT_EQ(*written,
              efiboot_peer::CreateLoadOption(o.attributes, o.pathList, o.description, o.storedData));
    const efiboot_peer::Decoded decoded = efiboot_peer::DecodeLoadOption(*written);
    // The other decoded fields mean nothing for an option that is not valid, so the test stops
    // here in that case.
    ASSERT_TRUE(decoded.valid);
    EXPECT_EQ(decoded.attributes, o.attributes);
    EXPECT_EQ(decoded.description, o.description);
    EXPECT_EQ(decoded.pathList, o.pathList);
    EXPECT_EQ(decoded.optionalData, o.storedData);
  }
}

}  // namespace
