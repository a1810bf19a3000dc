// JSON parsers keep the last of two equal keys in one object and drop the first without a word;
// a scenario or a tool's input that repeats one is refused instead, since one of the two values
// would be lost.
#pragma once

#include <optional>
#include <string>

namespace sim {

// The first key that appears twice in one object of the JSON `text`; nullopt when there is
// none (or the text is not JSON, which the caller's own parse reports). Linear in the text.
std::optional<std::string> FirstRepeatedKey(const std::string &text);

}  // namespace sim
