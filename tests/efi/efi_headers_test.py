#!/usr/bin/env python3
"""The driver images as two independent readers see them: python3-pefile for the headers,
sections, imports and base relocations, llvm-readobj for a second opinion on the header
fields. Prints each image's size. Exit 77 (skip) when no image has been built."""

import argparse
import os
import re
import subprocess
import sys

import pefile

SKIP = 77
SCN_CNT_CODE = 0x20
SCN_MEM_EXECUTE = 0x20000000
DLL_DYNAMIC_BASE = 0x40
REL_BASED_ABSOLUTE, REL_BASED_DIR64 = 0, 10

# pefile's guess that a file mostly made of zero bytes is truncated: a small image with 4 KiB
# sections and 512-byte file alignment is mostly padding.
ZERO_DENSITY = re.compile(r"^Byte 0x00 makes up .* of the file's contents")

# (what, value pefile reads, value it must have)
EXPECTED_HEADER = [
    ("machine", lambda pe: pe.FILE_HEADER.Machine, 0x8664),
    ("optional header magic (PE32+)", lambda pe: pe.OPTIONAL_HEADER.Magic, 0x20B),
    ("subsystem (EFI boot-service driver)", lambda pe: pe.OPTIONAL_HEADER.Subsystem, 11),
    ("section alignment", lambda pe: pe.OPTIONAL_HEADER.SectionAlignment, 0x1000),
    ("DYNAMIC_BASE", lambda pe: pe.OPTIONAL_HEADER.DllCharacteristics & DLL_DYNAMIC_BASE, DLL_DYNAMIC_BASE),
    ("import directory size", lambda pe: directory(pe, "IMAGE_DIRECTORY_ENTRY_IMPORT").Size, 0),
    ("import address table size", lambda pe: directory(pe, "IMAGE_DIRECTORY_ENTRY_IAT").Size, 0),
    ("delay import directory size", lambda pe: directory(pe, "IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT").Size, 0),
    ("parsed import entries", lambda pe: len(getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])), 0),
    ("pefile warnings", lambda pe: [w for w in pe.get_warnings() if not ZERO_DENSITY.search(w)], []),
]

# llvm-readobj --file-headers field -> the pefile value it must agree with.
READOBJ_FIELDS = {
    "Machine": lambda pe: pe.FILE_HEADER.Machine,
    "Magic": lambda pe: pe.OPTIONAL_HEADER.Magic,
    "AddressOfEntryPoint": lambda pe: pe.OPTIONAL_HEADER.AddressOfEntryPoint,
    "SectionAlignment": lambda pe: pe.OPTIONAL_HEADER.SectionAlignment,
    "SizeOfImage": lambda pe: pe.OPTIONAL_HEADER.SizeOfImage,
    "Subsystem": lambda pe: pe.OPTIONAL_HEADER.Subsystem,
    "ImportTableSize": lambda pe: directory(pe, "IMAGE_DIRECTORY_ENTRY_IMPORT").Size,
    "BaseRelocationTableRVA": lambda pe: directory(pe, "IMAGE_DIRECTORY_ENTRY_BASERELOC").VirtualAddress,
    "BaseRelocationTableSize": lambda pe: directory(pe, "IMAGE_DIRECTORY_ENTRY_BASERELOC").Size,
}


def directory(pe, name):
    return pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY[name]]


def section_name(section):
    return section.Name.rstrip(b"\0").decode("ascii", "replace")


def section_at(pe, rva):
    for s in pe.sections:
        if s.VirtualAddress <= rva < s.VirtualAddress + max(s.Misc_VirtualSize, 1):
            return s
    return None


def check_image(path, readobj):
    errors = []
    pe = pefile.PE(path)
    for what, read, want in EXPECTED_HEADER:
        got = read(pe)
        if got != want:
            errors.append(f"{what}: {got!r}, expected {want!r}")

    entry = pe.OPTIONAL_HEADER.AddressOfEntryPoint
    home = section_at(pe, entry) if entry else None
    if home is None or not (home.Characteristics & SCN_CNT_CODE and home.Characteristics & SCN_MEM_EXECUTE):
        errors.append(f"entry point {entry:#x} is not inside a code section")

    fixups = [e for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []) for e in block.entries
              if e.type != REL_BASED_ABSOLUTE]
    if not fixups:
        errors.append("no base relocations")
    for e in fixups:
        if e.type != REL_BASED_DIR64:
            errors.append(f"base relocation of type {e.type} at {e.rva:#x} (only DIR64 belongs in PE32+)")
        elif section_at(pe, e.rva) is None:
            errors.append(f"base relocation at {e.rva:#x} lies outside every section")

    if readobj:
        text = subprocess.run([readobj, "--file-headers", path], check=True, capture_output=True,
                              text=True).stdout
        for field, read in READOBJ_FIELDS.items():
            m = re.search(rf"^\s*{field}: (?:.*\()?(0x[0-9A-Fa-f]+|\d+)\)?\s*$", text, re.M)
            if not m:
                errors.append(f"llvm-readobj shows no {field}")
            elif int(m.group(1), 0) != read(pe):
                errors.append(f"{field}: llvm-readobj reads {m.group(1)}, pefile {read(pe):#x}")

    sections = ", ".join(f"{section_name(s)} {s.Misc_VirtualSize:#x}" for s in pe.sections)
    print(f"{os.path.basename(path)}: {os.path.getsize(path)} bytes, image {pe.OPTIONAL_HEADER.SizeOfImage:#x}, "
          f"entry {entry:#x}, {len(fixups)} relocations; sections: {sections}")
    return errors


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--readobj", help="llvm-readobj, for the cross-check")
    parser.add_argument("images", nargs="+")
    args = parser.parse_args()
    present = [p for p in args.images if os.path.exists(p)]
    if not present:
        print("no .efi images built; skipping: " + ", ".join(args.images))
        return SKIP
    failed = False
    for path in args.images:
        errors = ["not built, though other images were"] if path not in present else check_image(path, args.readobj)
        for text in errors:
            print(f"FAIL {os.path.basename(path)}: {text}")
        failed |= bool(errors)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
