// Connecting the display controllers in the platform's priority order.
#pragma once

// Others, then Preferred, then Embedded, each in PCI I/O handle order.
void ConnectDisplaysInPriorityOrder();
