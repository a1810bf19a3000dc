// GUIDs as people write them: registry form with or without braces, or a short alias for the
// few vendor GUIDs a scenario names often.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "firmware_support/uefi/base.h"

namespace bootsim {

// "{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}", the same without braces, any letter case, or an
// alias from GuidAliases().
std::optional<EFI_GUID> ParseGuid(std::string_view text);
// Registry form with braces, upper case.
std::string FormatGuid(const EFI_GUID &guid);
// Lower-case form without braces, as efivarfs file names carry it.
std::string FormatGuidLower(const EFI_GUID &guid);

struct GuidAlias {
  const char *alias;
  EFI_GUID guid;
};
// "global" (the UEFI global-variable GUID) and the vendor GUIDs the boot manager reads.
const std::vector<GuidAlias> &GuidAliases();

bool GuidLess(const EFI_GUID &a, const EFI_GUID &b);

}  // namespace bootsim
