// Walking the nodes of a boot option's first device path without trusting its lengths: an
// option's path list comes from a variable that anything may have written.
#pragma once

#include "firmware_support/uefi/device_path.h"

// Yields the nodes of the first path in Size bytes at Path, up to (not including) its
// end-of-path node. The walk stops, as at the end, at a node shorter than its header or longer
// than what is left.
class PathNodeWalk {
 public:
  PathNodeWalk(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size)
      : At(reinterpret_cast<const UINT8 *>(Path)), Left(Path == NULL ? 0 : Size) {}

  // The next node, or NULL at the end.
  const EFI_DEVICE_PATH_PROTOCOL *Next();

 private:
  const UINT8 *At;
  UINTN Left;
};

inline BOOLEAN IsNodeOf(const EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 Type, UINT8 SubType) {
  return Node->Type == Type && Node->SubType == SubType;
}
