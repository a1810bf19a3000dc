// The configuration block. Compiled with -fno-toplevel-reorder so that the variables sit in the
// writable data in the order written here, between the markers the packaging tool looks for.
#include "flash_agent/config_block.h"

#if defined(_WIN32)
// The section attribute keeps zero-valued variables in .data too, where they would otherwise go to
// .bss and leave their place between the markers. The used attribute keeps the markers, which no
// code refers to.
#define FA_CONFIG_DATA __attribute__((section(".data"), used))
#else
#define FA_CONFIG_DATA __attribute__((used))
#endif

#ifndef FLASH_AGENT_BUILD_TOOLS
#if defined(__MINGW32__)
#define FLASH_AGENT_BUILD_TOOLS "mingw-w64 GCC " __VERSION__
#else
#define FLASH_AGENT_BUILD_TOOLS __VERSION__
#endif
#endif

namespace {
// Ten characters and a NUL. The struct is there because a function cannot return a bare array.
struct DateStamp {
  char text[11];
};

// "Jan 23 2026" (the compiler's date) as "01/23/2026".
constexpr DateStamp MonthDayYear(const char *date) {
  const char *months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  int month = 0;
  for (int m = 0; m < 12; ++m) {
    // "Jan" matches at m = 0 and gives month 1, printed as "01".
    if (months[m * 3] == date[0] && months[m * 3 + 1] == date[1] && months[m * 3 + 2] == date[2])
      month = m + 1;
  }
  DateStamp stamp{};
  stamp.text[0] = static_cast<char>('0' + month / 10);
  stamp.text[1] = static_cast<char>('0' + month % 10);
  stamp.text[2] = '/';
  // The compiler pads a day below 10 with a space, so "Feb  3 2026" becomes "02/03/2026".
  stamp.text[3] = date[4] == ' ' ? '0' : date[4];
  stamp.text[4] = date[5];
  stamp.text[5] = '/';
  for (int i = 0; i < 4; ++i) stamp.text[6 + i] = date[7 + i];
  stamp.text[10] = 0;
  return stamp;
}
}  // namespace

extern "C" {
FA_CONFIG_DATA char gPeHeaderMarker[] = "$PEHEADER$";
// Arrays are larger than their texts so that a longer value can be written in place without moving
// what follows; here 11 characters and a NUL fit.
FA_CONFIG_DATA char TVEX_mb[12] = "K7Q2RN";
FA_CONFIG_DATA char TVEX_major_version[4] = "3";
FA_CONFIG_DATA char TVEX_minor_version[4] = "33";
FA_CONFIG_DATA UINT32 TVEX_hardware_compatible_version = 0x80000001;
FA_CONFIG_DATA char TVEX_date[12] = "01/23/2026";
FA_CONFIG_DATA UINT32 TVEX_flash_size = 0x01300000;
FA_CONFIG_DATA UINT32 TVEX_caller_id = 0xFFFFFFFF;
FA_CONFIG_DATA UINT32 TVEX_systemflag = 14;
FA_CONFIG_DATA char TVEX_Model_String[12] = "K7Q2RN";
FA_CONFIG_DATA char gPeEndMarker[] = "$PEEND$";
FA_CONFIG_DATA UINT32 TVEX_pmbase = 0x1800;
FA_CONFIG_DATA UINT32 TVEX_A_S5_Pkg = 7;
FA_CONFIG_DATA UINT32 TVEX_logo = 1;
// The marker starts at index 1, after a zero byte, and the bytes behind it are zero.
FA_CONFIG_DATA UINT8 TVEX_WL[100] = {0, '$', 'W', 'H', 'L', 'I', 'S', 'T', '$', 0};
FA_CONFIG_DATA UINT8 TVEX_product = 0;
FA_CONFIG_DATA UINT8 TVEX_customer = 0;
FA_CONFIG_DATA UINT32 TVEX_boot_block_version = 0;
FA_CONFIG_DATA UINT32 TVEX_block_count = 0;
FA_CONFIG_DATA char TVEX_message[128] = "";

FA_CONFIG_DATA char gPeVerMarker[] = "$PEVER$";
// constinit makes the build fail unless the stamp is computed at compile time. The Windows
// libraries have no entry point that could run an initializer at load.
FA_CONFIG_DATA constinit DateStamp gBuildDate = MonthDayYear(__DATE__);
FA_CONFIG_DATA char gBuildTime[] = __TIME__;
FA_CONFIG_DATA char gBuildTools[] = FLASH_AGENT_BUILD_TOOLS;
FA_CONFIG_DATA char gPeVerEndMarker[] = "$PEVEREnd$";
}

// The values are positional and must follow the field order of TevoFirmwareHeaderFields. The start
// marker fills its 12 bytes and the end marker its 15, NUL included.
FA_CONFIG_DATA TevoWinBiosFirmwareHeader gFirmwareHeader = {
    "$MODIFYSIG$",
    {
        4,
        "K7Q2RN",
        "",
        0x01300000,
        0x02000000,
        0x02000800,
        0x000D0000,
        {{0x00D30000, 0x00060000},
         {0x003B0000, 0x00030000},
         {0x00430000, 0x00900000},
         {0x01120000, 0x00160000},
         {0x00300000, 0}},
        1,
        1,
        0,
        0x02550000,
        0x02520000,
        0,
        0,
        kHeaderEndSentinel,
    },
    "$MODIFYSIGEND$",
};

// DateStamp is local to this unit, so other units reach the stamp through these plain pointers.
const char *const gBuildDateText = gBuildDate.text;
const char *const gBuildTimeText = gBuildTime;
const char *const gBuildToolsText = gBuildTools;

#if !defined(_WIN32)
#include <string.h>

namespace {
// Each field must have the size of its variable, because FA_SLOT copies sizeof(var) bytes in both
// directions.
struct ExportedDefaults {
  char mb[12], major[4], minor[4];
  UINT32 hw;
  char date[12];
  UINT32 flashSize, callerId, systemFlag;
  char model[12];
  UINT32 pmbase, s5, logo;
  UINT8 wl[100], product, customer;
  UINT32 bootBlockVersion, blockCount;
  char message[128];
  TevoFirmwareHeaderFields header;
};
ExportedDefaults gDefaults;
bool gDefaultsTaken = false;
}  // namespace

// The first call must come before anything changes the block, or the changed values become the
// defaults.
void RestoreConfigurationDefaults() {
  ExportedDefaults &d = gDefaults;
  // The first call sees the values of the freshly loaded image and keeps them.
  bool take = !gDefaultsTaken;
  gDefaultsTaken = true;
// On the first call a slot is saved and copied straight back, which changes nothing; later calls
// only copy back.
#define FA_SLOT(field, var)                      \
  if (take) memcpy(&d.field, &var, sizeof(var)); \
  memcpy(&var, &d.field, sizeof(var));
  // A new exported variable needs both a field in ExportedDefaults and a slot here, or its value
  // carries over from one test to the next.
  FA_SLOT(mb, TVEX_mb)
  FA_SLOT(major, TVEX_major_version)
  FA_SLOT(minor, TVEX_minor_version)
  FA_SLOT(hw, TVEX_hardware_compatible_version)
  FA_SLOT(date, TVEX_date)
  FA_SLOT(flashSize, TVEX_flash_size)
  FA_SLOT(callerId, TVEX_caller_id)
  FA_SLOT(systemFlag, TVEX_systemflag)
  FA_SLOT(model, TVEX_Model_String)
  FA_SLOT(pmbase, TVEX_pmbase)
  FA_SLOT(s5, TVEX_A_S5_Pkg)
  FA_SLOT(logo, TVEX_logo)
  FA_SLOT(wl, TVEX_WL)
  FA_SLOT(product, TVEX_product)
  FA_SLOT(customer, TVEX_customer)
  FA_SLOT(bootBlockVersion, TVEX_boot_block_version)
  FA_SLOT(blockCount, TVEX_block_count)
  FA_SLOT(message, TVEX_message)
  FA_SLOT(header, gFirmwareHeader.TevoFiremwareHeader)
#undef FA_SLOT
}
#endif
