/*
 * Holds the decisions behind the display order, without calling any firmware service. A processor
 * signature and host bridge ID give a class, the class gives the candidate root ports, and a byte
 * comparison tells whether a controller's path runs through one of them. ClassifyDisplay combines
 * that answer with the embedded flag and the order setting into a group.
 */
#include "boot_manager/core/consoles/display_priority.h"

#include "firmware_support/memory.h"

namespace {

struct ProcessorClassRow {
  UINT32 Signature;
  UINT16 FirstDeviceId;
  UINT16 LastDeviceId;
  UINT8 Class;
};

// Single IDs are ranges of one.
constexpr ProcessorClassRow kProcessorClasses[] = {
    {0x90670, 0x4610, 0x4610, 1}, {0x90670, 0x4623, 0x4623, 1}, {0x90670, 0x462B, 0x462B, 1},
    {0x90670, 0x4630, 0x4630, 1}, {0x90670, 0x4633, 0x4633, 1}, {0x90670, 0x4637, 0x4637, 1},
    {0x90670, 0x463B, 0x463B, 1}, {0x90670, 0x4640, 0x4640, 1}, {0x90670, 0x4644, 0x4644, 1},
    {0x90670, 0x4648, 0x4648, 1}, {0x90670, 0x464C, 0x464C, 1}, {0x90670, 0x4650, 0x4650, 1},
    {0x90670, 0x4653, 0x4653, 1}, {0x90670, 0x4660, 0x4660, 1}, {0x90670, 0x4663, 0x4663, 1},
    {0x90670, 0x4664, 0x4664, 1}, {0x90670, 0x4668, 0x4668, 1}, {0x90670, 0x466B, 0x466B, 1},
    {0x90670, 0x466C, 0x466C, 1}, {0x90670, 0x4670, 0x4670, 1}, {0x90670, 0x4673, 0x4673, 1},
    {0x906A0, 0x4602, 0x4602, 2}, {0x906A0, 0x460A, 0x460A, 2}, {0x906A0, 0x4614, 0x4614, 2},
    {0x906A0, 0x4617, 0x4617, 2}, {0x906A0, 0x461A, 0x461A, 2}, {0x906A0, 0x461B, 0x461B, 2},
    {0x906A0, 0x461C, 0x461C, 2}, {0x906A0, 0x4622, 0x4622, 2}, {0xB0670, 0xA700, 0xA705, 1},
    {0xB0670, 0xA717, 0xA71A, 1}, {0xB0670, 0xA728, 0xA72B, 1}, {0xB0670, 0xA740, 0xA740, 1},
    {0xB06E0, 0x4614, 0x4614, 2}, {0xB06E0, 0x4617, 0x4617, 2}, {0xB06E0, 0x4618, 0x4618, 2},
    {0xB06E0, 0x461B, 0x461B, 2}, {0xB06E0, 0x461C, 0x461C, 2}, {0xB06F0, 0x4610, 0x4610, 1},
    {0xB06F0, 0x4623, 0x4623, 1}, {0xB06F0, 0x462B, 0x462B, 1}, {0xB06F0, 0x4630, 0x4630, 1},
    {0xB06F0, 0x4637, 0x4637, 1}, {0xB06F0, 0x463B, 0x463B, 1}, {0xB06F0, 0x4640, 0x4640, 1},
    {0xB06F0, 0x4647, 0x4647, 1}, {0xB06F0, 0x4648, 0x4648, 1}, {0xB06F0, 0x4650, 0x4650, 1},
    {0xB06F0, 0x4660, 0x4660, 1},
};

// Evaluated at compile time: a reversed range, or a signature with bits outside the mask, would be
// a row that can never match.
constexpr bool RowsAreWellFormed() {
  for (const ProcessorClassRow &row : kProcessorClasses)
    if (row.FirstDeviceId > row.LastDeviceId || (row.Class != 1 && row.Class != 2) ||
        (row.Signature & ~kProcessorSignatureMask) != 0)
      return false;
  return true;
}
static_assert(RowsAreWellFormed(),
              "a processor class row is a range of IDs of a masked signature, class 1 or 2");

// Lies outside the table's classes 1 and 2, so RootPortCandidates handles it in its default
// branch.
inline constexpr UINT8 kUnlistedProcessorClass = 4;

constexpr UINT32 kPciRootHid = EISA_PNP_ID(0x0A03);

}  // namespace

// Signature and ID must both match. 0xB0670 with 0xA703 falls into 0xA700 to 0xA705 and gives 1;
// 0xA706 lies between two ranges and gives 4, as does 0x4610 under signature 0x906A0.
UINT8 ProcessorClassOf(UINT32 Signature, UINT16 HostBridgeDeviceId) {
  for (const ProcessorClassRow &row : kProcessorClasses)
    if (row.Signature == Signature && HostBridgeDeviceId >= row.FirstDeviceId &&
        HostBridgeDeviceId <= row.LastDeviceId)
      return row.Class;
  return kUnlistedProcessorClass;
}

// Returns how many entries are valid. For class 2 that is 1, and Ports[1] and Ports[2] are left as
// the caller passed them; the other classes fill all three and differ in the last one.
UINTN RootPortCandidates(UINT8 ProcessorClass, PciPort (&Ports)[kMaxRootPortCandidates]) {
  Ports[0] = {0x6, 0x0};
  if (ProcessorClass == 2) return 1;
  Ports[1] = {0x1, 0x0};
  Ports[2] = ProcessorClass == 1 ? PciPort{0x1, 0x1} : PciPort{0x6, 0x2};
  return 3;
}

BOOLEAN IsBelowRootPort(const EFI_DEVICE_PATH_PROTOCOL *ControllerPath, UINTN Size, PciPort Port) {
  // Packed so that the 12-byte ACPI node and the 6-byte PCI node adjoin as they do in a real
  // device path. The ACPI node carries UID 0, so a root bridge with another UID does not match.
  struct {
    ACPI_HID_DEVICE_PATH Root;
    PCI_DEVICE_PATH Pci;
  } __attribute__((packed)) candidate = {
      {{ACPI_DEVICE_PATH, ACPI_DP, {sizeof(ACPI_HID_DEVICE_PATH), 0}}, kPciRootHid, 0},
      {{HARDWARE_DEVICE_PATH, HW_PCI_DP, {sizeof(PCI_DEVICE_PATH), 0}}, Port.Function, Port.Device},
  };
  static_assert(sizeof(candidate) == 18);
  // Node by node: the controller's node must have the candidate node's length and bytes.
  const auto *node = reinterpret_cast<const UINT8 *>(ControllerPath);
  const auto *expected = reinterpret_cast<const UINT8 *>(&candidate);
  UINTN offset = 0;
  for (UINTN want = 0; want < sizeof(candidate);) {
    // A node's length is stored little-endian in its bytes 2 and 3; here it is 12 in the first
    // round and 6 in the second.
    const UINTN wantLength = expected[want + 2] | (expected[want + 3] << 8);
    // The 4-byte node header has to fit into Size before its length may be read.
    if (offset + 4 > Size) return FALSE;
    const UINTN length = node[offset + 2] | (node[offset + 3] << 8);
    // Equality with the expected length also rules out a zero length and keeps the comparison
    // inside the candidate.
    if (length != wantLength || offset + length > Size) return FALSE;
    if (CompareBytes(node + offset, expected + want, length) != 0) return FALSE;
    offset += length;
    want += wantLength;
  }
  // The first 18 bytes matched. Whatever follows is not looked at, so a device behind further
  // bridges below the port counts as well.
  return TRUE;
}

// The embedded test comes first, so an embedded display stays in its group whatever the order and
// port say.
DisplayGroup ClassifyDisplay(BOOLEAN EmbeddedDevice, UINT8 DisplayOrder, BOOLEAN BelowCandidateRootPort) {
  if (EmbeddedDevice) return DisplayGroup::Embedded;
  if (DisplayOrder == kDisplayOrderRootPortsLate && BelowCandidateRootPort) return DisplayGroup::Preferred;
  return DisplayGroup::Others;
}
