// Control surface of the hwport stand-in: what a test (native, or a Windows test host under Wine
// loading hwport.dll) uses to set up the simulated machine, inject faults and read back what the
// simulated firmware received and what the library logged.
#pragma once

#include "flash_agent/hwport.h"

enum HwSimSetting : UINT32 {
  HWSIM_FAIL_ALLOCATION_AT = 1,  // the Nth TVIO_AllocateMemory call (1-based) fails; 0: none
  HWSIM_FAILING_SMI = 2,         // TVIO_SmiFlash of this number fails; 0xFFFFFFFF: none
  HWSIM_STATUS_STUCK_AT_PIECE =
      3,  // the OFBD or BIOS Guard piece of this index keeps its status; 0xFFFFFFFF: none
  HWSIM_BIOS_GUARD_ACTIVE = 4,  // nonzero: SMI 0x1E reports BIOS Guard active
  HWSIM_FAIL_ROM_READ = 5,      // nonzero: TVIO_GetROMData fails
  HWSIM_REJECT_IMAGE = 6,       // nonzero: the firmware's verification refuses every image
  HWSIM_FAIL_SMM_LOCK = 7,
  HWSIM_FAIL_SMM_CONTROL = 8,
  HWSIM_WHOLE_IMAGE_SMI = 9,    // the SMI number of the whole-image handler; 0: none
  HWSIM_FAIL_ROM_READ_AT = 10,  // the Nth TVIO_GetROMData call (1-based) fails; 0: none
  HWSIM_FAILING_SMI_CALL = 11,  // with HWSIM_FAILING_SMI: only its Nth call (1-based) fails; 0: every one
  // The region-pass write command of this index (0-based) finds its transfer buffer damaged, as
  // by a fault on the way; 0xFFFFFFFF: none.
  HWSIM_CORRUPT_REGION_PIECE = 12,
  // The BIOS region's size: the top bytes of the flash part that the region pass's offsets count
  // in (the library reads the running BIOS from there too); 0: the whole part.
  HWSIM_BIOS_REGION_SIZE = 13,
};

enum HwSimCounter : UINT32 {
  HWSIM_ALLOCATIONS = 1,    // TVIO_AllocateMemory calls
  HWSIM_LIVE_BLOCKS = 2,    // physical blocks not yet freed (SMM communication buffers included)
  HWSIM_LIVE_ROM_DATA = 3,  // TVIO_GetROMData blocks not yet freed
  HWSIM_ROM_READS = 4,
  HWSIM_LAST_ROM_SIZE = 5,
  HWSIM_LAST_ROM_OFFSET = 6,
  HWSIM_SMI_CALLS = 7,            // all TVIO_SmiFlash calls
  HWSIM_OFBD_PIECES = 8,          // request-2 pieces the OFBD handler took
  HWSIM_OFBD_REQUEST8 = 9,        // set-flash-update-method requests
  HWSIM_OFBD_ACCEPTED_SIZE = 10,  // size of the last image the OFBD handler accepted; 0: none
  HWSIM_BG_PIECES = 11,
  HWSIM_BG_COMMANDS = 12,
  HWSIM_BG_LAST_OPERATION = 13,
  HWSIM_BG_LAST_SIZE = 14,
  HWSIM_WHOLE_IMAGE_CALLS = 15,
  HWSIM_SMM_LOCK_CALLS = 16,
  HWSIM_SMM_CONTROL_OBTAIN = 17,
  HWSIM_SMM_CONTROL_ANNOUNCE = 18,
  HWSIM_LAST_ANNOUNCED_VALUE = 19,
  HWSIM_BG_STATUS_QUERIES = 20,
  HWSIM_OFBD_LAST_FLAGS = 21,       // OFBD record +0x08 at the last request
  HWSIM_OFBD_LAST_KIND = 22,        // OFBD record +0x12 at the last request
  HWSIM_SMM_LAST_REVISION = 23,     // revision field of the last SmmControl record
  HWSIM_OFBD_REFUSALS = 24,         // OFBD requests answered with the firmware's error
  HWSIM_OFBD_REFUSED_FIELD = 25,    // record offset of the field last refused; 0xFFFFFFFF: none
  HWSIM_REGION_PIECES = 26,         // region-pass pieces the command-port handler wrote
  HWSIM_REGION_REFUSALS = 27,       // region-pass commands it refused
  HWSIM_REGION_PASSES = 28,         // begin ... end sequences it saw through
  HWSIM_SMM_CONTROL_REFUSALS = 29,  // SmmControl records whose table values were not the firmware's
};

enum HwSimReceived : UINT32 {
  HWSIM_OFBD_IMAGE = 1,   // the image reassembled from the OFBD pieces
  HWSIM_BG_CAPSULE = 2,   // the capsule reassembled from the SMI 0x1D pieces
  HWSIM_WHOLE_IMAGE = 3,  // the buffer handed to the whole-image SMI (an accepted one read in place)
  HWSIM_REGION_FLASH =
      4,  // what the region pass wrote, at its flash offsets (erased, unwritten: 0xFF; untouched: 0)
  // The flash part as the firmware left it: the HWSIM_SetFlash contents with every image the
  // firmware took over (OFBD request 8, the whole-image SMI, a BIOS Guard command after an
  // upload) and every piece of the region pass written in.
  HWSIM_FLASH = 5,
};

extern "C" {
TVIO_DECL void FA_CALL HWSIM_Reset();
TVIO_DECL void FA_CALL HWSIM_SetFlash(const void *data, UINT32 size);
TVIO_DECL void FA_CALL HWSIM_Set(UINT32 setting, UINT32 value);
TVIO_DECL UINT32 FA_CALL HWSIM_Counter(UINT32 counter);
TVIO_DECL UINT32 FA_CALL HWSIM_SmiCount(UINT32 smiNumber);
TVIO_DECL UINT32 FA_CALL HWSIM_Received(UINT32 which, const UINT8 **data);
TVIO_DECL UINT32 FA_CALL HWSIM_LogLineCount();
TVIO_DECL const char *FA_CALL HWSIM_LogLine(UINT32 index);  // UTF-8, without line end; kept until cleared
TVIO_DECL void FA_CALL HWSIM_ClearLog();
TVIO_DECL void FA_CALL HWSIM_EchoLog(UINT32 on);  // nonzero: also write each line to stderr

// The software-SMI command port (0xB2) with its data port (0xE0), and the host notification of each
// region-pass command record, as a platform that lets the OS side raise SMIs would see them. In
// host builds the library's port primitives reach these.
TVIO_DECL UINT32 FA_CALL HWSIM_PortWrite(UINT16 port, UINT32 value, UINT32 width, const UINT32 *registers);
TVIO_DECL void FA_CALL HWSIM_NotifyHost(void *target, const UINT8 *record);
TVIO_DECL void *FA_CALL HWSIM_NotifiedTarget();  // target of the last notification
// What the port and the host saw, a line each ("smi 23 1230000 1000", "data 23", "notify 23 ...",
// "refused 23 ...: why"); kept until the machine is reset.
TVIO_DECL UINT32 FA_CALL HWSIM_PortEventCount();
TVIO_DECL const char *FA_CALL HWSIM_PortEvent(UINT32 index);
}
