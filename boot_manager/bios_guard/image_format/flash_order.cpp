/*
 * Decodes the hexadecimal flash order that follows the configuration text on the image's first
 * line. ReadFlashOrder checks signature and text, measures the digits up to the CR LF, and only
 * then converts them, so the conversion loop needs no bounds checks of its own. The order is
 * cleared at the start and again on a bad digit, so a failure leaves no partial order behind.
 */
#include "boot_manager/bios_guard/image_format/flash_order.h"

#include "firmware_support/memory.h"

namespace {

// 1025 characters still make 512 bytes (the odd last digit is ignored); 1026 are too many.
constexpr UINTN kMaxOrderCharacters = kPfatMaxOrderBytes * 2 + 1;

INTN HexValue(UINT8 C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  // Negative, so that a bad character cannot be mistaken for the digit 0.
  return -1;
}

}  // namespace

EFI_STATUS ReadFlashOrder(const PfatImage &Image, PfatFlashOrder *Order, PfatDiagnostic *Diagnostic) {
  ZeroBytes(Order, sizeof(*Order));
  if (!PfatHasSignature(Image))
    return PfatFail(Diagnostic, EFI_INVALID_PARAMETER, PfatFault::NoSignature, kPfatSignatureOffset);
  if (Image.Size < kPfatOrderDigitsOffset ||
      CompareBytes(Image.Bytes + kPfatConfigurationOffset, kPfatConfigurationText,
                   kPfatConfigurationLength) != 0)
    return PfatFail(Diagnostic, EFI_INVALID_PARAMETER, PfatFault::NoConfigurationLine,
                    kPfatConfigurationOffset);

  const UINTN headerSize = PfatHeaderSize(Image);
  UINTN count = 0;
  for (;;) {
    const UINTN at = kPfatOrderDigitsOffset + count;
    // Tested before the bytes are read, because the CR LF comparison looks at two of them.
    if (count > headerSize || count > kMaxOrderCharacters || at + 1 >= Image.Size)
      return PfatFail(Diagnostic, EFI_ABORTED, PfatFault::OrderTooLong, kPfatOrderDigitsOffset);
    if (Image.Bytes[at] == '\r' && Image.Bytes[at + 1] == '\n') break;
    ++count;
  }

  const UINT8 *digits = Image.Bytes + kPfatOrderDigitsOffset;
  const UINTN bytes = count / 2;
  for (UINTN i = 0; i < bytes; ++i) {
    const INTN high = HexValue(digits[2 * i]), low = HexValue(digits[2 * i + 1]);
    if (high < 0 || low < 0) {
      const UINTN bad = high < 0 ? 2 * i : 2 * i + 1;
      ZeroBytes(Order, sizeof(*Order));
      return PfatFail(Diagnostic, EFI_UNSUPPORTED, PfatFault::OrderNotHex, kPfatOrderDigitsOffset + bad);
    }
    // Only the second byte of each pair is kept, though the first must be valid hexadecimal too.
    // The digits 01020300 give Positions[0] = 2, Positions[1] = 0 and a count of 2.
    if (i % 2 == 1) Order->Positions[i / 2] = static_cast<UINT8>(high * 16 + low);
  }
  // A last byte without a partner is dropped. A line with no digits gives a count of 0 and still
  // succeeds.
  Order->Count = bytes / 2;
  return EFI_SUCCESS;
}
