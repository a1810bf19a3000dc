/*
 * Plays a driver that names its controllers through the Component Name protocols, in either or
 * both versions. Manage and ManageChild open a protocol with the driver's handle as agent and
 * record a name, which GetControllerName later looks up by controller and child. Install comes
 * before them, since it passes handle_ to be filled in.
 */
#include "platform_sim/devices/named_driver.h"

#include "platform_sim/platform.h"

namespace sim {

NamedDriver::NamedDriver(Platform &platform, Versions versions, std::string languages2,
                         std::string languages1)
    : platform_(platform),
      versions_(versions),
      languages2_(std::move(languages2)),
      languages1_(std::move(languages1)) {
  // The tables point into the language members, not the moved-from parameters, so those strings
  // must stay unchanged. Both versions share the same callbacks; the version field tells them
  // apart.
  name2_.protocol = {GetDriverName, GetControllerName, languages2_.c_str()};
  name2_.owner = this;
  name2_.version = 2;
  name1_.protocol = {GetDriverName, GetControllerName, languages1_.c_str()};
  name1_.owner = this;
  name1_.version = 1;
}

EFI_STATUS NamedDriver::Install() {
  EFI_BOOT_SERVICES *bs = platform_.BootServices();
  EFI_STATUS status = EFI_SUCCESS;
  if (versions_.name2) {
    status = bs->InstallProtocolInterface(&handle_, &EFI_COMPONENT_NAME2_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                          &name2_.protocol);
    if (status != EFI_SUCCESS) return status;
  }
  // Uses the same handle_, so both versions sit on one handle. With neither selected, nothing is
  // installed and the result is still success.
  if (versions_.name1) {
    status = bs->InstallProtocolInterface(&handle_, &EFI_COMPONENT_NAME_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                          &name1_.protocol);
  }
  return status;
}

EFI_STATUS NamedDriver::Manage(EFI_HANDLE controller, const EFI_GUID &protocol, const std::u16string &name) {
  void *iface = nullptr;
  EFI_STATUS status = platform_.BootServices()->OpenProtocol(controller, &protocol, &iface, handle_,
                                                             controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (status != EFI_SUCCESS) return status;
  // The name is stored only once the open succeeded. A null child marks the controller's own name,
  // matching a GetControllerName call without a child.
  names_[{controller, nullptr}] = name;
  return EFI_SUCCESS;
}

EFI_STATUS NamedDriver::ManageChild(EFI_HANDLE parent, const EFI_GUID &protocol, EFI_HANDLE child,
                                    const std::u16string &name) {
  void *iface = nullptr;
  EFI_STATUS status = platform_.BootServices()->OpenProtocol(parent, &protocol, &iface, handle_, child,
                                                             EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  if (status != EFI_SUCCESS) return status;
  // Keyed by the pair, so one parent can have a different name for each child.
  names_[{parent, child}] = name;
  return EFI_SUCCESS;
}

bool NamedDriver::Supports(int version, const std::string &language) const {
  if (version == 1) {
    // Three-letter codes run together.
    if (language.size() != 3) return false;
    // Steps by whole codes, so "engfra" matches "eng" and "fra" but not "ngf", which straddles
    // two.
    for (size_t i = 0; i + 3 <= languages1_.size(); i += 3) {
      if (languages1_.compare(i, 3, language) == 0) return true;
    }
    return false;
  }
  size_t start = 0;
  for (;;) {
    const size_t end = languages2_.find(';', start);
    // Entries are compared whole: in "en;fr-FR", "fr-FR" matches and "fr" does not. The last entry
    // has no separator and runs to the end of the string.
    if (languages2_.substr(start, end == std::string::npos ? std::string::npos : end - start) == language)
      return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

EFI_STATUS EFIAPI NamedDriver::GetDriverName(EFI_COMPONENT_NAME2_PROTOCOL *, const CHAR8 *, CHAR16 **) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI NamedDriver::GetControllerName(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE Controller,
                                                 EFI_HANDLE Child, const CHAR8 *Language, CHAR16 **Name) {
  const auto &iface = *reinterpret_cast<Interface *>(This);
  NamedDriver &self = *iface.owner;
  if (Language == nullptr || Name == nullptr || Controller == nullptr) return EFI_INVALID_PARAMETER;
  // Logged before the language check, so unsupported requests appear too, for example "2:de".
  // Calls with null arguments have already returned and leave no entry.
  self.asked_.push_back(std::to_string(iface.version) + ":" + Language);
  if (!self.Supports(iface.version, Language)) return EFI_UNSUPPORTED;
  // Finds only the exact pair; a child without a recorded name does not fall back to its parent's.
  // The pointer returned below refers to the stored string, so the caller must neither modify nor
  // free it.
  auto it = self.names_.find({Controller, Child});
  if (it == self.names_.end()) return EFI_UNSUPPORTED;
  *Name = const_cast<CHAR16 *>(it->second.c_str());
  return EFI_SUCCESS;
}

}  // namespace sim
