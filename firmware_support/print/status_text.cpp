/*
 * Maps a status code to a constant narrow string. The error bit selects one of two tables and the
 * rest of the value is the index, so the position of an entry is its meaning. The strings are
 * static, so a caller has nothing to free, but it has to handle NULL.
 */
#include "firmware_support/print/status_text.h"

namespace {

constexpr const CHAR8 *kWarningTexts[] = {
    "Success",
    "Warning Unknown Glyph",
    "Warning Delete Failure",
    "Warning Write Failure",
    "Warning Buffer Too Small",
    "Warning Stale Data",
};

// Index n is error n.
constexpr const CHAR8 *kErrorTexts[] = {
    nullptr,
    "Load Error",
    "Invalid Parameter",
    "Unsupported",
    "Bad Buffer Size",
    "Buffer Too Small",
    "Not Ready",
    "Device Error",
    "Write Protected",
    "Out of Resources",
    "Volume Corrupt",
    "Volume Full",
    "No Media",
    "Media changed",
    "Not Found",
    "Access Denied",
    "No Response",
    "No mapping",
    "Time out",
    "Not started",
    "Already started",
    "Aborted",
    "ICMP Error",
    "TFTP Error",
    "Protocol Error",
    "Incompatible Version",
    "Security Violation",
    "CRC Error",
    "End of Media",
    "Reserved (29)",
    "Reserved (30)",
    "End of File",
    "Invalid Language",
    "Compromised Data",
};

constexpr UINTN kWarningCount = sizeof(kWarningTexts) / sizeof(kWarningTexts[0]);
constexpr UINTN kErrorCount = sizeof(kErrorTexts) / sizeof(kErrorTexts[0]);

}  // namespace

const CHAR8 *StatusText(EFI_STATUS Status) {
  // EFI_WARN_FILE_SYSTEM (6) equals the table size and so gives NULL.
  if (!EFI_ERROR(Status)) return Status < kWarningCount ? kWarningTexts[Status] : nullptr;
  // EFI_NOT_FOUND, 0x800000000000000E, becomes 14 and selects "Not Found".
  const UINTN code = Status & ~EFI_ERROR_BIT;
  return code < kErrorCount ? kErrorTexts[code] : nullptr;
}
