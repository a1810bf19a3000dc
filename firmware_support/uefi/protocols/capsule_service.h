// The platform's capsule service: the boot manager asks it, once the boot options are saved, to
// process the capsules of this boot. Only the first member is relied on.
#pragma once

#include "firmware_support/uefi/base.h"

// {EFE61723-F2EE-4B99-8EE7-572E34A3E429}
inline constexpr EFI_GUID CapsuleServiceProtocolGuid =
    FW_GUID(0xEFE61723, 0xF2EE, 0x4B99, 0x8E, 0xE7, 0x57, 0x2E, 0x34, 0xA3, 0xE4, 0x29);

struct CapsuleServiceProtocol {
  EFI_STATUS(EFIAPI *ProcessCapsules)(CapsuleServiceProtocol *This, UINTN Argument);
};
