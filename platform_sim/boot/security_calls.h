// The core's calls into the security architectural protocols, made in one place: Security2
// FileAuthentication for a LoadImage (with the file) or a ConnectController (without), Security
// FileAuthenticationState for an image's authentication status. Each member is guarded when it
// is a real image's code, and a registered observer sees every call with the verdict, so a tool
// can report what the core asked without touching the driver's protocol.
#pragma once

#include <functional>

#include "firmware_support/uefi/protocols/security.h"

namespace sim {

struct SecurityCall {
  enum class Request : UINT8 {
    kLoad,                 // Security2, from LoadImage
    kConnect,              // Security2, from ConnectController (no file buffer)
    kAuthenticationState,  // Security, from LoadImage
  };
  Request request = Request::kLoad;
  const EFI_DEVICE_PATH_PROTOCOL *path = nullptr;  // as given to the member; may be NULL
  const void *buffer = nullptr;                    // Security2
  UINTN bufferSize = 0;                            // Security2
  BOOLEAN bootPolicy = FALSE;                      // Security2
  UINT32 authenticationStatus = 0;                 // Security
  EFI_STATUS status = EFI_SUCCESS;                 // what the member returned
};

using SecurityObserver = std::function<void(const SecurityCall &)>;

class SecurityCalls {
 public:
  // Replaces the observer; an empty one stops observing. Called after each member returns.
  void SetObserver(SecurityObserver observer) { observer_ = std::move(observer); }

  EFI_STATUS FileAuthentication(EFI_SECURITY2_ARCH_PROTOCOL *protocol, SecurityCall::Request request,
                                const EFI_DEVICE_PATH_PROTOCOL *path, void *buffer, UINTN size,
                                BOOLEAN bootPolicy);
  EFI_STATUS FileAuthenticationState(EFI_SECURITY_ARCH_PROTOCOL *protocol, UINT32 authenticationStatus,
                                     const EFI_DEVICE_PATH_PROTOCOL *path);

 private:
  SecurityObserver observer_;
};

}  // namespace sim
