// GUIDs as host-side keys and text.
#pragma once

#include <cstring>
#include <functional>
#include <string>

#include "firmware_support/uefi/base.h"

namespace sim {

// Registry form, upper case: {8BE4DF61-93CA-11D2-AA0D-00E098032B8C}.
std::string GuidToString(const EFI_GUID &guid);

struct GuidLess {
  bool operator()(const EFI_GUID &a, const EFI_GUID &b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
};

struct GuidHash {
  size_t operator()(const EFI_GUID &g) const {
    UINT64 lo, hi;
    std::memcpy(&lo, &g, 8);
    std::memcpy(&hi, reinterpret_cast<const UINT8 *>(&g) + 8, 8);
    return std::hash<UINT64>()(lo * 0x9E3779B97F4A7C15ULL ^ hi);
  }
};

}  // namespace sim
