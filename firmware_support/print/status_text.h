// The texts %r prints for the status codes that have one.
#pragma once

#include "firmware_support/uefi/base.h"

// The text of Success, warnings 1-5 and errors 1-33; NULL for any other status.
const CHAR8 *StatusText(EFI_STATUS Status);
