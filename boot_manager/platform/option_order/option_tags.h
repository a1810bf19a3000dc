// Group tags: the key that orders options by kind of device and keeps the options of one legacy
// device type together. A tag is the kind's position in the platform's priority list in the high
// half and, in the low half, the kind itself for legacy options and the built-in shell (so that
// they share a tag per kind) or the kind + 256 + a running index for every other UEFI option (so
// that each has a tag of its own).
#pragma once

#include "boot_manager/platform/option_order/device_kind.h"

// The order of kinds, first first. Kinds not listed come after all of them.
inline constexpr DeviceKind kKindPriority[] = {
    DeviceKind::UefiOnBbsFloppy, DeviceKind::UefiHardDrive, DeviceKind::UefiCdRom,
    DeviceKind::UefiOnBbsUsb,    DeviceKind::UefiUsb,       DeviceKind::UefiNetwork,
    DeviceKind::UefiOther,       DeviceKind::BuiltInShell,  DeviceKind::LegacyHardDisk,
    DeviceKind::LegacyCdRom,     DeviceKind::LegacyFloppy,  DeviceKind::LegacyNetwork,
};
inline constexpr UINT32 kUnlistedKindPosition = 0xFFFF;
inline constexpr UINT32 kUefiTagBase = 256;

// Position of Kind in kKindPriority, or kUnlistedKindPosition.
constexpr UINT32 KindPriorityPosition(DeviceKind Kind) {
  for (UINT32 i = 0; i < sizeof(kKindPriority) / sizeof(kKindPriority[0]); ++i)
    if (kKindPriority[i] == Kind) return i;
  return kUnlistedKindPosition;
}

// Legacy kinds and the built-in shell: one tag for all options of the kind.
constexpr BOOLEAN SharesTagWithItsKind(DeviceKind Kind) {
  return static_cast<UINT32>(Kind) <= static_cast<UINT32>(DeviceKind::LegacyBev) ||
         Kind == DeviceKind::BuiltInShell;
}

// The tag of an option of Kind; UefiIndex is the number of UEFI options other than the shell
// tagged before it in this walk (unused for legacy kinds and the shell).
constexpr UINT32 GroupTagFor(DeviceKind Kind, UINT32 UefiIndex) {
  const UINT32 kind = static_cast<UINT32>(Kind);
  const UINT32 value = SharesTagWithItsKind(Kind) ? kind : kind + kUefiTagBase + UefiIndex;
  return KindPriorityPosition(Kind) << 16 | value;
}

// Tags every option of List that has a kind, in list order; options without one keep theirs.
void AssignGroupTags(BootOptionList *List);
