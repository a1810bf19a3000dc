// The fast path's own normal-path hooks: undoing what its entries changed, once it has ended or
// when it never ran (then they find nothing to undo).
#pragma once

#include "boot_manager/platform/fast_path/fast_path_strings.h"
#include "boot_manager/platform/fast_path/limited_usb.h"
