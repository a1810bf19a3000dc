#!/usr/bin/env python3
"""Writes the HII package list HiiResourceApp carries in its resource section: the list header
(kTestHiiPackageListGuid of test_app_interface.h, total length), one string package with the
English strings "Simulated" and "Boot", and the end package."""
import struct
import sys
import uuid

GUID = uuid.UUID("5B8F7C2E-4A1D-4E9B-8C3F-2D6E1A0B9C47")


def package(kind, body):
    length = 4 + len(body)
    return struct.pack("<I", length | (kind << 24)) + body


def string_package(language, strings):
    # EFI_HII_STRING_PACKAGE_HDR after the generic header: HdrSize, StringInfoOffset,
    # LanguageWindow[16], LanguageName, Language (ASCII, NUL-terminated); then UCS-2 string blocks.
    lang = language.encode("ascii") + b"\0"
    header_size = 4 + 4 + 4 + 32 + 2 + len(lang)
    blocks = b""
    for text in strings:
        blocks += b"\x14" + text.encode("utf-16-le") + b"\0\0"  # EFI_HII_SIBT_STRING_UCS2
    blocks += b"\x00"  # EFI_HII_SIBT_END
    body = struct.pack("<II", header_size, header_size) + b"\0" * 32 + struct.pack("<H", 1) + lang
    return package(0x04, body + blocks)


packages = string_package("en-US", ["Simulated", "Boot"]) + package(0xDF, b"")
with open(sys.argv[1], "wb") as out:
    out.write(GUID.bytes_le + struct.pack("<I", 20 + len(packages)) + packages)
