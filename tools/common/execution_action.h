// The text of an EFI_IMAGE_EXECUTION_ACTION, in the standard's constant names, for every tool
// that shows an image execution information table.
#pragma once

#include <cstdint>
#include <string>

namespace tools {

// "EFI_IMAGE_EXECUTION_INITIALIZED|EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED"; an unknown result as
// "AUTHENTICATION_7", other bits as "|0x100".
std::string ExecutionActionText(uint32_t action);

}  // namespace tools
