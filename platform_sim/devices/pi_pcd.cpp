/*
 * Serves platform configuration values through protocol members that carry no interface pointer.
 * The constructor fills the member table and makes the object current in g_serving, and each
 * getter finds its values through that pointer. Install publishes the table on a new handle.
 */
#include "platform_sim/devices/pi_pcd.h"

#include <cstring>

#include "platform_sim/platform.h"

namespace sim {

namespace {

PiPcdDatabase *g_serving = nullptr;  // the protocol's members get no This

}  // namespace

PiPcdDatabase::PiPcdDatabase(Platform &platform) : platform_(platform) {
  protocol_.Get8 = Get8;
  protocol_.Get16 = Get16;
  protocol_.Get32 = Get32;
  protocol_.Get64 = Get64;
  protocol_.GetBool = GetBool;
  g_serving = this;
}

PiPcdDatabase::~PiPcdDatabase() {
  // A newer database may have taken over g_serving, and it must keep serving when an older one
  // goes.
  if (g_serving == this) g_serving = nullptr;
}

EFI_STATUS PiPcdDatabase::Install() {
  EFI_HANDLE handle = nullptr;
  return platform_.BootServices()->InstallProtocolInterface(&handle, &EFI_PCD_PROTOCOL_GUID,
                                                            EFI_NATIVE_INTERFACE, &protocol_);
}

PiPcdDatabase::TokenKey PiPcdDatabase::Key(const EFI_GUID &space, UINTN token) {
  uint64_t halves[2];
  // The 16 GUID bytes become two integers, so the pair's own ordering can key the map.
  std::memcpy(halves, &space, sizeof halves);
  return {{halves[0], halves[1]}, token};
}

uint64_t PiPcdDatabase::Value(const EFI_GUID *space, UINTN token) {
  if (g_serving == nullptr || space == nullptr) return 0;
  auto it = g_serving->values_.find(Key(*space, token));
  return it == g_serving->values_.end() ? 0 : it->second;
}

// Narrower getters keep the low bits: a stored 0x1234 reads 0x34 here.
UINT8 EFIAPI PiPcdDatabase::Get8(const EFI_GUID *Guid, UINTN Token) {
  return static_cast<UINT8>(Value(Guid, Token));
}
UINT16 EFIAPI PiPcdDatabase::Get16(const EFI_GUID *Guid, UINTN Token) {
  return static_cast<UINT16>(Value(Guid, Token));
}
UINT32 EFIAPI PiPcdDatabase::Get32(const EFI_GUID *Guid, UINTN Token) {
  return static_cast<UINT32>(Value(Guid, Token));
}
UINT64 EFIAPI PiPcdDatabase::Get64(const EFI_GUID *Guid, UINTN Token) {
  return Value(Guid, Token);
}
BOOLEAN EFIAPI PiPcdDatabase::GetBool(const EFI_GUID *Guid, UINTN Token) {
  return Value(Guid, Token) != 0 ? TRUE : FALSE;
}

}  // namespace sim
