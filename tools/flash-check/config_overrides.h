// Overrides of the flash agent's configuration from a JSON object: members of
// TevoWinBiosFirmwareHeader and of the "$PEHEADER$" group, by name.
#pragma once

#include <string>

// Applies every member of the JSON object in `text` to the live configuration, or none of them:
// either an object of member names and values, or what `agent-config show --json` prints (its
// TevoWinBiosFirmwareHeader and PEHEADER sections; fixed members must keep this build's values).
// false with `error` naming the member on an unknown member, a member given twice or a value
// that does not fit it.
bool ApplyConfigOverrides(const std::string &text, std::string &error);
