// The platform's console and display hooks: phase hooks, graphics output, trusted devices.
#pragma once

// Platform phase hook, phase 0.
void PlatformPhase0();

// Watches for the platform graphics-output protocol and keeps the related platform data and setup byte in
// step with it.
void WatchGopPlatformProtocol();

// Platform phase hook, phase 2.
void PlatformPhase2();

// Runs platform phase 4 and publishes "TrustedDeviceSupported" when the platform feature is on.
void PublishTrustedDeviceSupport();

// Deletes the stored graphics output path unless a graphics output handle has exactly that path.
void ValidateGopOutputDp();

// Wraps the start service of the drivers of the display controllers so that graphics output starts on the
// stored output path.
void HookGopDriverStart();

// Platform phase hook, phase 6.
void PlatformPhase6();

// Installs the platform's handle-buffer filter in the boot services table.
void HookLocateHandleBuffer();

// Removes that filter again and applies "TdsToggleState" to the extended text input devices.
void ApplyTdsToggleState();

// Connects the trusted devices when the platform feature is on.
void ConnectTrustedDevices();
