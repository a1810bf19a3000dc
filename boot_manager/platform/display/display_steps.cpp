#include "boot_manager/platform/display/display_steps.h"

// Not yet implemented: does nothing so far.
void PlatformPhase0() {}

// Not yet implemented: does nothing so far.
void WatchGopPlatformProtocol() {}

// Not yet implemented: does nothing so far.
void PlatformPhase2() {}

// Not yet implemented: does nothing so far.
void PublishTrustedDeviceSupport() {}

// Not yet implemented: does nothing so far.
void ValidateGopOutputDp() {}

// Not yet implemented: does nothing so far.
void HookGopDriverStart() {}

// Not yet implemented: does nothing so far.
void PlatformPhase6() {}

// Not yet implemented: does nothing so far.
void HookLocateHandleBuffer() {}

// Not yet implemented: does nothing so far.
void ApplyTdsToggleState() {}

// Not yet implemented: does nothing so far.
void ConnectTrustedDevices() {}
