// Steps that signal the DXE phase's milestones, run driver and SysPrep options and enter the boot flow.
#pragma once

// Returns to system memory every reserved GCD memory-space descriptor whose capabilities carry the value 3
// in bits 56-58.
void ReleaseTaggedReservedMemory();

// Reports progress code 0x03051005 and signals VariablesReadySignalProtocol.
void SignalVariablesReady();

// Progress code 0x03051005, ACPI S3 save, end-of-DXE event group, DXE-SMM-ready-to-lock signal, snapshot
// of the firmware-volume handles.
void SignalEndOfDxe();

// Loads and starts the images that the image security driver refused before end of DXE.
void LoadDeferredImages();

// Loads and starts the active Driver#### options.
void ProcessDriverOrder();

// Loads and starts the active SysPrep#### applications.
void ProcessSysPrepOrder();

// Signals AfterConnectSignalProtocol.
void SignalAfterConnect();

// Asks the DXE dispatcher to run drivers that became dispatchable.
void DispatchPendingDrivers();

// Calls the platform's before-boot service.
void InvokeBeforeBootHook();

// Publishes BootOptionSupport and OsIndicationsSupported, installs the boot manager policy protocol, frees
// the option list and runs the platform's boot flow.
void EnterBootFlow();
