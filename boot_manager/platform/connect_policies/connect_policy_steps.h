// The platform's connect policies and signals.
#pragma once

// Takes a private snapshot of all handles.
void SnapshotAllHandles();

// Takes the snapshot of all handles that the fast-boot selective connect walks.
void SnapshotEarlyHandles();

// Connects the Intel HD audio controllers.
void ConnectIntelHdAudio();

// Connects the devices announced under the platform's vendor hardware path.
void ConnectVendorHardwareDevices();

// Connects every USB host controller (PCI class 0x0C, subclass 0x03), recursively.
void ConnectUsbHostControllers();

// When "RaidDriverBlockingStatus" is set, releases and reconnects the PCI RAID controllers.
void ApplyRaidDriverBlocking();

// Signals BeforeBootOrderSaveSignalProtocol.
void SignalBeforeBootOrderSave();

// Signals BeforeBootSignalProtocol before the boot flow.
void SignalBeforeBoot();
