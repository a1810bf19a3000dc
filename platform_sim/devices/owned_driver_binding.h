// A driver binding protocol that knows the simulator object behind it: the protocol comes first,
// so the This a caller passes to Supported/Start/Stop is the whole record.
#pragma once

#include <cstddef>

#include "firmware_support/uefi/protocols/driver_binding.h"

namespace sim {

template <typename Owner>
struct OwnedDriverBinding {
  EFI_DRIVER_BINDING_PROTOCOL protocol;
  Owner *owner;

  void Set(Owner *of, decltype(EFI_DRIVER_BINDING_PROTOCOL::Supported) supported,
           decltype(EFI_DRIVER_BINDING_PROTOCOL::Start) start, decltype(EFI_DRIVER_BINDING_PROTOCOL::Stop) stop,
           UINT32 version) {
    protocol = EFI_DRIVER_BINDING_PROTOCOL{supported, start, stop, version, nullptr, nullptr};
    owner = of;
  }

  // On a handle of its own, which serves as the binding's image and driver binding handle.
  EFI_STATUS Install(EFI_BOOT_SERVICES *bs) {
    EFI_HANDLE handle = nullptr;
    const EFI_STATUS status =
        bs->InstallProtocolInterface(&handle, &EFI_DRIVER_BINDING_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &protocol);
    protocol.ImageHandle = handle;
    protocol.DriverBindingHandle = handle;
    return status;
  }

  static Owner &OwnerOf(EFI_DRIVER_BINDING_PROTOCOL *This) {
    static_assert(offsetof(OwnedDriverBinding, protocol) == 0);
    return *reinterpret_cast<OwnedDriverBinding *>(This)->owner;
  }
};

}  // namespace sim
