// The load-file handle behind the built-in shell path: it loads the shell from the firmware
// volumes found at end of DXE.
#pragma once

#include "firmware_support/uefi/protocols/load_file.h"

// EFI_LOAD_FILE_PROTOCOL.LoadFile for the built-in shell: the default file (FilePath NULL or an
// end node) is the shell, a firmware-file node names another file. A NULL caller buffer asks
// for the size (EFI_BUFFER_TOO_SMALL).
EFI_STATUS EFIAPI BuiltInShellLoadFile(EFI_LOAD_FILE_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                       BOOLEAN BootPolicy, UINTN *BufferSize, void *Buffer);

// Installs the load-file protocol and the built-in shell path on a handle of their own, once,
// when a firmware volume of the end-of-DXE snapshot holds the shell; later calls return
// EFI_SUCCESS. Both boot paths need it before their devices are collected, or a stored shell
// option finds no device and is deleted.
EFI_STATUS InstallBuiltInShellLoadFile();
