#!/usr/bin/python3
"""Prints what python3-pefile reads from a PE file, one fact per line, for the loader tests."""
import sys

import pefile

pe = pefile.PE(sys.argv[1])
o = pe.OPTIONAL_HEADER
print("header", pe.FILE_HEADER.Machine, o.Magic, o.Subsystem, o.ImageBase, o.SizeOfImage, o.SizeOfHeaders,
      o.AddressOfEntryPoint, o.SectionAlignment, o.FileAlignment, pe.FILE_HEADER.Characteristics,
      o.DllCharacteristics, o.NumberOfRvaAndSizes)
for i, d in enumerate(o.DATA_DIRECTORY):
    print("directory", i, d.VirtualAddress, d.Size)
for s in pe.sections:
    print("section", s.Name.rstrip(b"\0").decode("latin-1") or "-", s.VirtualAddress, s.Misc_VirtualSize,
          s.PointerToRawData, s.SizeOfRawData, s.Characteristics)
for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []):
    for e in block.entries:
        if e.type != 0:
            print("relocation", e.rva, e.type)
for entry in getattr(getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None), "entries", []):
    if entry.name is not None and str(entry.name) == "HII":
        data = entry.directory.entries[0].directory.entries[0].data.struct
        print("hii", data.OffsetToData, data.Size)
