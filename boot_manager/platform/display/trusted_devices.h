// Connecting the devices the trusted-device setup announces.
#pragma once

// With trusted-device support on (PCD), every handle carrying the trusted device class that
// can be opened is connected recursively.
void ConnectTrustedDeviceHandles();
