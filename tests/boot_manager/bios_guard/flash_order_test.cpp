// The flash-order line of types 'a' to 'e': digits to positions, and the limits of the line.
#include "boot_manager/bios_guard/image_format/flash_order.h"

#include "pfat_test_support.h"

namespace {

const std::string kConfig = "ORV_BIOS_GUARD_FLASH_CONFIGURATIONSII";

std::vector<uint8_t> Ordered(const std::string &digits, const std::string &lines = "1 A 1 x\r\n") {
  return sim::BuildPfatImageFromText('a', kConfig + digits, lines, {});
}

struct OrderCase {
  const char *what;
  std::vector<uint8_t> image;
  EFI_STATUS status;
  PfatFault fault;
  std::vector<uint8_t> positions;
};

std::vector<OrderCase> OrderCases() {
  std::vector<uint8_t> no_end = Ordered("0001");
  no_end.resize(54 + 4);  // the digits run to the end of the image
  std::vector<uint8_t> long_for_header = Ordered(std::string(40, '0'));
  const uint32_t small = 30;  // fewer characters than the digits
  memcpy(long_for_header.data(), &small, 4);
  std::vector<uint8_t> no_config = Ordered("0001");
  no_config[17 + 36] = 'X';
  std::vector<uint8_t> positions_256;
  for (int i = 0; i < 256; ++i) positions_256.push_back(static_cast<uint8_t>(255 - i));
  return {
      {"pairs give one position each", Ordered("0002AA01FF00"), EFI_SUCCESS, PfatFault::None, {2, 1, 0}},
      {"lower-case digits", Ordered("00ff"), EFI_SUCCESS, PfatFault::None, {0xFF}},
      {"an odd last digit is ignored", Ordered("000107"), EFI_SUCCESS, PfatFault::None, {1}},
      {"an odd byte count leaves its last byte unused",
       Ordered("00010203"),
       EFI_SUCCESS,
       PfatFault::None,
       {1, 3}},
      {"no digits", Ordered(""), EFI_SUCCESS, PfatFault::None, {}},
      {"512 bytes: 256 pairs", Ordered(sim::PfatOrderDigits(positions_256)), EFI_SUCCESS, PfatFault::None,
       positions_256},
      {"1025 characters still make 512 bytes", Ordered(sim::PfatOrderDigits(positions_256) + "7"),
       EFI_SUCCESS, PfatFault::None, positions_256},
      {"1026 characters are too many",
       Ordered(sim::PfatOrderDigits(positions_256) + "00"),
       EFI_ABORTED,
       PfatFault::OrderTooLong,
       {}},
      {"more characters than the header size", long_for_header, EFI_ABORTED, PfatFault::OrderTooLong, {}},
      {"digits up to the end of the image", no_end, EFI_ABORTED, PfatFault::OrderTooLong, {}},
      {"a character that is not a digit", Ordered("00G1"), EFI_UNSUPPORTED, PfatFault::OrderNotHex, {}},
      {"no configuration text", no_config, EFI_INVALID_PARAMETER, PfatFault::NoConfigurationLine, {}},
      {"type 'f' has none",
       sim::BuildPfatImageFromText('f', "", "1 A 1 x\r\n", {}),
       EFI_INVALID_PARAMETER,
       PfatFault::NoConfigurationLine,
       {}},
  };
}

TEST(FlashOrderTest, DigitsToPositionsAndTheLimitsOfTheLine) {
  for (const OrderCase &c : OrderCases()) {
    SCOPED_TRACE(c.what);
    PfatFlashOrder order;
    PfatDiagnostic diagnostic = {};
    EXPECT_EQ(ReadFlashOrder(ViewOf(c.image), &order, &diagnostic), c.status);
    EXPECT_EQ(diagnostic.Fault, c.fault);
    EXPECT_EQ(std::vector<uint8_t>(order.Positions, order.Positions + order.Count), c.positions);
  }
}

TEST(FlashOrderTest, NotHexNamesTheCharacter) {
  const std::vector<uint8_t> image = Ordered("0001000z");
  PfatFlashOrder order;
  PfatDiagnostic diagnostic = {};
  ASSERT_EQ(ReadFlashOrder(ViewOf(image), &order, &diagnostic), EFI_UNSUPPORTED);
  EXPECT_EQ(diagnostic.Offset, 54u + 7);
}

}  // namespace
