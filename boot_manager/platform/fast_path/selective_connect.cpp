/*
 * Connects devices from an early handle snapshot while leaving out PCI functions the policy does
 * not want. A root bridge in the snapshot starts a pass over the PCI I/O handles, where the
 * location and class code of each function are read and turned into a choice; other snapshot
 * handles are connected recursively. gFastPath holds the state shared between the steps: the
 * PchSetup bytes, which must be read first, and the bus ranges of root ports met so far. An NVMe
 * controller gets its exception only if its root port was recorded before it is examined.
 */
#include "boot_manager/platform/fast_path/selective_connect.h"

#include "boot_manager/core/consoles/console_variables.h"
#include "boot_manager/platform/boot_records/boot_records_state.h"
#include "boot_manager/platform/connect_policies/handle_snapshots.h"
#include "boot_manager/platform/fast_path/locate_protocol.h"
#include "firmware_support/memory.h"
#include "firmware_support/pool.h"
#include "firmware_support/uefi/protocols/console_ready.h"

namespace {

// {4570B7F1-ADE8-4943-8DC3-406472842384}
constexpr EFI_GUID kPchSetupGuid =
    FW_GUID(0x4570B7F1, 0xADE8, 0x4943, 0x8D, 0xC3, 0x40, 0x64, 0x72, 0x84, 0x23, 0x84);

constexpr UINT8 kAnySubclass = 0xFF;
constexpr UINT8 kNetworkClass = 0x02;
constexpr UINT8 kSerialBusClass = 0x0C, kUsbSubclass = 0x03;
constexpr UINT8 kBridgeClass = 0x06, kPciBridgeSubclass = 0x04;
constexpr UINT8 kStorageClass = 0x01, kNvmSubclass = 0x08, kNvmExpressInterface = 0x02;
constexpr UINTN kRootPortDevice = 1;
constexpr UINT32 kBridgeBusNumbersOffset = 0x18;

// The dword holds revision, interface, subclass and base class from the low byte up, so 0x01080200
// gives base class 01, subclass 08 and interface 02.
UINT8 BaseClassOf(UINT32 ClassCode) {
  return static_cast<UINT8>(ClassCode >> 24);
}
UINT8 SubclassOf(UINT32 ClassCode) {
  return static_cast<UINT8>(ClassCode >> 16);
}
UINT8 InterfaceOf(UINT32 ClassCode) {
  return static_cast<UINT8>(ClassCode >> 8);
}

BOOLEAN IsListedToSkip(const FastBootPolicy &Policy, UINT8 BaseClass, UINT8 Subclass) {
  const auto *pairs = static_cast<const UINT8 *>(Policy.SkipClassList);
  if (pairs == NULL) return FALSE;
  // Each entry is a class byte followed by a subclass byte. The division drops an odd last byte,
  // so a 5-byte list gives 2 pairs.
  const UINT64 count = Policy.SkipClassListSize / 2;
  for (UINT64 i = 0; i < count; ++i) {
    const UINT8 listedClass = pairs[2 * i], listedSubclass = pairs[2 * i + 1];
    if (listedClass == BaseClass && (listedSubclass == kAnySubclass || listedSubclass == Subclass))
      return TRUE;
  }
  return FALSE;
}

typedef void (*FastConnectHook)();
// The NULL ends the walk in RunFastConnectHooks, so it must stay the last entry.
const FastConnectHook FastConnectHooks[] = {ConnectSnapshotSelectively, NULL};

void RecordRootPort(UINT32 BusNumbers) {
  // The bus numbers sit in the low three bytes: 0x00040201 gives primary 1, secondary 2 and
  // subordinate 4. The top byte is ignored.
  const RootPortBusRange range = {static_cast<UINT8>(BusNumbers), static_cast<UINT8>(BusNumbers >> 8),
                                  static_cast<UINT8>(BusNumbers >> 16)};
  // Each root bridge's run meets the same bridges again: they are recorded once.
  for (UINTN i = 0; i < gFastPath.RootPortBusRangeCount; ++i) {
    const RootPortBusRange &known = gFastPath.RootPortBusRanges[i];
    if (known.Primary == range.Primary && known.Secondary == range.Secondary &&
        known.Subordinate == range.Subordinate)
      return;
  }
  // Once the table is full, further ranges are dropped, and NVMe controllers behind those ports
  // get no exception.
  if (gFastPath.RootPortBusRangeCount == kMaxRootPortBusRanges) return;
  gFastPath.RootPortBusRanges[gFastPath.RootPortBusRangeCount++] = range;
}

BOOLEAN HasProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid) {
  void *iface = NULL;
  return !EFI_ERROR(gServices.BootServices->HandleProtocol(Handle, &Guid, &iface));
}

}  // namespace

PciConnectChoice ChoosePciConnect(const FastBootPolicy &Policy, const PciFunctionFacts &Facts) {
  // This test comes before the policy is looked at, so no policy setting can get this function
  // connected.
  if (Facts.Segment == 0 && Facts.Bus == 0 && Facts.Device == kNeverConnectedDevice &&
      Facts.Function == kNeverConnectedFunction)
    return PciConnectChoice::Skip;
  const UINT8 baseClass = BaseClassOf(Facts.ClassCode), subclass = SubclassOf(Facts.ClassCode);
  // The exception cancels only the skip list. The function still goes through the tests below and,
  // being a storage controller, ends up connected recursively.
  if (IsListedToSkip(Policy, baseClass, subclass) && !Facts.NvmeException) return PciConnectChoice::Skip;
  if (Policy.UsbMode == 0 && baseClass == kSerialBusClass && subclass == kUsbSubclass)
    return PciConnectChoice::Skip;
  if (baseClass == kNetworkClass && Policy.ConnectNetworkRecursive == 0)
    return PciConnectChoice::ConnectAlone;
  return PciConnectChoice::ConnectRecursive;
}

BOOLEAN IsNvmeBehindRootPort(EFI_PCI_IO_PROTOCOL *PciIo, UINT32 ClassCode, UINTN Bus, UINTN Device) {
  // Both bytes must be 1. Otherwise no bridge is recorded either, and the skip list applies to
  // NVMe controllers as to other functions.
  if (gFastPath.PchSetupBuffer[kPchSetupNvmeRootPortBytes[0]] != 1 ||
      gFastPath.PchSetupBuffer[kPchSetupNvmeRootPortBytes[1]] != 1)
    return FALSE;
  const UINT8 baseClass = BaseClassOf(ClassCode), subclass = SubclassOf(ClassCode);
  if (baseClass == kBridgeClass && subclass == kPciBridgeSubclass && Bus == 0 && Device == kRootPortDevice) {
    UINT32 busNumbers = 0;
    if (!EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, kBridgeBusNumbersOffset, 1, &busNumbers)))
      RecordRootPort(busNumbers);
    // A bridge is never the exception itself; it only leaves its range for controllers examined
    // later.
    return FALSE;
  }
  if (baseClass != kStorageClass || subclass != kNvmSubclass ||
      InterfaceOf(ClassCode) != kNvmExpressInterface)
    return FALSE;
  for (UINTN i = 0; i < gFastPath.RootPortBusRangeCount; ++i) {
    const RootPortBusRange &range = gFastPath.RootPortBusRanges[i];
    // Both ends count: with secondary 2 and subordinate 4, a controller on bus 4 matches and one
    // on bus 5 does not.
    if (range.Secondary <= Bus && Bus <= range.Subordinate) return TRUE;
  }
  return FALSE;
}

void SelectivePciConnect() {
  const FastBootPolicy *policy = LocateOrNull<FastBootPolicy>(FastBootPolicyProtocolGuid);
  if (policy == NULL) return;
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  UINTN count = 0;
  EFI_HANDLE *handles = NULL;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, NULL, &count, &handles)))
    return;
  for (UINTN i = 0; i < count; ++i) {
    EFI_PCI_IO_PROTOCOL *pciIo = NULL;
    // A function whose protocol, location or class code cannot be read is passed over, and the
    // loop goes on with the next one.
    if (EFI_ERROR(
            bs->HandleProtocol(handles[i], &EFI_PCI_IO_PROTOCOL_GUID, reinterpret_cast<void **>(&pciIo))) ||
        pciIo == NULL)
      continue;
    PciFunctionFacts facts = {};
    if (EFI_ERROR(pciIo->GetLocation(pciIo, &facts.Segment, &facts.Bus, &facts.Device, &facts.Function)))
      continue;
    if (EFI_ERROR(pciIo->Pci.Read(pciIo, EfiPciIoWidthUint32, PCI_REVISION_ID_OFFSET, 1, &facts.ClassCode)))
      continue;
    // This call is needed for every function, not just storage, because it also records the root
    // port ranges that later calls search.
    facts.NvmeException = IsNvmeBehindRootPort(pciIo, facts.ClassCode, facts.Bus, facts.Device);
    const PciConnectChoice choice = ChoosePciConnect(*policy, facts);
    if (choice == PciConnectChoice::Skip) continue;
    // With FALSE, drivers are connected to this handle but not to the child handles they create.
    // The status is not examined, so one failed connect does not stop the rest.
    bs->ConnectController(handles[i], NULL, NULL,
                          choice == PciConnectChoice::ConnectRecursive ? TRUE : FALSE);
  }
  PoolFree(handles);
}

void ConnectSnapshotSelectively() {
  // GetVariable takes the buffer's capacity in size, which limits how much it may write.
  // IsNvmeBehindRootPort reads these bytes during the passes below, so the variable is fetched
  // before the loop.
  UINTN size = sizeof gFastPath.PchSetupBuffer;
  gServices.RuntimeServices->GetVariable(u"PchSetup", &kPchSetupGuid, NULL, &size, gFastPath.PchSetupBuffer);
  HandleSnapshot snapshot = TakeEarlyHandleSnapshot();
  for (UINTN i = 0; i < snapshot.Count; ++i) {
    EFI_HANDLE handle = snapshot.Handles[i];
    if (HasProtocol(handle, EFI_DEVICE_PATH_PROTOCOL_GUID) &&
        HasProtocol(handle, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID))
      SelectivePciConnect();
    else
      gServices.BootServices->ConnectController(handle, NULL, NULL, TRUE);
  }
  PoolFree(snapshot.Handles);
  // The markers come after the loop, so they appear only once each snapshot handle has had its
  // turn.
  PublishReadyMarker(NULL, &ConOutReadyGuid);
  PublishReadyMarker(NULL, &ConInReadyGuid);
}

EFI_STATUS RunFastConnectHooks() {
  for (const FastConnectHook *hook = FastConnectHooks; *hook != NULL; ++hook) (*hook)();
  return EFI_SUCCESS;
}
