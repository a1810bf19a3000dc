// Whole-image SMI secure flash, its APL variant and the BIOS Guard hand-offs.
#include "flash_agent/agent_state.h"
#include "flash_agent/agent_text.h"
#include "flash_agent/config_block.h"
#include "flash_agent/handoffs.h"
#include "flash_agent/hwport.h"

namespace {
// An image must open with these 16 bytes, in this stored order, for IsValidCapsule to accept it.
constexpr UINT8 kSignedCapsuleGuid[16] = {0x8B, 0xA6, 0x3C, 0x4A, 0x23, 0x77, 0xFB, 0x48,
                                          0x80, 0x3D, 0x57, 0x8C, 0xC1, 0xFE, 0xC4, 0x4D};
constexpr UINT32 kCapsuleHeaderSize = 0x800;
constexpr char kCapsuleFormatMessage[] =
    "The file format is not correct. Ensure that the filename extension is .CAP.";

constexpr UINT32 kBgStatusSmi = 0x1E;
constexpr UINT32 kBgUploadSmi = 0x1D;
constexpr UINT32 kBgCommandSmi = 0x1F;
constexpr UINT32 kBgStatusBytes = 259;
// An upload piece has to fit BgTransferData, which ObtainBiosGuardSmiBuffers obtains with 4096
// bytes, exactly this size.
constexpr UINT32 kBgPiece = 0x1000;

// Assembles the value low byte first, so p needs no alignment: bytes 00 08 00 00 read as 0x800.
UINT32 Read32(const UINT8 *p) {
  return static_cast<UINT32>(p[0]) | static_cast<UINT32>(p[1]) << 8 | static_cast<UINT32>(p[2]) << 16 |
         static_cast<UINT32>(p[3]) << 24;
}
void Write32(UINT8 *p, UINT32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<UINT8>(v >> (8 * i));
}
// Block addresses come from 32-bit allocation results, so the upper four bytes written for them
// are zero.
void Write64(UINT8 *p, UINT64 v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<UINT8>(v >> (8 * i));
}

void LogHeaderMember(const WCHAR16 *format, UINT32 value) {
  TVIO_SendDebugString(format, value);
}

// The block is filled in only on success; a failed allocation leaves it as it was.
bool Obtain(PhysicalBlock *block, UINT32 size) {
  UINT32 physical = 0, linear = 0;
  if (!TVIO_AllocateMemory(size, &physical, &linear) || linear == 0) return false;
  block->Physical = physical;
  block->Linear = linear;
  return true;
}

void Release(PhysicalBlock *block) {
  if (block->Present()) TVIO_FreeMemory(block->Physical, block->Linear);
  block->Physical = 0;
  block->Linear = 0;
}

// Raises `smi` for the whole-image buffer; shared outcome of the SMI hand-offs.
UINT32 RaiseWholeImageSmi(const PhysicalBlock &buffer) {
  UINT32 smi = Config().BiosFlashTransferSmiNumber;
  TVIO_SendDebugString(u"TVEX_AllocateMemory TVEX_SmiFlash use SMI:%X", smi);
  if (TVIO_SmiFlash(smi, buffer.Physical)) {
    TVIO_SendDebugString(u"TVEX_AllocateMemory TVEX_SmiFlash Success");
    // Whole-image hand-offs that find this flag set return 0 without copying the image or raising
    // the SMI again.
    gAgent.Handoff.Succeeded = true;
    return 0;
  }
  TVIO_SendDebugString(u"Security verification failed.");
  return kHandoffVerificationFailed;
}
}  // namespace

// Checks the format only, by the opening GUID and the header size stored at offset 16. It can read
// 20 bytes, so a non-null image must be at least that long.
bool IsValidCapsule(const UINT8 *image) {
  if (image == nullptr) return false;
  for (UINT32 i = 0; i < 16; ++i) {
    if (image[i] != kSignedCapsuleGuid[i]) return false;
  }
  return Read32(image + 16) == kCapsuleHeaderSize;
}

// BgStatus stands for all four buffers: it is obtained first, and a failure of a later one
// releases the whole set, so finding it present means the other three are too.
bool ObtainBiosGuardSmiBuffers() {
  HandoffState &h = gAgent.Handoff;
  if (h.BgStatus.Present()) return true;
  if (Obtain(&h.BgStatus, 512) && Obtain(&h.BgTransferRecord, 256) && Obtain(&h.BgTransferData, 4096) &&
      Obtain(&h.BgCommandRecord, 256))
    return true;
  // Release skips a block that is not present, so the same four calls serve whichever allocation
  // failed.
  Release(&h.BgCommandRecord);
  Release(&h.BgTransferData);
  Release(&h.BgTransferRecord);
  Release(&h.BgStatus);
  return false;
}

// The first question raises the status SMI, and its answer, yes or no, is kept for later ones.
// ObtainBiosGuardSmiBuffers must have run before: asked without a status buffer, this records a no
// and goes on answering it.
bool IsBiosGuardActive() {
  HandoffState &h = gAgent.Handoff;
  if (h.BgActiveKnown) return h.BgActive;
  h.BgActiveKnown = true;
  h.BgActive = false;
  if (!h.BgStatus.Present()) return false;
  UINT8 *status = h.BgStatus.Pointer();
  // Cleared so that old buffer contents cannot be taken for a reply.
  FillBlock(status, 0, kBgStatusBytes);
  // Both leading bytes must be nonzero: a reply of 01 00 counts as inactive, and so does a failed
  // SMI.
  if (TVIO_SmiFlash(kBgStatusSmi, h.BgStatus.Physical)) h.BgActive = status[0] != 0 && status[1] != 0;
  return h.BgActive;
}

// The SMI takes a physical address, so the capsule, header included, is first copied into a block
// whose physical address is known. The image must be readable for FWCapImageSize bytes, and the
// caller's pointer is not moved.
UINT32 SmiSecureFlash(const UINT8 **image) {
  const TevoFirmwareHeaderFields &c = Config();
  HandoffState &h = gAgent.Handoff;
  LogHeaderMember(u"TevoWinBiosFirmwareHeader.TevoFiremwareHeader.FWCapImageSize = %x", c.FWCapImageSize);
  LogHeaderMember(u"TevoWinBiosFirmwareHeader.TevoFiremwareHeader.FlashPartSize = %x", c.FlashPartSize);
  LogHeaderMember(u"TevoWinBiosFirmwareHeader.TevoFiremwareHeader.BiosFlashTransferSmiNumber = %x",
                  c.BiosFlashTransferSmiNumber);
  // Tested ahead of the success flag, so a malformed file is refused even after an earlier
  // hand-off succeeded.
  if (!IsValidCapsule(*image)) {
    SetUserMessage(kCapsuleFormatMessage);
    return kHandoffBufferFailed;
  }
  if (h.Succeeded) return 0;
  // The block stays in HandoffState when the SMI fails, so a retry copies into it instead of
  // allocating another.
  if (!h.SecureBuffer.Present()) {
    if (!Obtain(&h.SecureBuffer, c.FWCapImageSize)) {
      TVIO_SendDebugString(u"TVEX_AllocateMemory pBiosSecureBufferAddr fail");
      return kHandoffBufferFailed;
    }
  }
  TVIO_SendDebugString(u"AllocateMemory pBiosSecureBufferPhysAddr %x FWCapImageSize = %x",
                       h.SecureBuffer.Physical, c.FWCapImageSize);
  CopyBlock(h.SecureBuffer.Pointer(), *image, c.FWCapImageSize);
  return RaiseWholeImageSmi(h.SecureBuffer);
}

// Works as SmiSecureFlash does, sharing its buffer and success flag, but takes the copy length
// from the flash part size.
UINT32 AplSmiFlash(const UINT8 **image) {
  const TevoFirmwareHeaderFields &c = Config();
  HandoffState &h = gAgent.Handoff;
  LogHeaderMember(u"TevoWinBiosFirmwareHeader.TevoFiremwareHeader.AplFlashRegionSize = %x",
                  c.AplFlashRegionSize);
  LogHeaderMember(u"TevoWinBiosFirmwareHeader.TevoFiremwareHeader.AplFlashSize = %x", c.AplFlashSize);
  LogHeaderMember(u"TevoWinBiosFirmwareHeader.TevoFiremwareHeader.FWCapImageSize = %x", c.FWCapImageSize);
  LogHeaderMember(u"TevoWinBiosFirmwareHeader.TevoFiremwareHeader.FlashPartSize = %x", c.FlashPartSize);
  LogHeaderMember(u"TevoWinBiosFirmwareHeader.TevoFiremwareHeader.BiosFlashTransferSmiNumber = %x",
                  c.BiosFlashTransferSmiNumber);
  if (!IsValidCapsule(*image)) {
    SetUserMessage(kCapsuleFormatMessage);
    return kHandoffBufferFailed;
  }
  if (h.Succeeded) return 0;
  if (!h.SecureBuffer.Present()) {
    if (!Obtain(&h.SecureBuffer, c.FWCapImageSize)) {
      TVIO_SendDebugString(u"TVEX_AllocateMemory pBiosGuardBufferAddr fail");
      return kHandoffBufferFailed;
    }
  }
  TVIO_SendDebugString(u"AllocateMemory pBiosGuardBufferPhysAddr %x FWCapImageSize = %x",
                       h.SecureBuffer.Physical, c.FWCapImageSize);
  // The buffer holds FWCapImageSize bytes: a flash part larger than that is cut to fit.
  UINT32 bytes = c.FlashPartSize <= c.FWCapImageSize ? c.FlashPartSize : c.FWCapImageSize;
  // With FlashPartSize 0x1000000 and FWCapImageSize 0x800800, 0x800800 bytes are copied.
  CopyBlock(h.SecureBuffer.Pointer(), *image, bytes);
  return RaiseWholeImageSmi(h.SecureBuffer);
}

// Has two routes. BiosGuardSupport equal to 1 sends a recovery image through the whole-image SMI;
// otherwise, if the status SMI reported BIOS Guard active, the capsule goes through the upload and
// command SMIs. With neither, it returns 0 having handed nothing over.
UINT32 BiosGuardHandoff(const UINT8 **image) {
  const TevoFirmwareHeaderFields &c = Config();
  HandoffState &h = gAgent.Handoff;
  if (c.BiosGuardSupport == 1) {
    LogHeaderMember(u"TevoWinBiosFirmwareHeader.TevoFiremwareHeader.BiosGuardSupport = %x",
                    c.BiosGuardSupport);
    LogHeaderMember(u"TevoWinBiosFirmwareHeader.TevoFiremwareHeader.BIOS_GUARD_MEUD_SUPPORT = %x",
                    c.BIOS_GUARD_MEUD_SUPPORT);
    LogHeaderMember(u"TevoWinBiosFirmwareHeader.TevoFiremwareHeader.BiosGuardMeUdRecoveryImageSize = %x",
                    c.BiosGuardMeUdRecoveryImageSize);
    LogHeaderMember(u"TevoWinBiosFirmwareHeader.TevoFiremwareHeader.BiosGuardRecoveryImageSize = %x",
                    c.BiosGuardRecoveryImageSize);
    UINT32 size =
        c.BIOS_GUARD_MEUD_SUPPORT == 1 ? c.BiosGuardMeUdRecoveryImageSize : c.BiosGuardRecoveryImageSize;
    if (h.Succeeded) return 0;
    if (!h.BiosGuardBuffer.Present()) {
      UINT32 physical = 0, linear = 0;
      UINT32 ok = TVIO_AllocateMemory(size, &physical, &linear);
      if (!ok || linear == 0) {
        TVIO_SendDebugString(u"TVEX_AllocateMemory %x = %x to %x", size, physical, linear);
        TVIO_SendDebugString(u"TVEX_AllocateMemory pBiosGuardBufferAddr fail");
        return kHandoffBufferFailed;
      }
      h.BiosGuardBuffer.Physical = physical;
      h.BiosGuardBuffer.Linear = linear;
    }
    TVIO_SendDebugString(u"[BiosGuard] AllocateMemory pBiosGuardBufferPhysAddr %x BiosGuardImageSize = %x",
                         h.BiosGuardBuffer.Physical, size);
    CopyBlock(h.BiosGuardBuffer.Pointer(), *image, size);
    return RaiseWholeImageSmi(h.BiosGuardBuffer);
  }
  if (IsBiosGuardActive()) {
    if (!IsValidCapsule(*image)) {
      SetUserMessage(kCapsuleFormatMessage);
      return kHandoffBufferFailed;
    }
    UINT32 size = Read32(*image + 24);
    // Only a validate-only call uploads the capsule; other calls go straight to the command.
    if ((gAgent.Call.UpdateFlags & FLAG_VALIDATE_ONLY) != 0 && !BgUpload(*image, size)) {
      SetUserMessage("Failed to securely load BIOS.");
      return kHandoffNotTaken;
    }
    // FLAG_WRITE_REGIONS selects operation 4; without it, a validate-only call included, the
    // operation is 2.
    UINT8 operation = (gAgent.Call.UpdateFlags & FLAG_WRITE_REGIONS) != 0 ? 4 : 2;
    if (!BgCommand(operation, size)) {
      SetUserMessage("Security verification failed.");
      return kHandoffVerificationFailed;
    }
    // Bytes 28 and 29 hold a little-endian offset: 00 08 moves the pointer 0x800 bytes on. The
    // caller's region pass then indexes the image from that point by flash offset.
    UINT16 dataOffset = static_cast<UINT16>((*image)[28] | (*image)[29] << 8);
    *image += dataOffset;
    return 0;
  }
  return 0;
}

// Sends the capsule piece by piece, one SMI each, and stops at the first piece that is refused.
// The record holds the data address in bytes 0 to 7, the offset at 8, the length at 12 and a
// status at 16.
bool BgUpload(const UINT8 *capsule, UINT32 size) {
  HandoffState &h = gAgent.Handoff;
  if (!IsBiosGuardActive() || capsule == nullptr || size == 0) return false;
  UINT8 *record = h.BgTransferRecord.Pointer();
  // A size of 0x2800 gives pieces of 0x1000, 0x1000 and 0x800.
  for (UINT32 offset = 0; offset < size; offset += kBgPiece) {
    UINT32 length = size - offset < kBgPiece ? size - offset : kBgPiece;
    Write32(record + 8, offset);
    Write32(record + 12, length);
    // Set anew for each piece and expected back as 0, so an SMI that leaves the record untouched
    // counts as a failure.
    record[16] = 1;
    Write64(record, h.BgTransferData.Physical);
    CopyBlock(h.BgTransferData.Pointer(), capsule + offset, length);
    if (!TVIO_SmiFlash(kBgUploadSmi, h.BgTransferRecord.Physical) || record[16] != 0) return false;
  }
  return true;
}

// Builds a 34-byte record with the operation at byte 0 and the size at bytes 21 to 24, then reads
// the outcome from byte 29, where 0 means success. The 32-bit fields sit at odd offsets, which the
// bytewise Write32 allows.
bool BgCommand(UINT8 operation, UINT32 size) {
  HandoffState &h = gAgent.Handoff;
  if (!IsBiosGuardActive() || size == 0) return false;
  UINT8 *record = h.BgCommandRecord.Pointer();
  FillBlock(record, 0, 34);
  record[0] = operation;
  Write32(record + 1, 7);
  Write32(record + 21, size);
  return TVIO_SmiFlash(kBgCommandSmi, h.BgCommandRecord.Physical) && record[29] == 0;
}
