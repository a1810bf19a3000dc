/*
 * Publishes the two HII protocols from one object and keeps the registered package lists behind
 * them. Callers enter through static callbacks, which turn the protocol pointer back into the
 * owning object and then work on its shared lists_. NewPackageList parses a list and issues an
 * opaque handle, which RemovePackageList, GetString and GetLanguages later look up. Install makes
 * the protocols reachable, and the object has to outlive their use because the interfaces are its
 * own members.
 */
#include "platform_sim/devices/hii_database.h"

#include <cstring>

#include "platform_sim/platform.h"

namespace sim {

// Each interface carries a back pointer because its services are static. The callbacks cast This
// to the enclosing structure to read owner, which works only while protocol stays its first
// member.
HiiDatabase::HiiDatabase(Platform &platform) : platform_(platform) {
  database_.protocol.NewPackageList = NewPackageList;
  database_.protocol.RemovePackageList = RemovePackageList;
  database_.owner = this;
  strings_.protocol.GetString = GetString;
  strings_.protocol.GetLanguages = GetLanguages;
  strings_.owner = this;
}

HiiDatabase::~HiiDatabase() = default;

EFI_STATUS HiiDatabase::Install() {
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = platform_.BootServices()->InstallProtocolInterface(
      &handle, &EFI_HII_DATABASE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &database_.protocol);
  if (status != EFI_SUCCESS) return status;
  // The first call filled in handle, so the second protocol joins it there instead of getting a
  // new handle.
  return platform_.BootServices()->InstallProtocolInterface(&handle, &EFI_HII_STRING_PROTOCOL_GUID,
                                                            EFI_NATIVE_INTERFACE, &strings_.protocol);
}

HiiDatabase::Registration *HiiDatabase::Find(EFI_HII_HANDLE handle) {
  for (auto &list : lists_) {
    if (list->handle == handle) return list.get();
  }
  return nullptr;
}

EFI_STATUS EFIAPI HiiDatabase::NewPackageList(const EFI_HII_DATABASE_PROTOCOL *This,
                                              const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
                                              EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle) {
  HiiDatabase &self = *reinterpret_cast<const DatabaseInterface *>(This)->owner;
  if (PackageList == nullptr || Handle == nullptr) return EFI_INVALID_PARAMETER;
  auto registration = std::make_unique<Registration>();
  // The list says how long it is; the database reads no further than that.
  const auto *bytes = reinterpret_cast<const uint8_t *>(PackageList);
  std::string error;
  // The registration is not in lists_ yet, so a malformed list is dropped whole and uses up no
  // handle value.
  if (!ReadHiiPackageList(bytes, PackageList->PackageLength, &registration->contents, &error)) {
    self.refusal_ = error;
    return EFI_INVALID_PARAMETER;
  }
  for (const auto &list : self.lists_) {
    // The GUID identifies a list, so a second one with the same 16 bytes is turned down until the
    // first is removed.
    if (std::memcmp(list->contents.guid, registration->contents.guid, 16) == 0) return EFI_INVALID_PARAMETER;
  }
  self.refusal_.clear();
  // Handle values count up and are not reused after a removal, so a stale handle finds nothing
  // rather than a newer list.
  registration->handle = reinterpret_cast<EFI_HII_HANDLE>(self.nextHandle_++);
  registration->driverHandle = DriverHandle;
  *Handle = registration->handle;
  self.lists_.push_back(std::move(registration));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HiiDatabase::RemovePackageList(const EFI_HII_DATABASE_PROTOCOL *This,
                                                 EFI_HII_HANDLE Handle) {
  HiiDatabase &self = *reinterpret_cast<const DatabaseInterface *>(This)->owner;
  for (auto it = self.lists_.begin(); it != self.lists_.end(); ++it) {
    if ((*it)->handle == Handle) {
      self.lists_.erase(it);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI HiiDatabase::GetString(const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *Language,
                                         EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, CHAR16 *String,
                                         UINTN *StringSize, void **StringFontInfo) {
  HiiDatabase &self = *reinterpret_cast<const StringInterface *>(This)->owner;
  if (Language == nullptr || StringId == 0 || StringSize == nullptr) return EFI_INVALID_PARAMETER;
  if (String == nullptr && *StringSize != 0) return EFI_INVALID_PARAMETER;
  Registration *list = self.Find(PackageList);
  if (list == nullptr) return EFI_NOT_FOUND;
  for (const HiiStringPackage &package : list->contents.stringPackages) {
    if (package.language != Language) continue;
    auto it = package.strings.find(StringId);
    // The first package in the requested language decides; a later package with the same language
    // is not searched for the id.
    if (it == package.strings.end()) return EFI_NOT_FOUND;
    // Sizes are in bytes and include the terminator: "Hi" needs (2 + 1) * 2 = 6. Since this is at
    // least 2, a null String, accepted only with size 0, ends in the too-small branch and never
    // reaches the copy.
    const UINTN needed = (it->second.size() + 1) * sizeof(CHAR16);
    if (*StringSize < needed) {
      *StringSize = needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(String, it->second.c_str(), needed);
    *StringSize = needed;
    if (StringFontInfo != nullptr) *StringFontInfo = nullptr;
    return EFI_SUCCESS;
  }
  return EFI_INVALID_LANGUAGE;
}

EFI_STATUS EFIAPI HiiDatabase::GetLanguages(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                            CHAR8 *Languages, UINTN *LanguagesSize) {
  HiiDatabase &self = *reinterpret_cast<const StringInterface *>(This)->owner;
  if (PackageList == nullptr || LanguagesSize == nullptr) return EFI_INVALID_PARAMETER;
  if (Languages == nullptr && *LanguagesSize != 0) return EFI_INVALID_PARAMETER;
  Registration *list = self.Find(PackageList);
  if (list == nullptr) return EFI_NOT_FOUND;
  std::string joined;
  for (const HiiStringPackage &package : list->contents.stringPackages) {
    if (!joined.empty()) joined += ';';
    joined += package.language;
  }
  // Languages "en-US" and "fr-FR" join to 11 characters and need 12 bytes. A list without string
  // packages still needs 1 byte, so a size query with a null buffer returns before the copy.
  const UINTN needed = joined.size() + 1;
  if (*LanguagesSize < needed) {
    *LanguagesSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Languages, joined.c_str(), needed);
  *LanguagesSize = needed;
  return EFI_SUCCESS;
}

}  // namespace sim
