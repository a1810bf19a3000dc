// The sizing rule of the memory type information update: from what the early phase reserved for
// each memory type this boot and what is in use now, the sizes to reserve on the next boot. Plain
// data in, plain data out; the update (memory_type_update.h) gathers the inputs.
#pragma once

#include "firmware_support/uefi/base.h"

// A memory type information table holds at most this many records before its terminator.
inline constexpr UINTN kMaxMemoryTypeEntries = 15;

// Buckets grow in steps of 1 MiB for boot-services data.
inline constexpr UINT64 kBootServicesDataGranulePages = 256;

struct MemoryTypeEntry {
  UINT32 Type;
  UINT32 Previous;  // pages reserved this boot (the HOB's table)
  UINT32 Current;   // pages in use (the core's table); 0 when the type is not listed there
  UINT32 Next;      // pages to reserve on the next boot; starts as Previous
};

struct MemoryTypeBudget {
  UINT64 LimitPages;             // no bucket and no total of buckets may exceed this
  UINT32 BootServicesDataPages;  // boot-services data in the memory map now; 0 when unknown
  UINT32 BaselineBsDataPages;    // boot-services data at the boot manager's entry
};

// Half of the usable system memory, at most 2 GiB, in pages rounded up.
UINT64 MemoryTypeLimitPages(UINT64 UsableSystemMemoryBytes);

// Sets Next (and Current for boot-services data) of each entry. TRUE when a bucket changed and the
// total of all Next stays within the limit: then the table should be rewritten. Otherwise FALSE,
// and the table is to stay as it was.
BOOLEAN ComputeMemoryTypeSizes(MemoryTypeEntry *Entries, UINTN Count, const MemoryTypeBudget &Budget);

// TRUE when a bucket of a type that must keep its addresses across boots (reserved, runtime code
// and data, ACPI reclaim and NVS) changed size: the new sizes only take effect after a restart.
BOOLEAN MovedBucketNeedsRestart(const MemoryTypeEntry *Entries, UINTN Count);
