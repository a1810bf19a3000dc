#!/usr/bin/env python3
"""Writes the boot manager's HII package list: the list header (the package list GUID, total
length), one string package in "en-US" holding the driver's strings as UCS-2 string blocks with
ids 1 to 18 in order, and the end package. The ids must stay those of
boot_manager/core/boot_devices/hii_string_ids.h."""
import struct
import sys
import uuid

PACKAGE_LIST_GUID = uuid.UUID("8F4B8F82-9B91-4028-86E6-F4DB7D4C1DFF")
LANGUAGE = "en-US"

# (id, text) in id order; the trailing blanks are part of the texts.
STRINGS = [
    (1, "English"),
    (2, "Built-in EFI Shell"),
    (3, "Removable Drive"),
    (4, "Hard Drive"),
    (5, "CD/DVD Drive"),
    (6, "PCMCIA Device"),
    (7, "USB"),
    (8, "Network Card"),
    (9, "BEV Device"),
    (10, "Unknown Device"),
    (11, "ATAPI"),
    (12, "SCSI"),
    (13, "UEFI: "),
    (14, "IPv4 "),
    (15, "IPv6 "),
    (16, "Partition"),
    (17, "HTTP "),
    (18, "PXE "),
]

EFI_HII_PACKAGE_STRINGS = 0x04
EFI_HII_PACKAGE_END = 0xDF
EFI_HII_SIBT_STRING_UCS2 = 0x14
EFI_HII_SIBT_END = 0x00


def package(kind, body):
    return struct.pack("<I", (4 + len(body)) | (kind << 24)) + body


def string_package():
    assert [i for i, _ in STRINGS] == list(range(1, len(STRINGS) + 1)), "ids must run from 1 without gaps"
    language = LANGUAGE.encode("ascii") + b"\0"
    # HdrSize, StringInfoOffset, LanguageWindow[16], LanguageName (the id of "English"), Language.
    header_size = 4 + 4 + 4 + 32 + 2 + len(language)
    header = struct.pack("<II", header_size, header_size) + b"\0" * 32 + struct.pack("<H", 1) + language
    blocks = b"".join(bytes([EFI_HII_SIBT_STRING_UCS2]) + text.encode("utf-16-le") + b"\0\0" for _, text in STRINGS)
    return package(EFI_HII_PACKAGE_STRINGS, header + blocks + bytes([EFI_HII_SIBT_END]))


def main():
    packages = string_package() + package(EFI_HII_PACKAGE_END, b"")
    data = PACKAGE_LIST_GUID.bytes_le + struct.pack("<I", 20 + len(packages)) + packages
    with open(sys.argv[1], "wb") as out:
        out.write(data)


if __name__ == "__main__":
    main()
