/*
 * Computes the image size a configuration calls for by keeping a running maximum in ImageReach,
 * together with the reason for the largest demand. ComputeImageReach goes through the stages in
 * order: the searches, the hand-off to the firmware, then the region pass when an update follows.
 * Each stage reports its end position through Need, and the flash mode from FreshMode decides
 * which ones count.
 */
#include "tools/flash-check/image_reach.h"

#include <stdio.h>

#include "flash_agent/agent_state.h"

namespace {
constexpr uint64_t kCapsuleHeaderBytes = 30;  // GUID, HeaderSize, CapsuleImageSize, ImageDataOffset

// On a tie the earlier reason stays, so the order of the calls decides which one the user reads.
void Need(ImageReach &reach, uint64_t bytes, const std::string &reason) {
  if (bytes > reach.bytes) {
    reach.bytes = bytes;
    reach.reason = reason;
  }
}

std::string Hex(uint64_t value) {
  char text[24];
  snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// The mode a freshly loaded library chooses for this configuration (the last rule that applies).
FlashUpdateMode FreshMode(const TevoFirmwareHeaderFields &c) {
  // Later rules override earlier ones: with both BiosGuardSupport and AplFlashSize nonzero the
  // result is APLMode.
  FlashUpdateMode mode = SmiFlashMode;
  if (c.BiosGuardSupport != 0) mode = BiosGuardMode;
  if (c.BIOS_GUARD_MEUD_SUPPORT != 0) mode = BiosGuardMeUpMode;
  if (c.AplFlashSize != 0) mode = APLMode;
  return mode;
}

// Little-endian; the caller must make sure that at + 4 bytes exist. The top byte is widened to
// unsigned first, since shifting 0x80 or more by 24 would not fit a signed int.
uint32_t Read32(const std::vector<uint8_t> &b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The BIOS Guard hand-off; returns where a following region pass starts in the image.
uint64_t BiosGuardHandoffReach(ImageReach &reach, const TevoFirmwareHeaderFields &c,
                               const std::vector<uint8_t> &image, bool biosGuardActive) {
  if (c.BiosGuardSupport == 1) {
    bool meud = c.BIOS_GUARD_MEUD_SUPPORT == 1;
    Need(reach, meud ? c.BiosGuardMeUdRecoveryImageSize : c.BiosGuardRecoveryImageSize,
         std::string("the BIOS Guard image copy (") +
             (meud ? "BiosGuardMeUdRecoveryImageSize" : "BiosGuardRecoveryImageSize") + ")");
    return 0;
  }
  if (!biosGuardActive) return 0;
  Need(reach, kCapsuleHeaderBytes, "the capsule header");
  // The size and offset fields cannot be read from a shorter image. The 30 bytes demanded just
  // above already exceed its size, so the caller refuses it whatever is returned here.
  if (image.size() < kCapsuleHeaderBytes) return 0;
  Need(reach, Read32(image, 24), "the BIOS Guard upload of CapsuleImageSize bytes");
  return image[28] | image[29] << 8;
}
}  // namespace

ImageReach ComputeImageReach(const TevoFirmwareHeaderFields &c, const std::vector<uint8_t> &image,
                             bool biosGuardActive, bool update) {
  ImageReach reach;
  Need(reach, c.FlashPartSize, "the $QFWLIST$ search over FlashPartSize bytes");
  FlashUpdateMode mode = FreshMode(c);
  switch (mode) {
    case BiosGuardMode:
      Need(reach, c.BiosGuardRecoveryImageSize, "the $BOOTEFI$ window of BiosGuardRecoveryImageSize bytes");
      break;
    case BiosGuardMeUpMode:
      Need(reach, c.BiosGuardMeUdRecoveryImageSize,
           "the $BOOTEFI$ window of BiosGuardMeUdRecoveryImageSize bytes");
      break;
    case APLMode:
      break;  // FlashPartSize bytes, counted above
    default:
      Need(reach, c.FLASH_SIZE, "the $BOOTEFI$ window that ends at FLASH_SIZE");
      break;
  }

  if (c.BiosFlashTransferSmiNumber == 0) {
    bool bg = c.BiosGuardSupport != 0;
    uint64_t size = !bg                              ? c.FWCapImageSize
                    : c.BIOS_GUARD_MEUD_SUPPORT != 0 ? c.BiosGuardMeUdRecoveryImageSize
                                                     : c.BiosGuardRecoveryImageSize;
    Need(reach, size, "the OFBD hand-off of " + Hex(size) + " bytes");
    return reach;  // the OFBD result ends the call: no region pass
  }

  uint64_t regionBase = 0;
  if (mode == APLMode) {
    Need(reach, kCapsuleHeaderBytes, "the capsule header");
    Need(reach, c.FlashPartSize, "the APL SMI flash copy of FlashPartSize bytes");
  } else if (mode == SmiFlashMode && !biosGuardActive) {
    Need(reach, kCapsuleHeaderBytes, "the capsule header");
    Need(reach, c.FWCapImageSize, "the SMI secure flash copy of FWCapImageSize bytes");
  } else {
    // Reached in both BIOS Guard modes, and in SMI flash mode when the firmware reports BIOS Guard
    // active. The capsule's data offset then shifts all region reads.
    regionBase = BiosGuardHandoffReach(reach, c, image, biosGuardActive);
  }

  // A check only counts the region pass's blocks; an update copies them from the image.
  if (update) {
    uint64_t bootBlock = c.BootBlockSize <= c.FLASH_SIZE ? c.BootBlockSize : c.FLASH_SIZE;
    if (bootBlock != 0) Need(reach, regionBase + c.FLASH_SIZE, "the region pass's boot block");
    for (int i = 0; i < 5; ++i) {
      const RegionRange &r = c.RegionTable[i];
      // With regionBase 30, Offset 0x1000 and Size 0x1000 the pass reads up to 0x201E. The sum is
      // 64-bit because regionBase leads it, so large 32-bit table values do not wrap.
      if (r.Size != 0)
        Need(reach, regionBase + r.Offset + r.Size,
             "the region pass's RegionTable[" + std::to_string(i) + "]");
    }
  }
  return reach;
}
