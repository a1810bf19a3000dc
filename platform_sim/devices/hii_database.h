// The HII database and string protocols as a platform provides them: package lists are read
// (string packages parsed with bounds, a damaged list refused), kept in a copy, and their
// strings served by language, as the UEFI HII string protocol describes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "firmware_support/uefi/protocols/hii.h"
#include "platform_sim/devices/hii_string_package.h"

namespace sim {

class Platform;

class HiiDatabase {
 public:
  struct Registration {
    EFI_HII_HANDLE handle;
    EFI_HANDLE driverHandle;
    HiiPackageListContents contents;
  };

  explicit HiiDatabase(Platform &platform);
  ~HiiDatabase();
  HiiDatabase(const HiiDatabase &) = delete;
  HiiDatabase &operator=(const HiiDatabase &) = delete;

  // Both protocols on one handle of their own.
  EFI_STATUS Install();

  const std::vector<std::unique_ptr<Registration>> &Registrations() const { return lists_; }
  // Why the last list was refused (empty when none was).
  const std::string &LastRefusal() const { return refusal_; }

 private:
  struct DatabaseInterface {
    EFI_HII_DATABASE_PROTOCOL protocol;  // first: This is the interface
    HiiDatabase *owner;
  };
  struct StringInterface {
    EFI_HII_STRING_PROTOCOL protocol;
    HiiDatabase *owner;
  };

  static EFI_STATUS EFIAPI NewPackageList(const EFI_HII_DATABASE_PROTOCOL *This,
                                          const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
                                          EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle);
  static EFI_STATUS EFIAPI RemovePackageList(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle);
  static EFI_STATUS EFIAPI GetString(const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *Language,
                                     EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, CHAR16 *String,
                                     UINTN *StringSize, void **StringFontInfo);
  static EFI_STATUS EFIAPI GetLanguages(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                        CHAR8 *Languages, UINTN *LanguagesSize);

  Registration *Find(EFI_HII_HANDLE handle);

  Platform &platform_;
  DatabaseInterface database_{};
  StringInterface strings_{};
  std::vector<std::unique_ptr<Registration>> lists_;
  uintptr_t nextHandle_ = 0x4849490000;  // opaque handles, never dereferenced
  std::string refusal_;
};

}  // namespace sim
