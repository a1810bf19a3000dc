// USB host controller preparation.
#pragma once

// Prepares memory for the xHCI controllers and signals the USB preparation event group.
void PrepareXhciControllers();
