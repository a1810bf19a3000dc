#include "tools/flash-check/result_codes.h"

namespace {
struct ResultCode {
  uint32_t code;
  const char *meaning;
};

constexpr ResultCode kResultCodes[] = {
    {0x00000000, "accepted"},
    {0x80000001, "ExtraTag of the running firmware differs from the configuration"},
    {0x80000002,
     "project name differs (running firmware vs ModelName, or running firmware vs new image) and the new "
     "image has no $QFWLIST$"},
    {0x80000003,
     "ProjectName2 of the running firmware differs from ModelName and the new image has no $QFWLIST$"},
    {0x80000004, "BrandTag of the running firmware is not \"TEVO\""},
    {0x80000005, "the running firmware's hardware-compatible version is above the image's"},
    {0x80000006, "no $BOOTEFI$ in the new image, or its ExtraTag differs"},
    {0x80000010, "no $BOOTEFI$ in the running firmware"},
    {0x80000020, "flash read or buffer allocation failed during set-up"},
    {0x80000021, "read-back buffer smaller than FLASH_SIZE"},
    {0x80000022, "this caller may not validate images"},
    {0x80001000, "capsule header not valid, or a physical or SMM buffer was not obtained"},
    {0x80001001, "cross-flashing refused, or the firmware did not take the image"},
    {0x80001002, "the firmware's verification of the image failed"},
    {0x80001004, "read-back refused because BIOS Guard is active"},
};
}  // namespace

const char *ResultMeaning(uint32_t code) {
  for (const ResultCode &r : kResultCodes) {
    if (r.code == code) return r.meaning;
  }
  return "unknown result code";
}
