// The OS loaders the boot manager recognises on a fixed disk by their file, with the description
// an option for each gets. Paths and descriptions are used exactly as written here, case
// included: they are what the distributions' installers put on the EFI system partition.
#pragma once

#include "firmware_support/uefi/base.h"

struct LoaderEntry {
  const CHAR16 *Path;
  const CHAR16 *Description;
};

// Loaders an option is made for whenever their file is found (NULL-terminated).
inline constexpr LoaderEntry KnownLoaderTable[] = {
    {u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi", u"Windows Boot Manager"},
    {u"\\EFI\\Suse\\elilo.efi", u"Suse Boot Manager"},
    {u"\\EFI\\Redhat\\elilo.efi", u"RedHat Boot Manager"},
    {u"\\EFI\\Redhat\\grub.efi", u"RedHat Boot Manager"},
    {NULL, NULL},
};

// The removable-media loader, given an option only on a volume where no other loader was found.
inline constexpr LoaderEntry DefaultLoaderEntry = {u"\\EFI\\BOOT\\BOOTX64.EFI", u"UEFI OS"};

// A distribution's two loaders: the one preferred (usually its signed shim) and the one it stands
// in for (its grub, or an older shim).
struct ShimGrubRow {
  LoaderEntry Preferred;
  LoaderEntry Alternative;
};

inline constexpr ShimGrubRow ShimGrubTable[] = {
    {{u"\\EFI\\sles12\\shim.efi", u"sles12-secureboot"}, {u"\\EFI\\sles12\\grubx64.efi", u"sles12"}},
    {{u"\\EFI\\opensuse\\shim.efi", u"opensuse-secureboot"}, {u"\\EFI\\opensuse\\grubx64.efi", u"openSUSE"}},
    {{u"\\EFI\\ubuntu\\shimx64.efi", u"ubuntu"}, {u"\\EFI\\ubuntu\\grubx64.efi", u"ubuntu"}},
    {{u"\\EFI\\Redhat\\shimx64.efi", u"RedHat Boot Manager"},
     {u"\\EFI\\Redhat\\shim.efi", u"RedHat Boot Manager"}},
    {{u"\\EFI\\Centos\\shimx64.efi", u"CentOS"}, {u"\\EFI\\Centos\\shim.efi", u"CentOS"}},
    {{u"\\EFI\\fedora\\shimx64.efi", u"Fedora"}, {u"\\EFI\\fedora\\shim.efi", u"Fedora"}},
    {{u"\\EFI\\debian\\shimx64.efi", u"debian"}, {u"\\EFI\\debian\\grubx64.efi", u"debian"}},
};

inline constexpr UINTN kKnownLoaderCount = sizeof(KnownLoaderTable) / sizeof(KnownLoaderTable[0]) - 1;
inline constexpr UINTN kShimGrubRowCount = sizeof(ShimGrubTable) / sizeof(ShimGrubTable[0]);

namespace loader_table_checks {

constexpr UINTN Length(const CHAR16 *Text) {
  UINTN n = 0;
  while (Text[n] != 0) ++n;
  return n;
}

// A loader's path is an absolute path below \EFI\ that one file-path node can hold.
constexpr bool IsLoaderPath(const CHAR16 *Path) {
  return Path[0] == u'\\' && Path[1] == u'E' && Path[2] == u'F' && Path[3] == u'I' && Path[4] == u'\\' &&
         4 + (Length(Path) + 1) * 2 <= 0xFFFF;
}

constexpr bool IsEntry(const LoaderEntry &Entry) {
  return Entry.Path != NULL && Entry.Description != NULL && IsLoaderPath(Entry.Path) &&
         Length(Entry.Description) > 0;
}

constexpr bool KnownTableIsWellFormed() {
  for (UINTN i = 0; i < kKnownLoaderCount; ++i)
    if (!IsEntry(KnownLoaderTable[i])) return false;
  return KnownLoaderTable[kKnownLoaderCount].Path == NULL;
}

constexpr bool ShimGrubTableIsWellFormed() {
  for (const ShimGrubRow &row : ShimGrubTable)
    if (!IsEntry(row.Preferred) || !IsEntry(row.Alternative)) return false;
  return true;
}

}  // namespace loader_table_checks

static_assert(kKnownLoaderCount == 4);
static_assert(kShimGrubRowCount == 7);
static_assert(loader_table_checks::KnownTableIsWellFormed());
static_assert(loader_table_checks::ShimGrubTableIsWellFormed());
static_assert(loader_table_checks::IsEntry(DefaultLoaderEntry));
