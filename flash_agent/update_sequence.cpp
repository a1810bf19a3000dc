/*
 * Carries a BIOS image through one check or update call: it picks a mode from the configuration,
 * reads the current flash, runs the compatibility steps, makes the secure hand-off and then passes
 * the regions in blocks. A check is the same call with FLAG_VALIDATE_ONLY added, so its region
 * pass only counts blocks, and a writing pass counts them down again. The call's state lives in
 * gAgent.Call; the buffers there must be obtained before a region command is sent, because the
 * commands carry their addresses. A nonzero result from a step ends the sequence.
 */
#include "flash_agent/update_sequence.h"

#include "flash_agent/agent_state.h"
#include "flash_agent/agent_text.h"
#include "flash_agent/compat_checks.h"
#include "flash_agent/config_block.h"
#include "flash_agent/handoffs.h"
#include "flash_agent/hwport.h"
#include "flash_agent/platform_primitives.h"

namespace {
constexpr UINT32 kTransferBufferSize = 0x20000;
// Has to cover the 16 bytes that FillDescriptor writes.
constexpr UINT32 kDescriptorBufferSize = 17;
// Upper limit for one flash read outside APL mode; initialize_parameters reads the top part of a
// larger flash.
constexpr UINT32 kMaxRead = 0x1000000;
constexpr UINT32 kBlock = 4096;

// The same value goes to the software-SMI port and into byte 16 of the record shown to the host.
enum RegionCommand : UINT8 { kBegin = 0x20, kErase = 0x22, kWrite = 0x23, kEnd = 0x24 };

struct ModeName {
  FlashUpdateMode mode;
  const WCHAR16 *log;
};
constexpr ModeName kModeNames[] = {
    {SmiFlashMode, u"[PEFlashUpdateMode] SmiFlashMode"},
    {BiosGuardMode, u"[PEFlashUpdateMode] BiosGuardMode"},
    {BiosGuardMeUpMode, u"[PEFlashUpdateMode] BiosGuardMeUpMode"},
    {APLMode, u"[PEFlashUpdateMode] APLMode"},
};

void Write32(UINT8 *p, UINT32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<UINT8>(v >> (8 * i));
}

// Looks at the low 16 bits only: 0x0100 to 0x01FF pass as a range, 0x0202 and 0x2101 as single
// values, and 0x0201 is refused.
bool CallerMayValidate(UINT32 caller) {
  return (caller & 0xFF00) == 0x0100 || (caller & 0xFFFF) == 0x0202 || (caller & 0xFFFF) == 0x2101;
}

// Sets the block only on success, so ReleaseCallResources frees just what was obtained.
bool ObtainBlock(PhysicalBlock *block, UINT32 size) {
  UINT32 physical = 0, linear = 0;
  if (!TVIO_AllocateMemory(size, &physical, &linear) || linear == 0) return false;
  block->Physical = physical;
  block->Linear = linear;
  return true;
}

// Later tests override earlier ones, so a nonzero AplFlashSize wins over both BIOS Guard fields.
// With all three fields zero, the mode stays as it was.
void ChooseMode() {
  const TevoFirmwareHeaderFields &c = Config();
  CallState &call = gAgent.Call;
  if (c.BiosGuardSupport != 0) call.Mode = BiosGuardMode;
  if (c.BIOS_GUARD_MEUD_SUPPORT != 0) call.Mode = BiosGuardMeUpMode;
  if (c.AplFlashSize != 0) call.Mode = APLMode;
  for (const ModeName &name : kModeNames) {
    if (name.mode == call.Mode) {
      TVIO_SendDebugString(name.log);
      return;
    }
  }
  TVIO_SendDebugString(u"[PEFlashUpdateMode] Unknow mode");
}

// Raises one region-pass command through the software-SMI port, with the descriptor's address.
void RaiseCommand(UINT8 command) {
  UINT32 registers[7] = {0, gAgent.Call.DescriptorBuffer.Physical, 0, 0, 0, 0, 0};
  PortWrite(kSwSmiPort, command, 1, registers);
}

// RaiseCommand passes only the descriptor's address, so the range has to be stored here before an
// erase or write is raised.
void FillDescriptor(UINT32 offset, UINT32 length) {
  UINT8 *d = gAgent.Call.DescriptorBuffer.Pointer();
  Write32(d + 0, gAgent.Call.TransferBuffer.Physical);
  Write32(d + 4, 0);
  Write32(d + 8, offset);
  Write32(d + 12, length);
}

// Adds the little-endian 32-bit words modulo 2^32 and inverts the sum: words 1 and 2 give 3, hence
// 0xFFFFFFFC. Up to three bytes after the last whole word are left out, and an empty piece gives
// 0xFFFFFFFF.
UINT32 BlockChecksum(const UINT8 *piece, UINT32 length) {
  UINT32 sum = 0;
  for (UINT32 i = 0; i + 4 <= length; i += 4) {
    sum += static_cast<UINT32>(piece[i]) | static_cast<UINT32>(piece[i + 1]) << 8 |
           static_cast<UINT32>(piece[i + 2]) << 16 | static_cast<UINT32>(piece[i + 3]) << 24;
  }
  return ~sum;
}

// Erases and writes a range in pieces of at most 4096 bytes, telling the host before each command.
// The offset indexes both flash and image, so the image must be laid out like the flash. A length
// of 0x2800 gives pieces of 0x1000, 0x1000 and 0x800; zero does nothing.
void PassRange(const UINT8 *image, UINT32 offset, UINT32 length, bool validateOnly) {
  CallState &call = gAgent.Call;
  UINT8 *record = call.CommandRecord;
  // Advanced by the piece just passed, so that a range reaching the top of the 32-bit space ends
  // instead of wrapping round.
  for (UINT32 done = 0, pieceLength = 0; done < length; done += pieceLength) {
    UINT32 pieceOffset = offset + done;
    pieceLength = length - done < kBlock ? length - done : kBlock;
    if (validateOnly) {
      // Counting inside the same loop gives the number of pieces that a writing pass over the same
      // range will count down.
      ++TVEX_block_count;
      continue;
    }
    Write32(record + 4, pieceOffset);
    Write32(record + 8, pieceLength);
    record[16] = kErase;
    NotifyHost(call.Target, record);
    FillDescriptor(pieceOffset, pieceLength);
    PortWrite(0xE0, kErase, 1, nullptr);
    RaiseCommand(kErase);

    --TVEX_block_count;
    Write32(record + 4, pieceOffset);
    Write32(record + 8, pieceLength);
    UINT8 *transfer = call.TransferBuffer.Pointer();
    // The write command takes its data from the transfer buffer, so the piece must be there before
    // the SMI. The checksum is taken from this copy, not from the image.
    CopyBlock(transfer, image + pieceOffset, pieceLength);
    Write32(record + 12, BlockChecksum(transfer, pieceLength));
    record[16] = kWrite;
    NotifyHost(call.Target, record);
    FillDescriptor(pieceOffset, pieceLength);
    PortWrite(0xE0, kWrite, 1, nullptr);
    RaiseCommand(kWrite);
  }
}
}  // namespace

// The firmware hears of a begin before the host, which then learns the transfer buffer; the host
// hears of an end first.
void SendRegionCommand(UINT8 command) {
  CallState &call = gAgent.Call;
  if (command == kBegin) {
    RaiseCommand(kBegin);
    // These four bytes keep the address through the whole pass, because PassRange writes to the
    // record only from byte 4 on.
    Write32(call.CommandRecord, call.TransferBuffer.Physical);
    call.CommandRecord[16] = kBegin;
    NotifyHost(call.Target, call.CommandRecord);
    return;
  }
  call.CommandRecord[16] = command;
  NotifyHost(call.Target, call.CommandRecord);
  RaiseCommand(command);
}

// Also serves a call that was only partly set up, since each resource is freed only if present and
// then cleared. The hand-off buffers in gAgent.Handoff are not touched and remain for later calls.
void ReleaseCallResources() {
  CallState &call = gAgent.Call;
  if (call.TransferBuffer.Present())
    TVIO_FreeMemory(call.TransferBuffer.Physical, call.TransferBuffer.Linear);
  if (call.DescriptorBuffer.Present())
    TVIO_FreeMemory(call.DescriptorBuffer.Physical, call.DescriptorBuffer.Linear);
  if (call.RomBase != nullptr) TVIO_FreeROMData(call.RomBase);
  call.TransferBuffer = {};
  call.DescriptorBuffer = {};
  call.RomBase = nullptr;
  call.RomBytes = 0;
  // The window points into the flash data just freed, so it must go with it.
  call.BootBlockWindow = nullptr;
  call.BootBlockWindowLength = 0;
}

// Reads the part of the flash that the mode calls for, always ending at the top of the part, then
// obtains the buffers. A failure releases everything held in the call and returns kSetupFailed, so
// the caller has nothing to clean up.
UINT32 initialize_parameters() {
  const TevoFirmwareHeaderFields &c = Config();
  CallState &call = gAgent.Call;
  TVIO_SendDebugString(u"TVEX_GetROMData ....");
  TVIO_SendDebugString(u"FLASH_SIZE = %X | FLASH_PART_SIZE = %X (%X)", c.FLASH_SIZE, c.FlashPartSize,
                       c.FlashPartSize - c.FLASH_SIZE);
  if (c.FLASH_SIZE > kMaxRead) TVIO_SendDebugString(u"FLASH_SIZE > 0x1000000, only GetROMData 0x1000000");

  UINT32 size = 0, offset = 0;
  if (call.Mode == APLMode) {
    size = c.AplFlashSize;
    offset = c.FlashPartSize - c.AplFlashSize;
  } else if (c.FLASH_SIZE == c.FlashPartSize) {
    // A 0x2000000 part that is all BIOS exceeds the limit, so its upper half is read: size
    // 0x1000000 at offset 0x1000000.
    size = c.FlashPartSize <= kMaxRead ? c.FlashPartSize : c.FlashPartSize / 2;
    offset = c.FlashPartSize <= kMaxRead ? 0 : c.FlashPartSize / 2;
  } else if (c.FLASH_SIZE <= kMaxRead) {
    size = c.FLASH_SIZE;
    // The BIOS sits at the top of the part: FLASH_SIZE 0x600000 in a 0x1000000 part is read from
    // offset 0xA00000.
    offset = c.FlashPartSize - c.FLASH_SIZE;
  } else {
    size = kMaxRead;
    offset = c.FlashPartSize - kMaxRead;
  }
  void *rom = nullptr;
  UINT32 read = TVIO_GetROMData(&rom, size, offset);
  if (c.FLASH_SIZE > kMaxRead && call.Mode != APLMode && c.FLASH_SIZE != c.FlashPartSize)
    TVIO_SendDebugString(u"%x = TVEX_GetROMData(%X, %X, %X)", read, PointerValue(rom), size, offset);
  bool readOk = read != 0 && rom != nullptr;
  if (readOk) {
    // Stored before the buffers are tried, so that the failure path below frees the flash data
    // too.
    call.RomBase = rom;
    call.RomBytes = size;
    const UINT8 *base = static_cast<const UINT8 *>(rom);
    if (call.Mode == APLMode) {
      call.BootBlockWindow = base;
      call.BootBlockWindowLength = size;
    } else {
      UINT32 window = c.BootBlockSize <= size ? c.BootBlockSize : size;
      // The boot block is the end of the data read: with size 0x1000000 and BootBlockSize 0x40000
      // the window starts at 0xFC0000.
      call.BootBlockWindow = base + size - window;
      call.BootBlockWindowLength = window;
    }
  }
  // The BIOS Guard buffers must exist before update_bios_firmware_core calls IsBiosGuardActive,
  // which keeps a no for good if it finds no status buffer.
  if (!readOk || !ObtainBlock(&call.TransferBuffer, kTransferBufferSize) ||
      !ObtainBlock(&call.DescriptorBuffer, kDescriptorBufferSize) || !ObtainBiosGuardSmiBuffers()) {
    ReleaseCallResources();
    return kSetupFailed;
  }
  return 0;
}

void RegionPass(const UINT8 *image) {
  const TevoFirmwareHeaderFields &c = Config();
  bool validateOnly = (gAgent.Call.UpdateFlags & FLAG_VALIDATE_ONLY) != 0;
  if (!validateOnly) SendRegionCommand(kBegin);
  // The clamp keeps the subtraction below from wrapping. With FLASH_SIZE 0x800000 and
  // BootBlockSize 0x40000, the first range starts at 0x7C0000.
  UINT32 bootBlock = c.BootBlockSize <= c.FLASH_SIZE ? c.BootBlockSize : c.FLASH_SIZE;
  PassRange(image, c.FLASH_SIZE - bootBlock, bootBlock, validateOnly);
  for (const RegionRange &range : c.RegionTable) PassRange(image, range.Offset, range.Size, validateOnly);
  if (!validateOnly) SendRegionCommand(kEnd);
}

UINT32 update_bios_firmware_core(const UINT8 *image) {
  const TevoFirmwareHeaderFields &c = Config();
  CallState &call = gAgent.Call;
  TVIO_SendDebugString(u"update_bios_firmware_core = pvNewBIOSImage:[0x%X] Start", PointerValue(image));
  UINT32 result = RunCompatibilitySteps(image);
  if (result != 0) return result;

  // Without an SMI number the OFBD preparation replaces the hand-offs below, and its result ends
  // the call with no region pass.
  if (c.BiosFlashTransferSmiNumber == 0) {
    result = OFBDPrepareSecureFlashUpdate(image, call.CurrentRecord.ProjectName(),
                                          call.IncomingRecord.ProjectName());
    TVIO_SendDebugString(u"OFBDPrepareSecureFlashUpdate (%X)", result);
    return result;
  }
  switch (call.Mode) {
    case SmiFlashMode:
      if (IsBiosGuardActive()) {
        TVIO_SendDebugString(u"Token [INSTALL_SECURE_FLASH_SW_SMI_HNDL] Enable.");
        result = BiosGuardHandoff(&image);
      } else {
        TVIO_SendDebugString(u"Token [INSTALL_SECURE_FLASH_SW_SMI_HNDL] Disable.");
        result = SmiSecureFlash(&image);
      }
      break;
    case BiosGuardMode:
    case BiosGuardMeUpMode:
      result = BiosGuardHandoff(&image);
      TVIO_SendDebugString(u"PrepareSecureFlashUpdate (%X)", result);
      break;
    case APLMode:
      result = AplSmiFlash(&image);
      break;
    default:
      break;
  }
  // A refused hand-off ends here, before a region is erased.
  if (result != 0) return result;

  UINT32 caller = TVEX_caller_id;
  // Regions are passed on request by flag, or without one for callers 0x0100 to 0x01FF except
  // 0x0101. Caller 0x0102 with no flags gets a pass; 0x0101 returns 0 after the hand-off alone.
  bool regions = (call.UpdateFlags & (FLAG_WRITE_REGIONS | FLAG_VALIDATE_ONLY)) != 0 ||
                 ((caller & 0xFF00) == 0x0100 && (caller & 0xFFFF) != 0x0101);
  if (!regions) return 0;
  // BiosGuardHandoff may have moved this local pointer past the capsule header; the exported
  // function's own pointer is unaffected.
  RegionPass(image);
  SetUserMessage("BIOS update successfully completed. ");
  return 0;
}

extern "C" FA_EXPORT UINT32 FA_CALL TVEX_update_bios_firmware(void *pvNewBIOSImage, void *target,
                                                              UINT32 dwFlags) {
  CallState &call = gAgent.Call;
  TVIO_SendDebugString(u"[TVEX_update_bios_firmware]");
  // Has to precede initialize_parameters, which chooses the flash range to read by mode.
  ChooseMode();
  TVIO_SendDebugString(u"TVEX_update_bios_firmware = pvNewBIOSImage:[0x%X] dwFlags=%x",
                       PointerValue(pvNewBIOSImage), dwFlags);
  TVIO_SendDebugString(u"[TVEX_update_bios_firmware] dwFlags= %x", dwFlags);
  // A caller id of 0 loses its flags. TVEX_check_bios_image admits only nonzero ids, so its
  // validate-only flag survives.
  call.UpdateFlags = TVEX_caller_id != 0 ? dwFlags : 0;
  call.Target = target;
  UINT32 result = initialize_parameters();
  TVIO_SendDebugString(u"[update_bios_firmware_core] %x = initialize_parameters", result);
  // No release is needed here, as initialize_parameters has already released what it obtained.
  if (result != 0) return result;
  result = update_bios_firmware_core(static_cast<const UINT8 *>(pvNewBIOSImage));
  TVIO_SendDebugString(u"[update_bios_firmware_core] pvNewBIOSImage:[0x%X] dwFlags=%x",
                       PointerValue(pvNewBIOSImage), result);
  ReleaseCallResources();
  return result;
}

extern "C" FA_EXPORT UINT32 FA_CALL TVEX_check_bios_image(void *pvNewBIOSImage, void *target,
                                                          UINT32 dwFlags) {
  TVIO_SendDebugString(u"[TevoFlashAgent] Build tools %S | Build Time : %S %S | Revision : %d",
                       gBuildToolsText, gBuildDateText, gBuildTimeText, kAgentRevision);
  TVIO_SendDebugString(u"TVEX_check_bios_image = pvNewBIOSImage:[0x%X] dwFlags=%x",
                       PointerValue(pvNewBIOSImage), dwFlags);
  // Reset ahead of the caller test, so a refused caller leaves a count of 0.
  TVEX_block_count = 0;
  if (!CallerMayValidate(TVEX_caller_id)) {
    TVIO_SendDebugString(u"TVEX_check_bios_image return 0x80000022");
    return kCallerRefused;
  }
  UINT32 result = TVEX_update_bios_firmware(pvNewBIOSImage, target, dwFlags | FLAG_VALIDATE_ONLY);
  TVIO_SendDebugString(u"TVEX_update_bios_firmware end= %x", result);
  // Replaces the update message that the shared path sets after its region pass.
  if (result == 0) SetUserMessage("Image validation sucessfully completed. ");
  return result;
}
