// Entry 9's one hook: the handles of the early snapshot connected, PCI functions under the root
// bridges one by one as the policy selects them.
#pragma once

#include "boot_manager/platform/fast_path/fast_path_state.h"
#include "firmware_support/uefi/protocols/fast_boot_policy.h"
#include "firmware_support/uefi/protocols/pci_io.h"

// "PchSetup" bytes that together enable NVMe behind the root ports.
inline constexpr UINTN kPchSetupNvmeRootPortBytes[2] = {73, 144};

// The function that is never connected by the fast path (segment 0, bus 0, device 0x16,
// function 4).
inline constexpr UINTN kNeverConnectedDevice = 0x16, kNeverConnectedFunction = 4;

enum class PciConnectChoice : UINT8 { Skip, ConnectRecursive, ConnectAlone };

struct PciFunctionFacts {
  UINTN Segment, Bus, Device, Function;
  UINT32 ClassCode;       // the dword at configuration offset 8 (base class in its top byte)
  BOOLEAN NvmeException;  // an NVMe controller behind a recorded root port
};

// What the selective connect does with one function under the policy: the never-connected
// function skipped, the first SkipClassList pair that matches (subclass 0xFF: any) skips it
// unless it is the NVMe exception, USB host controllers skipped in USB mode 0, network
// controllers connected alone unless ConnectNetworkRecursive.
PciConnectChoice ChoosePciConnect(const FastBootPolicy &Policy, const PciFunctionFacts &Facts);

// TRUE when the PchSetup bytes enable it and ClassCode is an NVM Express controller (01/08/02)
// on a bus within a root port recorded before. A PCI-to-PCI bridge at bus 0, device 1 records
// its {primary, secondary, subordinate} bus numbers (configuration offset 0x18) and gives FALSE.
BOOLEAN IsNvmeBehindRootPort(EFI_PCI_IO_PROTOCOL *PciIo, UINT32 ClassCode, UINTN Bus, UINTN Device);

// Once per root bridge: every PCI function connected as ChoosePciConnect says.
void SelectivePciConnect();

// The FastConnectHooks entry: "PchSetup" read, each handle of the early snapshot that is a root
// bridge with a device path run through SelectivePciConnect and every other one connected
// recursively, the snapshot freed, then both console-ready markers installed when missing.
void ConnectSnapshotSelectively();

// Entry 9: walks FastConnectHooks. Always EFI_SUCCESS.
EFI_STATUS RunFastConnectHooks();
