// Early return of a failing status, for code where an EFI_STATUS passes through several calls in
// a row and the first error is the result. A macro, since only the caller can return.
#pragma once

#include "firmware_support/uefi/base.h"

// Evaluates Expression once; when its status is an error, the enclosing function returns it.
#define FW_RETURN_IF_ERROR(Expression)                      \
  do {                                                      \
    const EFI_STATUS fwFailedStatus_ = (Expression);        \
    if (EFI_ERROR(fwFailedStatus_)) return fwFailedStatus_; \
  } while (0)
