// Readable values for the variables the boot manager owns (Timeout as a number, BootOrder as
// option names, load options by description ...).
#pragma once

#include <string>
#include <string_view>

#include "firmware_support/uefi/base.h"
#include "platform_sim/machine/text_codec.h"

namespace bootsim {

using sim::Bytes;

// "" when the tool has no decoder for the variable; a decoder that meets data of the wrong shape
// says so ("malformed: 3 bytes, expected 2") rather than guessing.
std::string DecodeVariable(std::string_view name, const EFI_GUID &guid, const Bytes &data);

}  // namespace bootsim
