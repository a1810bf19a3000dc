// A driver that names the controllers it manages through Component Name 2 (RFC 4646 languages,
// ";"-separated) and/or Component Name (ISO 639-2 codes run together). It opens a protocol of
// each controller by driver, and of a parent by child controller for each child it names, as a
// UEFI driver does, so that the opens show who manages what. The languages asked are recorded.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "firmware_support/uefi/protocols/component_name.h"

namespace sim {

class Platform;

class NamedDriver {
 public:
  struct Versions {
    bool name2 = true;
    bool name1 = false;
  };

  NamedDriver(Platform &platform, Versions versions, std::string languages2 = "en-US;en",
              std::string languages1 = "eng");
  NamedDriver(const NamedDriver &) = delete;
  NamedDriver &operator=(const NamedDriver &) = delete;

  // The protocols on a handle of the driver's own.
  EFI_STATUS Install();
  EFI_HANDLE Handle() const { return handle_; }

  // Opens `protocol` of `controller` by driver and answers `name` for it.
  EFI_STATUS Manage(EFI_HANDLE controller, const EFI_GUID &protocol, const std::u16string &name);
  // Opens `protocol` of `parent` by child controller for `child` and answers `name` for the child.
  EFI_STATUS ManageChild(EFI_HANDLE parent, const EFI_GUID &protocol, EFI_HANDLE child,
                         const std::u16string &name);

  // "2:<language>" or "1:<language>" per GetControllerName call, in order.
  const std::vector<std::string> &Asked() const { return asked_; }

 private:
  struct Interface {
    EFI_COMPONENT_NAME2_PROTOCOL protocol;  // first: This is the interface
    NamedDriver *owner;
    int version;
  };
  static EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME2_PROTOCOL *This, const CHAR8 *Language,
                                         CHAR16 **DriverName);
  static EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE Controller,
                                             EFI_HANDLE Child, const CHAR8 *Language, CHAR16 **Name);
  bool Supports(int version, const std::string &language) const;

  Platform &platform_;
  Versions versions_;
  std::string languages2_, languages1_;
  Interface name2_{}, name1_{};
  EFI_HANDLE handle_ = nullptr;
  std::map<std::pair<EFI_HANDLE, EFI_HANDLE>, std::u16string> names_;  // (controller, child)
  std::vector<std::string> asked_;
};

}  // namespace sim
