// The identity strings read out of what disks report: the ATA serial kept in the byte order the
// disk stores, the NVMe serial without its blank padding, and the bounds of both readers.
#include "boot_manager/core/boot_devices/identity_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform_sim/devices/ata_disk.h"

namespace {

TEST(IdentityText, AtaSerialIsTheFieldAsStoredWithItsPairsSwapped) {
  auto identify = sim::MakeAtaIdentifyData("WD-WX12345678", "WDC WD10SPZX");
  CHAR8 serial[kSerialTextSize];
  ASSERT_TRUE(AtaSerialText(identify.data(), identify.size(), serial));
  // "WD-WX12345678" padded to 20 characters, each pair of characters stored high byte first.
  EXPECT_STREQ(serial, "DWW-1X325476 8      ");
}

TEST(IdentityText, ReadersRefuseDataTooShortForTheField) {
  std::vector<UINT8> data(64, 'A');
  CHAR8 serial[kSerialTextSize];
  EXPECT_TRUE(AtaSerialText(data.data(), 40, serial));
  EXPECT_FALSE(AtaSerialText(data.data(), 39, serial));
  EXPECT_STREQ(serial, "");
  EXPECT_TRUE(NvmeSerialText(data.data(), 24, serial));
  EXPECT_FALSE(NvmeSerialText(data.data(), 23, serial));
  EXPECT_FALSE(NvmeSerialText(nullptr, 4096, serial));
}

TEST(IdentityText, NvmeSerialLosesOnlyItsTrailingBlanks) {
  struct Case {
    const char *field;  // the 20 bytes at offset 4
    const char *text;
  } cases[] = {
      {"S4EWNX0R123456      ", "S4EWNX0R123456"},
      {"  LEADING  INSIDE   ", "  LEADING  INSIDE"},
      {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST"},
      {"                    ", ""},
  };
  for (const Case &c : cases) {
    std::vector<UINT8> identify(4096, 0);
    std::memcpy(identify.data() + 4, c.field, 20);
    CHAR8 serial[kSerialTextSize];
    ASSERT_TRUE(NvmeSerialText(identify.data(), identify.size(), serial));
    EXPECT_STREQ(serial, c.text) << c.field;
  }
}

TEST(IdentityText, CopiesStopBeforeTheBufferEnds) {
  CHAR16 buffer[4];
  EXPECT_EQ(CopyWideText(u"ABCDEF", buffer, 4), 3u);
  EXPECT_EQ(std::u16string(buffer), u"ABC");
  EXPECT_EQ(CopyWideText(u"ABCDEF", buffer, 0), 0u);
  EXPECT_EQ(WidenAsciiText("XY\0Z", 4, buffer, 4), 2u);
  EXPECT_EQ(std::u16string(buffer), u"XY");
  EXPECT_EQ(WidenAsciiText("WXYZ", 2, buffer, 4), 2u);  // no terminator in the source
  CHAR16 padded[] = u"name   ";
  EXPECT_EQ(TrimTrailingBlanks(padded), 4u);
  EXPECT_EQ(std::u16string(padded), u"name");
}

}  // namespace
