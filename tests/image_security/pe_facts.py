#!/usr/bin/python3
"""For each x64 EFI binary the given Debian packages install, prints what python3-pefile reads:
path, then key value pairs (the facts the image-information reader must agree on)."""
import subprocess
import sys

import pefile

for index, package in enumerate(sys.argv[1:]):
    files = subprocess.run(["dpkg", "-L", package], capture_output=True, text=True, check=True).stdout.split()
    for path in files:
        if not (path.endswith(".efi") or path.endswith(".efi.signed") or path.endswith(".efi.stub")):
            continue
        try:
            pe = pefile.PE(path, fast_load=True)
        except (pefile.PEFormatError, OSError):
            continue
        if pe.FILE_HEADER.Machine != 0x8664:
            continue
        pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DEBUG"]])
        o = pe.OPTIONAL_HEADER
        size = o.SizeOfImage
        for entry in getattr(pe, "DIRECTORY_ENTRY_DEBUG", []):
            s = entry.struct
            if s.Type == 2:  # CodeView: data in the file but not mapped makes the image larger
                if s.AddressOfRawData == 0 and s.PointerToRawData != 0:
                    size += s.SizeOfData
                break
        security = o.DATA_DIRECTORY[4] if o.NumberOfRvaAndSizes > 4 else None
        signed = 1 if security is not None and security.Size != 0 else 0
        print(path, "package", index, "machine", pe.FILE_HEADER.Machine, "subsystem", o.Subsystem,
              "image_size", size, "headers_size", o.SizeOfHeaders, "section_alignment", o.SectionAlignment,
              "image_base", o.ImageBase, "relocs_stripped", pe.FILE_HEADER.Characteristics & 1, "signed", signed)
