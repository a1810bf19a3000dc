// The per-model configuration block: the exported variables and the packed firmware header that
// the packaging tool finds by their markers and rewrites. Its byte layout is fixed.
#pragma once

#include "flash_agent/agent_types.h"

#pragma pack(push, 1)
struct RegionRange {
  UINT32 Offset;
  UINT32 Size;
};

struct TevoFirmwareHeaderFields {
  UINT32 FormatTag;
  char ModelName[30];
  char ExtraTag[10];
  UINT32 FLASH_SIZE;
  UINT32 FlashPartSize;
  UINT32 FWCapImageSize;
  UINT32 BootBlockSize;
  RegionRange RegionTable[5];
  UINT8 BiosGuardSupport;
  UINT8 BIOS_GUARD_MEUD_SUPPORT;
  UINT8 BiosFlashTransferSmiNumber;
  UINT32 BiosGuardRecoveryImageSize;
  UINT32 BiosGuardMeUdRecoveryImageSize;
  UINT32 AplFlashSize;
  UINT32 AplFlashRegionSize;
  UINT32 EndSentinel;
};

struct TevoWinBiosFirmwareHeader {
  char StartMarker[12];
  TevoFirmwareHeaderFields TevoFiremwareHeader;
  char EndMarker[15];
};
#pragma pack(pop)

#define FA_HEADER_OFFSET(member) (12 + offsetof(TevoFirmwareHeaderFields, member))
static_assert(FA_HEADER_OFFSET(FormatTag) == 12);
static_assert(FA_HEADER_OFFSET(ModelName) == 16);
static_assert(FA_HEADER_OFFSET(ExtraTag) == 46);
static_assert(FA_HEADER_OFFSET(FLASH_SIZE) == 56);
static_assert(FA_HEADER_OFFSET(FlashPartSize) == 60);
static_assert(FA_HEADER_OFFSET(FWCapImageSize) == 64);
static_assert(FA_HEADER_OFFSET(BootBlockSize) == 68);
static_assert(FA_HEADER_OFFSET(RegionTable) == 72);
static_assert(FA_HEADER_OFFSET(BiosGuardSupport) == 112);
static_assert(FA_HEADER_OFFSET(BIOS_GUARD_MEUD_SUPPORT) == 113);
static_assert(FA_HEADER_OFFSET(BiosFlashTransferSmiNumber) == 114);
static_assert(FA_HEADER_OFFSET(BiosGuardRecoveryImageSize) == 115);
static_assert(FA_HEADER_OFFSET(BiosGuardMeUdRecoveryImageSize) == 119);
static_assert(FA_HEADER_OFFSET(AplFlashSize) == 123);
static_assert(FA_HEADER_OFFSET(AplFlashRegionSize) == 127);
static_assert(FA_HEADER_OFFSET(EndSentinel) == 131);
static_assert(offsetof(TevoWinBiosFirmwareHeader, EndMarker) == 135);
static_assert(sizeof(TevoWinBiosFirmwareHeader) == 150);

constexpr UINT32 kHeaderEndSentinel = 0x12345678;

// The configuration record and the build stamp (defined in the configuration unit).
extern TevoWinBiosFirmwareHeader gFirmwareHeader;
extern const char *const gBuildDateText;
extern const char *const gBuildTimeText;
extern const char *const gBuildToolsText;
constexpr UINT32 kAgentRevision = 20240603;

inline TevoFirmwareHeaderFields &Config() {
  return gFirmwareHeader.TevoFiremwareHeader;
}

extern "C" {
FA_EXPORT extern char TVEX_mb[12];
FA_EXPORT extern char TVEX_major_version[4];
FA_EXPORT extern char TVEX_minor_version[4];
FA_EXPORT extern UINT32 TVEX_hardware_compatible_version;
FA_EXPORT extern char TVEX_date[12];
FA_EXPORT extern UINT32 TVEX_flash_size;
FA_EXPORT extern UINT32 TVEX_caller_id;
FA_EXPORT extern UINT32 TVEX_systemflag;
FA_EXPORT extern char TVEX_Model_String[12];
FA_EXPORT extern UINT32 TVEX_pmbase;
FA_EXPORT extern UINT32 TVEX_A_S5_Pkg;
FA_EXPORT extern UINT32 TVEX_logo;
FA_EXPORT extern UINT8 TVEX_WL[100];
FA_EXPORT extern UINT8 TVEX_product;
FA_EXPORT extern UINT8 TVEX_customer;
FA_EXPORT extern UINT32 TVEX_boot_block_version;
FA_EXPORT extern UINT32 TVEX_block_count;
FA_EXPORT extern char TVEX_message[128];
}

#if !defined(_WIN32)
// Host builds: puts every exported variable and the header back to the values of this build, so
// that each test starts from a freshly loaded library.
void RestoreConfigurationDefaults();
#endif
