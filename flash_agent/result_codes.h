// The library's result codes: what every exported function returns. 0 is success,
// 0x800000xx a compatibility or set-up failure, 0x800010xx a failed hand-off to the firmware.
// The table names each code once; the tools show its meaning.
#pragma once

#include "flash_agent/agent_types.h"

inline constexpr UINT32 kExtraTagDiffers = 0x80000001;      // running firmware vs configuration
inline constexpr UINT32 kProjectNameDiffers = 0x80000002;   // and the new image has no whitelist
inline constexpr UINT32 kProjectName2Differs = 0x80000003;  // and the new image has no whitelist
inline constexpr UINT32 kBrandTagDiffers = 0x80000004;
inline constexpr UINT32 kHardwareVersionTooLow = 0x80000005;  // the image's, below the running one's
inline constexpr UINT32 kNewImageRecordRefused = 0x80000006;  // no $BOOTEFI$ or another ExtraTag
inline constexpr UINT32 kCurrentRecordMissing = 0x80000010;   // no $BOOTEFI$ in the running firmware
inline constexpr UINT32 kSetupFailed = 0x80000020;
inline constexpr UINT32 kReadBackBufferTooSmall = 0x80000021;
inline constexpr UINT32 kCallerRefused = 0x80000022;
inline constexpr UINT32 kHandoffBufferFailed = 0x80001000;
inline constexpr UINT32 kHandoffNotTaken = 0x80001001;
inline constexpr UINT32 kCrossFlashRefused = kHandoffNotTaken;  // refused before the hand-off
inline constexpr UINT32 kHandoffVerificationFailed = 0x80001002;
inline constexpr UINT32 kReadBackRefused = 0x80001004;

struct ResultCodeRow {
  UINT32 Code;
  const char *Meaning;
};

inline constexpr ResultCodeRow kResultCodes[] = {
    {0, "accepted"},
    {kExtraTagDiffers, "ExtraTag of the running firmware differs from the configuration"},
    {kProjectNameDiffers,
     "project name differs (running firmware vs ModelName, or running firmware vs new image) and the new "
     "image has no $QFWLIST$"},
    {kProjectName2Differs,
     "ProjectName2 of the running firmware differs from ModelName and the new image has no "
     "$QFWLIST$"},
    {kBrandTagDiffers, "BrandTag of the running firmware is not \"TEVO\""},
    {kHardwareVersionTooLow, "the running firmware's hardware-compatible version is above the image's"},
    {kNewImageRecordRefused, "no $BOOTEFI$ in the new image, or its ExtraTag differs"},
    {kCurrentRecordMissing, "no $BOOTEFI$ in the running firmware"},
    {kSetupFailed, "flash read or buffer allocation failed during set-up"},
    {kReadBackBufferTooSmall, "read-back buffer smaller than FLASH_SIZE"},
    {kCallerRefused, "this caller may not validate images"},
    {kHandoffBufferFailed, "capsule header not valid, or a physical or SMM buffer was not obtained"},
    {kHandoffNotTaken, "cross-flashing refused, or the firmware did not take the image"},
    {kHandoffVerificationFailed, "the firmware's verification of the image failed"},
    {kReadBackRefused, "read-back refused because BIOS Guard is active"},
};

// Each code has one row, so a lookup by code is never ambiguous.
constexpr bool ResultCodesAreDistinct() {
  constexpr UINT32 count = sizeof(kResultCodes) / sizeof(kResultCodes[0]);
  for (UINT32 i = 0; i < count; ++i)
    for (UINT32 k = i + 1; k < count; ++k)
      if (kResultCodes[i].Code == kResultCodes[k].Code) return false;
  return true;
}
static_assert(ResultCodesAreDistinct());

// The row of `code`; NULL for a value the library does not return.
constexpr const ResultCodeRow *FindResultCode(UINT32 code) {
  for (const ResultCodeRow &row : kResultCodes)
    if (row.Code == code) return &row;
  return nullptr;
}
