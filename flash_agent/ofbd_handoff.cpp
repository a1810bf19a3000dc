// OFBD secure-flash hand-off: the request record in physical memory, the image streamed in 4 KiB
// pieces through SMI 0x26, then the request that makes the firmware take the image over.
#include "flash_agent/agent_state.h"
#include "flash_agent/agent_text.h"
#include "flash_agent/compat_checks.h"
#include "flash_agent/config_block.h"
#include "flash_agent/handoffs.h"
#include "flash_agent/hwport.h"
#include "flash_agent/windows_layer.h"

namespace {
constexpr UINT32 kOfbdSmi = 0x26;
constexpr UINT32 kPiece = 0x1000;
// The record's 0x101A bytes followed by one piece of 0x1000. Changing kPiece or the record size
// means changing this value too.
constexpr UINT32 kCommBufferSize = 0x201A;
constexpr UINT32 kOfbdRecordSize = 0x101A;
constexpr UINT32 kSecureBufferOffset = 0x101A;
constexpr UINT32 kAcpiProvider = 0x41435049;  // 'ACPI'
// The table ID holds the signature as it lies in memory, low byte first, while the provider is a
// multi-character constant; hence the opposite byte orders.
constexpr UINT32 kUefiTableId = 0x49464555;   // 'UEFI'
constexpr UINT8 kSmmCommTableGuid[16] = {0x5D, 0xB0, 0xED, 0xBA, 0xCE, 0xF2, 0x5B, 0x48,
                                         0xB4, 0x54, 0xC2, 0x51, 0x87, 0x0C, 0xDE, 0xFC};

UINT16 Read16(const UINT8 *p) {
  return static_cast<UINT16>(p[0] | p[1] << 8);
}
UINT32 Read32(const UINT8 *p) {
  // Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more does not
  // reach the sign bit of an int.
  return static_cast<UINT32>(p[0]) | static_cast<UINT32>(p[1]) << 8 | static_cast<UINT32>(p[2]) << 16 |
         static_cast<UINT32>(p[3]) << 24;
}
UINT64 Read64(const UINT8 *p) {
  return Read32(p) | static_cast<UINT64>(Read32(p + 4)) << 32;
}
// Bytewise writes fix the byte order and allow unaligned fields, such as the record's 32-bit
// values at 0x1D and 0x31.
void Write16(UINT8 *p, UINT16 v) {
  p[0] = static_cast<UINT8>(v);
  p[1] = static_cast<UINT8>(v >> 8);
}
void Write32(UINT8 *p, UINT32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<UINT8>(v >> (8 * i));
}
void Write64(UINT8 *p, UINT64 v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<UINT8>(v >> (8 * i));
}

// Meaningful only after ObtainBuffers has succeeded, as it sets OfbdBuffer.
UINT8 *Record() {
  return gAgent.Handoff.OfbdBuffer.Pointer();
}

// Leaves the block untouched on failure.
bool ObtainPlain(PhysicalBlock *block, UINT32 size) {
  UINT32 physical = 0, linear = 0;
  if (!TVIO_AllocateMemory(size, &physical, &linear) || linear == 0) return false;
  block->Physical = physical;
  block->Linear = linear;
  return true;
}

// Places the OFBD record and the secure buffer in a communication buffer.
void PlaceInCommBuffer(UINT32 physical, UINT32 linear) {
  HandoffState &h = gAgent.Handoff;
  h.OfbdBuffer = {physical, linear};
  // The same offset goes onto both addresses, so they keep naming the same byte. This relies on
  // the buffer being physically contiguous.
  h.SecureBuffer = {physical + kSecureBufferOffset, linear + kSecureBufferOffset};
}

// Uses one SMM communication buffer when the ACPI table is present, and two plain allocations
// otherwise. The ready flag is set only once both blocks exist, so a failed try is repeated on the
// next call.
bool ObtainBuffers() {
  HandoffState &h = gAgent.Handoff;
  SmmCommTableValues table;
  if (ReadSmmCommTable(&table)) {
    h.CommRevision = table.Revision;
    if (table.Revision == 1) {
      TVIO_SendDebugString(u"SmmCommunicationRevision1 (%X)", kCommBufferSize);
      UINT32 physical = 0, linear = 0;
      if (!GetCommBuffer(kCommBufferSize, &physical, &linear)) {
        TVIO_SendDebugString(u"SmmCommunicationRevision1 pSmmCommBufferAddr fail");
        return false;
      }
      PlaceInCommBuffer(physical, linear);
    } else {
      TVIO_SendDebugString(u"SmmCommunicationRevision2 (%X)", kCommBufferSize);
      UINT64 physical = 0, linear = 0;
      // Addresses above 4 GiB are refused because the blocks are filled from 32-bit values and
      // TVIO_SmiFlash takes a 32-bit physical address; the casts below would cut them.
      if (!SmmControl(kSmmOperationObtain, 0, kCommBufferSize, 0, &physical, &linear) || physical == 0 ||
          linear == 0 || linear > 0xFFFFFFFFu || physical > 0xFFFFFFFFu) {
        TVIO_SendDebugString(u"SmmCommunicationRevision2 pSmmCommBufferAddr fail");
        return false;
      }
      PlaceInCommBuffer(static_cast<UINT32>(physical), static_cast<UINT32>(linear));
    }
    h.OfbdBuffersReady = true;
    return true;
  }
  // Revision 0 marks plain memory and turns AnnounceOfbdSmi into a no-op.
  h.CommRevision = 0;
  TVIO_SendDebugString(u"STEP_A1 TVEX_AllocateMemory(%X)", kPiece);
  // A secure buffer already present, for example from a try whose second allocation failed, is
  // kept instead of allocated again.
  if (!h.SecureBuffer.Present() && !ObtainPlain(&h.SecureBuffer, kPiece)) {
    TVIO_SendDebugString(u"TVEX_AllocateMemory pBiosSecureBufferAddr fail");
    return false;
  }
  TVIO_SendDebugString(u"STEP_A2 TVEX_AllocateMemory(%X)", kOfbdRecordSize);
  if (!ObtainPlain(&h.OfbdBuffer, kOfbdRecordSize)) {
    TVIO_SendDebugString(u"TVEX_AllocateMemory pOFBDBufferPhysAddr fail");
    return false;
  }
  TVIO_SendDebugString(u"STEP_A2 AllocateMemory pOFBDBufferPhysAddr %x pOFBDBufferAddr = %x",
                       h.OfbdBuffer.Physical, h.OfbdBuffer.Linear);
  h.OfbdBuffersReady = true;
  return true;
}

void AnnounceOfbdSmi() {
  // Address 0 lets SmmControl fill in the start of the communication buffer. The result is not
  // used; the hand-off goes on either way.
  if (gAgent.Handoff.CommRevision == 2) SmmControl(kSmmOperationAnnounce, kOfbdSmi, 0, 0, nullptr, nullptr);
}
}  // namespace

// Fills the values only when it returns true. Callers pass an uninitialised structure, so they
// must not read it after false.
bool ReadSmmCommTable(SmmCommTableValues *values) {
  UINT32 needed = WinGetSystemFirmwareTable(kAcpiProvider, kUefiTableId, nullptr, 0);
  // The last field read is 4 bytes at offset 68, so 72 bytes keep every read below inside the
  // table.
  if (needed < 72) return false;
  UINT8 *table = static_cast<UINT8 *>(WinAllocate(needed));
  if (table == nullptr) return false;
  // The second call must return the same size as the first, and the table's own length field at
  // offset 4 must be exactly 72.
  bool ok = WinGetSystemFirmwareTable(kAcpiProvider, kUefiTableId, table, needed) == needed &&
            Read32(table + 4) == 72;
  for (UINT32 i = 0; ok && i < 16; ++i) ok = table[36 + i] == kSmmCommTableGuid[i];
  if (ok) {
    values->Revision = Read16(table + 54);
    values->Value64 = Read64(table + 56);
    values->ValueA = Read32(table + 64);
    values->ValueB = Read32(table + 68);
  }
  WinFree(table);
  return ok;
}

bool GetCommBuffer(UINT32 size, UINT32 *physical, UINT32 *linear) {
  HandoffState &h = gAgent.Handoff;
  // Reuses the earlier buffer if it is large enough. A later, smaller request therefore shares the
  // same memory and does not get a fresh block.
  if (h.Rev1Physical != 0 && h.Rev1Linear != 0 && h.CommBufferSize >= size) {
    *physical = h.Rev1Physical;
    *linear = h.Rev1Linear;
    return true;
  }
  SmmRequest1 request;
  FillBlock(&request, 0, sizeof(request));
  request.Signature = 0xD9;
  request.Operation = kSmmOperationObtain;
  request.One = 1;
  request.Size = size;
  if (!TVIO_SmmLock(&request) || request.LinearAddress == 0 || request.PhysicalAddress == 0 ||
      request.LinearAddress > 0xFFFFFFFFu || request.PhysicalAddress > 0xFFFFFFFFu) {
    *physical = 0;
    *linear = 0;
    // A zero size defeats the reuse test for any nonzero request, so the next call asks again.
    h.CommBufferSize = 0;
    return false;
  }
  h.Rev1Physical = static_cast<UINT32>(request.PhysicalAddress);
  h.Rev1Linear = static_cast<UINT32>(request.LinearAddress);
  h.CommBufferSize = size;
  *physical = h.Rev1Physical;
  *linear = h.Rev1Linear;
  return true;
}

bool SmmControl(UINT32 operation, UINT32 value, UINT32 size, UINT64 address, UINT64 *physical,
                UINT64 *linear) {
  HandoffState &h = gAgent.Handoff;
  SmmControlRecord &record = h.Control;
  // A nonzero TableValue64 marks the saved control record as filled, so the ACPI table is normally
  // read only on first use.
  if (record.TableValue64 == 0) {
    SmmCommTableValues table;
    if (!ReadSmmCommTable(&table)) return false;
    record.Revision = table.Revision;
    record.TableValue64 = table.Value64;
    record.TableValueA = table.ValueA;
    record.TableValueB = table.ValueB;
    record.RevisionCopy = table.Revision;
  }
  SmmControlRecord work;
  // Works on a copy so that an announcement does not alter the saved buffer addresses; only the
  // obtain path copies its result back.
  CopyBlock(&work, &record, sizeof(work));
  work.OperationStatus = operation;
  if (operation == kSmmOperationObtain) {
    if (physical == nullptr || linear == nullptr) return false;
    if (record.BufferValid != 0 && h.CommBufferSize >= size) {
      *physical = record.BufferPhysical;
      *linear = record.BufferLinear;
      return true;
    }
    work.BufferLinear = 0;
    work.One = 1;
    work.SizeOrValue = size;
    UINT32 result = TVIO_SmmControl(&work);
    // Saved even if the request failed. Reuse also depends on CommBufferSize, which is set here
    // only after success.
    CopyBlock(&record, &work, sizeof(record));
    // OperationStatus carried the operation code in, so a call that leaves it unchanged counts as
    // a failure too.
    if (result != 0 && work.OperationStatus == 0) {
      *physical = work.BufferPhysical;
      *linear = work.BufferLinear;
      h.CommBufferSize = size;
      return true;
    }
    *physical = 0;
    *linear = 0;
    return false;
  }
  if (operation == kSmmOperationAnnounce) {
    // Announcing needs a buffer obtained earlier and a nonzero SMI number.
    if (record.BufferValid == 0 || value == 0) return false;
    UINT64 target = address != 0 ? address : record.BufferPhysical;
    work.SizeOrValue = value;
    // The address is split into 32-bit halves, each in its own 64-bit field: 0x123456789 gives low
    // 0x23456789 and high 1.
    work.AddressLow = target & 0xFFFFFFFFu;
    work.AddressHigh = target >> 32;
    return TVIO_SmmControl(&work) != 0;
  }
  // Operations other than obtain and announce, release included, end here without a call.
  return false;
}

// Expects the caller to have filled the record's header and the secure buffer's address at 0x1C;
// only the fields that change with each piece are written here.
bool ORVLoadFirmwareImage(const UINT8 *image, UINT32 size) {
  HandoffState &h = gAgent.Handoff;
  UINT8 *record = Record();
  TVIO_SendDebugString(u"ORVLoadFirmwareImage(%X %% %X) = %X", size, kPiece, size % kPiece);
  for (UINT32 offset = 0; offset < size; offset += kPiece) {
    // The last piece may be short: size 0x2800 is sent as 0x1000, 0x1000 and 0x800.
    UINT32 length = size - offset < kPiece ? size - offset : kPiece;
    Write32(record + 0x24, offset);
    Write32(record + 0x28, length);
    // Preset to 1 so that an SMI nobody handled is not taken for success; the byte must read 0
    // afterwards.
    record[0x2C] = 1;
    CopyBlock(h.SecureBuffer.Pointer(), image + offset, length);
    TVIO_SendDebugString(u"STEP_A2 TVEX_memcpy(%X,%X,%X) (%X)-(%X)", h.SecureBuffer.Linear,
                         PointerValue(image + offset), length, offset, offset + length);
    if (!TVIO_SmiFlash(kOfbdSmi, h.OfbdBuffer.Physical)) return false;
    if (record[0x2C] != 0) {
      TVIO_SendDebugString(u"Failed to securely load BIOS (%X). 0x80001001", offset);
      return false;
    }
  }
  return true;
}

bool OfbdSetFlashUpdateMethod(UINT32 size) {
  UINT8 *record = Record();
  // Reuses the streaming record. The writes at 0x1C to 0x20 replace the low bytes of the secure
  // buffer's address, so no further piece can be sent until the record is filled again.
  record[0x16] = 8;
  record[0x1C] = 2;
  Write32(record + 0x1D, 7);
  Write32(record + 0x31, size);
  return TVIO_SmiFlash(kOfbdSmi, gAgent.Handoff.OfbdBuffer.Physical) && record[0x39] == 0;
}

UINT32 OFBDPrepareSecureFlashUpdate(const UINT8 *image, const char *currentName, const char *imageName) {
  const TevoFirmwareHeaderFields &c = Config();
  HandoffState &h = gAgent.Handoff;
  TVIO_SendDebugString(u"TevoWinBiosFirmwareHeader.TevoFiremwareHeader.FWCapImageSize = %x",
                       c.FWCapImageSize);
  TVIO_SendDebugString(u"TevoWinBiosFirmwareHeader.TevoFiremwareHeader.FlashPartSize = %x", c.FlashPartSize);
  TVIO_SendDebugString(u"TevoWinBiosFirmwareHeader.TevoFiremwareHeader.BiosFlashTransferSmiNumber = %x",
                       c.BiosFlashTransferSmiNumber);
  TVIO_SendDebugString(u"TevoWinBiosFirmwareHeader.TevoFiremwareHeader.BiosGuardSupport = %x",
                       c.BiosGuardSupport);
  TVIO_SendDebugString(u"TevoWinBiosFirmwareHeader.TevoFiremwareHeader.BIOS_GUARD_MEUD_SUPPORT = %x",
                       c.BIOS_GUARD_MEUD_SUPPORT);
  TVIO_SendDebugString(u"TevoWinBiosFirmwareHeader.TevoFiremwareHeader.BiosGuardMeUdRecoveryImageSize = %x",
                       c.BiosGuardMeUdRecoveryImageSize);
  TVIO_SendDebugString(u"TevoWinBiosFirmwareHeader.TevoFiremwareHeader.BiosGuardRecoveryImageSize = %x",
                       c.BiosGuardRecoveryImageSize);
  // The size sent comes from the configuration, not from the image: FWCapImageSize without BIOS
  // Guard, otherwise one of the two recovery sizes. The image must hold at least that many bytes.
  UINT32 size = c.FWCapImageSize;
  if (c.BiosGuardSupport != 0)
    size = c.BIOS_GUARD_MEUD_SUPPORT != 0 ? c.BiosGuardMeUdRecoveryImageSize : c.BiosGuardRecoveryImageSize;
  // After one successful hand-off, later calls report success without sending anything, whatever
  // image they pass.
  if (h.Succeeded) return 0;

  if (!h.OfbdBuffersReady && !ObtainBuffers()) return kHandoffBufferFailed;
  AnnounceOfbdSmi();

  UINT8 *record = Record();
  // Stored low byte first, this reads "OFBD" in memory.
  Write32(record + 0x00, 0x4442464F);
  Write16(record + 0x04, 0x0210);
  Write16(record + 0x06, 0x001C);
  Write32(record + 0x08, 0);
  Write16(record + 0x0C, 0);
  Write16(record + 0x0E, 0x0012);
  Write16(record + 0x10, 0);
  // The 8-byte address ends at 0x23, right before the piece offset that ORVLoadFirmwareImage
  // writes at 0x24.
  Write64(record + 0x1C, h.SecureBuffer.Physical);

  // Runs before the first TVIO_SmiFlash, so a refused image never reaches the firmware. The
  // buffers stay ready for another try.
  if (CheckCrossFlashList(image, currentName, imageName) != 0) return kHandoffNotTaken;

  Write32(record + 0x08, c.BiosGuardSupport != 0 ? 0x00400000 : 0x00000040);
  record[0x12] = c.BiosGuardSupport != 0 ? 0x72 : 0x70;
  record[0x16] = 2;
  TVIO_SendDebugString(u"ORVLoadFirmwareImage (%X,%X)", PointerValue(image), size);
  if (!ORVLoadFirmwareImage(image, size)) {
    TVIO_SendDebugString(u"Failed to securely load BIOS. 0x80001001");
    return kHandoffNotTaken;
  }
  // Clears 0x21 to 0x28: the rest of the secure buffer's address, the last piece offset and the
  // low byte of its length. OfbdSetFlashUpdateMethod overwrites the bytes just before them.
  FillBlock(record + 0x21, 0, 8);
  AnnounceOfbdSmi();
  TVIO_SendDebugString(u"OfbdSetFlashUpdateMethod (%X)", size);
  if (!OfbdSetFlashUpdateMethod(size)) {
    TVIO_SendDebugString(u"Security verification failed. 0x80001002");
    return kHandoffVerificationFailed;
  }
  TVIO_SendDebugString(u"NewPrepareSecureFlashUpdate End");
  // Set only after verification succeeded, so a failed attempt streams the whole image again next
  // time.
  h.Succeeded = true;
  return 0;
}
