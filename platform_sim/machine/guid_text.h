// GUIDs as people write them in a scenario: registry form with or without braces, or a short
// alias for the few vendor GUIDs a scenario names often. The text forms the simulator prints:
// GuidToString (platform_sim/boot/guid_util.h) and FormatGuidLower (platform_sim/variables/text.h).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "firmware_support/uefi/base.h"
#include "platform_sim/boot/guid_util.h"
#include "platform_sim/variables/text.h"

namespace sim {

// "{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}", the same without braces, any letter case, or an
// alias from GuidAliases().
std::optional<EFI_GUID> ParseGuid(std::string_view text);

struct GuidAlias {
  const char *alias;
  EFI_GUID guid;
};
// "global" (the UEFI global-variable GUID) and the vendor GUIDs the boot manager reads.
const std::vector<GuidAlias> &GuidAliases();

// Registry order: the order in which the text forms sort.
bool GuidTextLess(const EFI_GUID &a, const EFI_GUID &b);

}  // namespace sim
