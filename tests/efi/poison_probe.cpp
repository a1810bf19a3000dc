// Compiled by efi_firmware_object_poisons_std as a firmware object: any mention of the standard
// library namespace must fail the compile. FW_PROBE_CONTROL builds the same file without it,
// so that a failure can only come from the poison.
#include "firmware_support/uefi/base.h"

namespace fake {
inline UINTN Length() {
  return 1;
}
}  // namespace fake

#if defined(FW_PROBE_CONTROL)
UINTN ProbeLength() {
  return fake::Length();
}
#else
namespace std = fake;
UINTN ProbeLength() {
  return std::Length();
}
#endif
