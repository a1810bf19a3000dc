/*
 * Looks up a driver by exact, case-sensitive name in a small constant table; the returned pointer
 * refers to static storage, so it stays valid and must not be freed.
 */
#include "platform_sim/machine/driver_modules.h"

namespace sim {

namespace {

constexpr DriverModule kDriverModules[] = {
    {"BootManagerDxe", "BootManagerEntryPoint",
     FW_GUID(0x3B1D8E52, 0x6A0F, 0x4C7D, 0x9E, 0x21, 0x5F, 0x0A, 0x7C, 0x44, 0xB1, 0x90)},
    {"ImageSecurityDxe", "ImageSecurityEntryPoint",
     FW_GUID(0x7E2C4A91, 0x0D5B, 0x4F38, 0xA6, 0x1E, 0x92, 0xC3, 0x08, 0x5D, 0x7A, 0x11)},
};

}  // namespace

const DriverModule *FindDriverModule(std::string_view name) {
  for (const auto &m : kDriverModules)
    if (name == m.name) return &m;
  return nullptr;
}

}  // namespace sim
