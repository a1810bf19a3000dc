// Network boot options the platform keeps out of the boot menu.
#pragma once

#include "boot_manager/core/load_options/boot_option_list.h"

// The HTTP options of two known network controllers, by their exact descriptions.
inline constexpr const CHAR16 *kHiddenHttpDescriptions[] = {
    u"UEFI: HTTP IPv4 Realtek PCIe GBE Family Controller",
    u"UEFI: HTTP IP4 Network Card",
};

// An HTTP option of a known controller that is present (matched to a device or a BBS entry),
// whose path starts with an ACPI node and which is active and nothing else: it becomes hidden
// and inactive. Any other attributes are a choice someone made and stay.
void HideKnownHttpOption(BootOptionNode *Node);

// An option whose description contains "HTTP" and whose first path has a URI or Wi-Fi node
// gets LOAD_OPTION_HIDDEN.
void HideHttpUriOption(BootOptionNode *Node);
