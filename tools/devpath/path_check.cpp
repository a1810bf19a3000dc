/*
 * Walks the nodes of a binary device path from byte 0, checking each header and length before
 * using it, and turns the first fault into a sentence. When the walk reaches a sound end node,
 * IsDevicePathWellFormedWithin still has to agree before the path counts as valid.
 */
#include "tools/devpath/path_check.h"

#include "firmware_support/device_path_util.h"

namespace {

std::string At(size_t offset, uint8_t type, uint8_t subType) {
  return "node at byte " + std::to_string(offset) + " (type " + std::to_string(type) + ", subtype " +
         std::to_string(subType) + ")";
}

PathCheck Refused(std::string problem) {
  return {false, 0, std::move(problem)};
}

}  // namespace

PathCheck CheckDevicePath(const uint8_t *Data, size_t Size) {
  size_t offset = 0;
  for (;;) {
    // offset never exceeds Size, because a node is stepped over only after its length was found to
    // fit, so this subtraction cannot wrap.
    if (Size - offset < 4) {
      return Refused(offset == 0 ? "the input holds no device path node (" + std::to_string(Size) + " bytes)"
                                 : "the path ends at byte " + std::to_string(offset) +
                                       " without an end-of-path node");
    }
    const uint8_t type = Data[offset];
    const uint8_t subType = Data[offset + 1];
    // The length is little-endian and counts the header: bytes 0x0A 0x01 give 0x010A, 266 bytes.
    const size_t length = Data[offset + 2] | (Data[offset + 3] << 8);
    // A length of 0 would otherwise leave offset where it is and loop forever.
    if (length < 4) {
      return Refused(At(offset, type, subType) + " has length " + std::to_string(length) +
                     ", less than its 4-byte header");
    }
    if (type == 0x7F && subType == 0xFF) {
      if (length != 4) {
        return Refused("end-of-path node at byte " + std::to_string(offset) + " has length " +
                       std::to_string(length) + ", not 4");
      }
      offset += 4;
      break;
    }
    if (length > Size - offset) {
      return Refused(At(offset, type, subType) + " is " + std::to_string(length) + " bytes long but only " +
                     std::to_string(Size - offset) + " bytes are left");
    }
    // Six bytes are the header plus one 16-bit character, so a lone terminator passes as an empty
    // name. The fit test above makes the last two bytes readable.
    if (type == 4 && subType == 4 &&
        (length < 6 || (length & 1) != 0 || Data[offset + length - 1] != 0 ||
         Data[offset + length - 2] != 0)) {
      return Refused("file-path " + At(offset, type, subType) +
                     ": the name is not terminated by a 0 character");
    }
    offset += length;
  }
  // The firmware's own check has the last word.
  if (!IsDevicePathWellFormedWithin(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Data), Size)) {
    return Refused("the firmware's validity check refuses the path");
  }
  return {true, offset, ""};
}
