#include "boot_manager/core/memory_and_capsules/memory_type_sizes.h"

#include "firmware_support/uefi/system_table.h"

namespace {

inline constexpr UINT64 kLimitCapBytes = 0x80000000;  // 2 GiB

// Types whose memory an OS or a resume from S4 expects at the same addresses every boot.
inline constexpr UINT32 kFixedAddressTypes[] = {EfiReservedMemoryType, EfiRuntimeServicesCode,
                                                EfiRuntimeServicesData, EfiACPIReclaimMemory,
                                                EfiACPIMemoryNVS};

UINT64 RoundUpToGranule(UINT64 Pages) {
  return (Pages + kBootServicesDataGranulePages - 1) / kBootServicesDataGranulePages *
         kBootServicesDataGranulePages;
}

// Boot-services data is measured from the memory map, less what was already in use when the
// boot manager started, and may shrink as well as grow.
BOOLEAN SizeBootServicesData(MemoryTypeEntry &Entry, const MemoryTypeBudget &Budget) {
  UINT64 inUse = Budget.BootServicesDataPages;
  if (inUse == 0) {
    Entry.Next = Entry.Previous;
    return FALSE;
  }
  if (inUse > Budget.BaselineBsDataPages) inUse -= Budget.BaselineBsDataPages;
  Entry.Current = static_cast<UINT32>(inUse);
  const UINT64 rounded = RoundUpToGranule(inUse);
  if (rounded == 0 || rounded > Budget.LimitPages) {
    Entry.Next = Entry.Previous;
    return FALSE;
  }
  Entry.Next = static_cast<UINT32>(rounded);
  return rounded != Entry.Previous;
}

// Other buckets get 25 % headroom over what is in use and never shrink.
BOOLEAN SizeOtherType(MemoryTypeEntry &Entry, const MemoryTypeBudget &Budget) {
  const UINT64 inUse = Entry.Current;
  if (inUse > Budget.LimitPages) {
    Entry.Next = Entry.Previous;
    return FALSE;
  }
  UINT64 grown = inUse + inUse / 4;
  if (grown > Budget.LimitPages) grown = inUse;
  if (grown <= Entry.Previous) {
    Entry.Next = Entry.Previous;
    return FALSE;
  }
  Entry.Next = static_cast<UINT32>(grown);
  return TRUE;
}

BOOLEAN MustKeepItsAddresses(UINT32 Type) {
  for (UINT32 fixed : kFixedAddressTypes)
    if (Type == fixed) return TRUE;
  return FALSE;
}

}  // namespace

UINT64 MemoryTypeLimitPages(UINT64 UsableSystemMemoryBytes) {
  UINT64 bytes = UsableSystemMemoryBytes / 2;
  if (bytes > kLimitCapBytes) bytes = kLimitCapBytes;
  return (bytes + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
}

BOOLEAN ComputeMemoryTypeSizes(MemoryTypeEntry *Entries, UINTN Count, const MemoryTypeBudget &Budget) {
  BOOLEAN changed = FALSE;
  for (UINTN i = 0; i < Count; ++i) {
    MemoryTypeEntry &entry = Entries[i];
    const BOOLEAN grew = entry.Type == EfiBootServicesData ? SizeBootServicesData(entry, Budget)
                                                           : SizeOtherType(entry, Budget);
    changed = changed || grew;
  }
  // Fifteen buckets of up to 4 Gi pages each: the total needs 64 bits.
  UINT64 total = 0;
  for (UINTN i = 0; i < Count; ++i) total += Entries[i].Next;
  return total <= Budget.LimitPages ? changed : FALSE;
}

BOOLEAN MovedBucketNeedsRestart(const MemoryTypeEntry *Entries, UINTN Count) {
  for (UINTN i = 0; i < Count; ++i)
    if (Entries[i].Next != Entries[i].Previous && MustKeepItsAddresses(Entries[i].Type)) return TRUE;
  return FALSE;
}
