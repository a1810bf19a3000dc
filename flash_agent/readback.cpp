// Read-back of the running BIOS image for a backup before flashing.
#include "flash_agent/agent_state.h"
#include "flash_agent/agent_text.h"
#include "flash_agent/config_block.h"
#include "flash_agent/handoffs.h"
#include "flash_agent/hwport.h"
#include "flash_agent/result_codes.h"
#include "flash_agent/update_sequence.h"

namespace {
constexpr UINT32 kMaxRead = 0x1000000;

// The set-up holds the top of the BIOS (at most 16 MiB). A larger BIOS has its lower part read
// here, in pieces of at most 16 MiB, so that the host always receives all FLASH_SIZE bytes and
// never bytes that were not read.
bool CopyBiosImage(UINT8 *buffer) {
  const TevoFirmwareHeaderFields &c = Config();
  CallState &call = gAgent.Call;
  UINT32 held = call.RomBytes < c.FLASH_SIZE ? call.RomBytes : c.FLASH_SIZE;
  UINT32 lower = c.FLASH_SIZE - held;
  const UINT8 *rom = static_cast<const UINT8 *>(call.RomBase);
  CopyBlock(buffer + lower, rom + (call.RomBytes - held), held);
  UINT32 biosStart = c.FlashPartSize - c.FLASH_SIZE;
  for (UINT32 done = 0; done < lower;) {
    UINT32 size = lower - done < kMaxRead ? lower - done : kMaxRead;
    void *data = nullptr;
    if (!TVIO_GetROMData(&data, size, biosStart + done) || data == nullptr) return false;
    CopyBlock(buffer + done, data, size);
    TVIO_FreeROMData(data);
    done += size;
  }
  return true;
}
}  // namespace

extern "C" FA_EXPORT UINT32 FA_CALL TVEX_get_bios_image(void *buffer, UINT32 *size) {
  const TevoFirmwareHeaderFields &c = Config();
  SetUserMessage("Incorrect bios size in DMI.");
  TVIO_SendDebugString(u"TVEX_get_bios_image [TVEX_caller_id] = %X", TVEX_caller_id);
  TVIO_SendDebugString(u"TVEX_WL[%s] = [%X]", u"", PointerValue(TVEX_WL));
  if (buffer == nullptr || size == nullptr || *size < c.FLASH_SIZE || c.FLASH_SIZE > c.FlashPartSize)
    return kReadBackBufferTooSmall;
  UINT32 result = initialize_parameters();
  if (result != 0) return result;
  if (IsBiosGuardActive()) {
    SetUserMessage("BIOS backup is not supported due to security policy.");
    ReleaseCallResources();
    return kReadBackRefused;
  }
  SendRegionCommand(0x20);
  bool copied = CopyBiosImage(static_cast<UINT8 *>(buffer));
  if (copied) *size = c.FLASH_SIZE;
  SendRegionCommand(0x24);
  ReleaseCallResources();
  if (!copied) return kSetupFailed;
  SetUserMessage("Image read sucessfully completed.");
  return 0;
}
