#!/usr/bin/env python3
"""The HII string package that the shipped BootManagerDxe.efi carries, as python3-pefile finds it
in the resource section: a resource of type "HII" holding one package list with the boot manager's
GUID, one "en-US" string package with the 18 strings at their ids, and the end package. The
expected texts are written out here on their own, not taken from the generator. Exit 77 (skip)
when the image has not been built."""

import os
import struct
import sys
import uuid

import pefile

SKIP = 77
PACKAGE_LIST_GUID = uuid.UUID("8F4B8F82-9B91-4028-86E6-F4DB7D4C1DFF")
EXPECTED = {
    1: "English", 2: "Built-in EFI Shell", 3: "Removable Drive", 4: "Hard Drive", 5: "CD/DVD Drive",
    6: "PCMCIA Device", 7: "USB", 8: "Network Card", 9: "BEV Device", 10: "Unknown Device", 11: "ATAPI",
    12: "SCSI", 13: "UEFI: ", 14: "IPv4 ", 15: "IPv6 ", 16: "Partition", 17: "HTTP ", 18: "PXE ",
}


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def hii_resource(pe):
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        fail("no resource section")
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.name is not None and str(entry.name) == "HII":
            leaf = entry
            while hasattr(leaf, "directory"):
                leaf = leaf.directory.entries[0]
            return pe.get_data(leaf.data.struct.OffsetToData, leaf.data.struct.Size)
    fail("no HII resource")


def strings_of(package):
    header_size, string_info = struct.unpack_from("<II", package, 4)
    language = package[46:header_size].split(b"\0")[0].decode("ascii")
    strings, at, next_id = {}, string_info, 1
    while True:
        kind = package[at]
        at += 1
        if kind == 0x00:
            return language, strings
        if kind != 0x14:
            fail("unexpected string block type 0x%02X" % kind)
        end = at
        while package[end:end + 2] != b"\0\0":
            end += 2
        strings[next_id] = package[at:end].decode("utf-16-le")
        next_id += 1
        at = end + 2


def main():
    image = sys.argv[1]
    if not os.path.exists(image):
        print("skip: %s not built" % image)
        return SKIP
    data = hii_resource(pefile.PE(image))
    if uuid.UUID(bytes_le=data[:16]) != PACKAGE_LIST_GUID:
        fail("package list GUID %s" % uuid.UUID(bytes_le=data[:16]))
    (length,) = struct.unpack_from("<I", data, 16)
    if length != len(data):
        fail("list length %d, resource %d bytes" % (length, len(data)))
    packages, at = [], 20
    while at < length:
        (header,) = struct.unpack_from("<I", data, at)
        size, kind = header & 0xFFFFFF, header >> 24
        packages.append((kind, data[at:at + size]))
        at += size
    if [kind for kind, _ in packages] != [0x04, 0xDF]:
        fail("packages %s" % [hex(kind) for kind, _ in packages])
    language, strings = strings_of(packages[0][1])
    if language != "en-US":
        fail("language %r" % language)
    if strings != EXPECTED:
        for i in sorted(set(strings) | set(EXPECTED)):
            if strings.get(i) != EXPECTED.get(i):
                print("string %d: %r, expected %r" % (i, strings.get(i), EXPECTED.get(i)))
        fail("strings differ")
    print("%s: %d strings in %s, %d bytes" % (os.path.basename(image), len(strings), language, length))
    return 0


if __name__ == "__main__":
    sys.exit(main())
