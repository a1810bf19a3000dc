/*
 * Spells out an action word by splitting it into the initialized flag, a result number in the low
 * three bits, and all remaining bits. Each part is printed, so no set bit is lost from the text.
 */
#include "tools/common/execution_action.h"

#include <cstdio>

#include "image_security/execution_info.h"

namespace tools {

namespace {

struct ActionRow {
  uint32_t value;
  const char *name;
};
constexpr ActionRow kAuthentications[] = {
    {EFI_IMAGE_EXECUTION_AUTH_UNTESTED, "EFI_IMAGE_EXECUTION_AUTH_UNTESTED"},
    {EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED, "EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED"},
    {EFI_IMAGE_EXECUTION_AUTH_SIG_PASSED, "EFI_IMAGE_EXECUTION_AUTH_SIG_PASSED"},
    {EFI_IMAGE_EXECUTION_AUTH_SIG_NOT_FOUND, "EFI_IMAGE_EXECUTION_AUTH_SIG_NOT_FOUND"},
    {EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND, "EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND"},
    {EFI_IMAGE_EXECUTION_POLICY_FAILED, "EFI_IMAGE_EXECUTION_POLICY_FAILED"},
};
constexpr uint32_t kAuthenticationMask = 0x7;

}  // namespace

std::string ExecutionActionText(uint32_t action) {
  std::string text;
  if ((action & EFI_IMAGE_EXECUTION_INITIALIZED) != 0) text = "EFI_IMAGE_EXECUTION_INITIALIZED|";
  // The low bits are one number, not separate flags, so the rows are compared for equality.
  const uint32_t authentication = action & kAuthenticationMask;
  bool named = false;
  for (const auto &row : kAuthentications)
    if (row.value == authentication) {
      text += row.name;
      named = true;
    }
  // For 0x107 the low bits give 7, which has no row, and 0x100 is left over: the text is
  // "AUTHENTICATION_7|0x100".
  if (!named) text += "AUTHENTICATION_" + std::to_string(authentication);
  const uint32_t other = action & ~(kAuthenticationMask | EFI_IMAGE_EXECUTION_INITIALIZED);
  if (other != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "|0x%X", other);
    text += hex;
  }
  return text;
}

}  // namespace tools
