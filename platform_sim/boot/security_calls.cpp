/*
 * Calls the security protocol members through RunCodeAt, keeps the status they return, then shows
 * the observer, if one is set, a SecurityCall built from the arguments and that status. The
 * observer gets a const record, and the caller gets the local status, so observing does not alter
 * the verdict.
 */
#include "platform_sim/boot/security_calls.h"

#include "platform_sim/trap/image_guard.h"

namespace sim {

EFI_STATUS SecurityCalls::FileAuthentication(EFI_SECURITY2_ARCH_PROTOCOL *protocol,
                                             SecurityCall::Request request,
                                             const EFI_DEVICE_PATH_PROTOCOL *path, void *buffer, UINTN size,
                                             BOOLEAN bootPolicy) {
  EFI_STATUS status = EFI_SUCCESS;
  RunCodeAt(reinterpret_cast<const void *>(protocol->FileAuthentication),
            [&] { status = protocol->FileAuthentication(protocol, path, buffer, size, bootPolicy); });
  if (observer_) {
    SecurityCall call;
    // Comes from the caller, since the same member serves both LoadImage and ConnectController.
    call.request = request;
    call.path = path;
    call.buffer = buffer;
    call.bufferSize = size;
    call.bootPolicy = bootPolicy;
    call.status = status;
    observer_(call);
  }
  return status;
}

EFI_STATUS SecurityCalls::FileAuthenticationState(EFI_SECURITY_ARCH_PROTOCOL *protocol,
                                                  UINT32 authenticationStatus,
                                                  const EFI_DEVICE_PATH_PROTOCOL *path) {
  EFI_STATUS status = EFI_SUCCESS;
  RunCodeAt(reinterpret_cast<const void *>(protocol->FileAuthenticationState),
            [&] { status = protocol->FileAuthenticationState(protocol, authenticationStatus, path); });
  if (observer_) {
    SecurityCall call;
    // buffer, bufferSize and bootPolicy keep their defaults: this member takes no file.
    call.request = SecurityCall::Request::kAuthenticationState;
    call.path = path;
    call.authenticationStatus = authenticationStatus;
    call.status = status;
    observer_(call);
  }
  return status;
}

}  // namespace sim
