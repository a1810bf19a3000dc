// The order in which display controllers are connected: add-on cards first, the integrated
// display last, and with the system-agent setting "SaSetup" byte 177 = 2 the cards behind the
// processor's PCIe root ports just before the integrated display.
#pragma once

#include "firmware_support/uefi/device_path.h"

enum class DisplayGroup : UINT8 { Others, Preferred, Embedded };

// {72C5E28C-7783-43A1-8767-FAD73FCCAFA4}
inline constexpr EFI_GUID SaSetupGuid =
    FW_GUID(0x72C5E28C, 0x7783, 0x43A1, 0x87, 0x67, 0xFA, 0xD7, 0x3F, 0xCC, 0xAF, 0xA4);
inline constexpr CHAR16 kSaSetupName[] = u"SaSetup";
inline constexpr UINTN kSaSetupReadSize = 1400;
inline constexpr UINTN kSaSetupDisplayOrderOffset = 177;
inline constexpr UINT8 kDisplayOrderRootPortsLate = 2;

// CPUID leaf 1 EAX masked to family, model and extended model.
inline constexpr UINT32 kProcessorSignatureMask = 0x0FFF0FF0;
// The host bridge's device ID (bus 0, device 0, function 0, offset 2) in the memory-mapped
// configuration space.
inline constexpr UINTN kHostBridgeDeviceIdAddress = 0xC0000002;

// The platform's processor class for a signature and host-bridge device ID; 4 for every pair the
// platform does not list. Only classes 1 and 2 change which root ports count.
UINT8 ProcessorClassOf(UINT32 Signature, UINT16 HostBridgeDeviceId);

struct PciPort {
  UINT8 Device;
  UINT8 Function;
};
inline constexpr UINTN kMaxRootPortCandidates = 3;

// The processor's root ports under PciRoot(0x0) whose displays count as preferred; returns how
// many of Ports were filled.
UINTN RootPortCandidates(UINT8 ProcessorClass, PciPort (&Ports)[kMaxRootPortCandidates]);

// Whether ControllerPath (Size bytes, validated) starts with PciRoot(0x0)/Pci(Port).
BOOLEAN IsBelowRootPort(const EFI_DEVICE_PATH_PROTOCOL *ControllerPath, UINTN Size, PciPort Port);

DisplayGroup ClassifyDisplay(BOOLEAN EmbeddedDevice, UINT8 DisplayOrder, BOOLEAN BelowCandidateRootPort);
