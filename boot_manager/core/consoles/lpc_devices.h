// The legacy devices behind the ISA/LPC bridges: the PS/2 keyboard, and a floppy controller that
// is released when no drive is attached.
#pragma once

// Connects each ISA/LPC bridge and a PS/2 keyboard (PNP0303) behind it; remembers the last
// bridge in gConsoles.
void ConnectLpcBridgesAndKeyboard();

// ConnectAllHandles (a step, declared with the steps) is defined beside it: it connects every
// handle of AllHandlesAtEntry recursively, then releases a floppy controller without a drive
// behind the bridge remembered here.
