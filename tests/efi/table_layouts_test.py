#!/usr/bin/env python3
"""The UEFI tables and protocol structures have one layout in the host build and in the .efi
build, so that the simulator's tables serve the real images. Compiles the given headers for
both targets with clang's record layout dump and compares every structure of the project:
size, alignment, and each field's offset. Every function pointer in them must use the
Microsoft x64 convention on the host too (EFIAPI), since the real images call through them."""

import argparse
import os
import re
import subprocess
import sys
import tempfile

HOST_TRIPLE = "x86_64-unknown-linux-gnu"
EFI_TRIPLE = "x86_64-unknown-windows-msvc"
HEADER_LINE = "*** Dumping AST Record Layout"


def layouts(cxx, triple, source, flags, project):
    """{record name: (size, align, [(offset, field), ...])} for the project's records."""
    out = subprocess.run([cxx, f"--target={triple}", *flags, "-fsyntax-only", "-Xclang",
                          "-fdump-record-layouts-complete", "-Xclang", "-fdump-record-layouts-canonical",
                          source], check=True, capture_output=True, text=True).stdout
    records = {}
    for block in out.split(HEADER_LINE)[1:]:
        lines = [l for l in block.splitlines() if "|" in l]
        name = lines[0].split("|", 1)[1].strip()
        unnamed = re.search(r"\(unnamed at ([^:]+):", name) or re.search(r"\(anonymous at ([^:]+):", name)
        if unnamed and not os.path.abspath(unnamed.group(1)).startswith(project):
            continue
        if not unnamed and re.match(r"^(struct|union|class) __", name):
            continue  # the compiler's own records
        size = align = None
        fields = []
        for line in lines[1:]:
            offset, text = (part.strip() for part in line.split("|", 1))
            m = re.search(r"sizeof=(\d+).*?align=(\d+)", text)
            if m:
                size, align = int(m.group(1)), int(m.group(2))
            elif offset:
                fields.append((offset, text.split()[-1], text))
        records[name] = (size, align, fields)
    return records


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cxx", required=True)
    parser.add_argument("--project", required=True, help="source root: records declared under it are compared")
    parser.add_argument("--flag", action="append", default=[], help="compiler flag for both targets")
    parser.add_argument("headers", nargs="+")
    args = parser.parse_args()
    project = os.path.abspath(args.project)

    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "layouts.cpp")
        with open(source, "w") as f:
            f.writelines(f'#include "{os.path.abspath(h)}"\n' for h in args.headers)
        host = layouts(args.cxx, HOST_TRIPLE, source, args.flag, project)
        efi = layouts(args.cxx, EFI_TRIPLE, source, args.flag, project)

    problems = []
    for name in sorted(set(host) | set(efi)):
        if name not in host or name not in efi:
            problems.append(f"{name}: only in the {'host' if name in host else 'efi'} build")
            continue
        (hsize, halign, hfields), (esize, ealign, efields) = host[name], efi[name]
        if (hsize, halign) != (esize, ealign):
            problems.append(f"{name}: size/align {hsize}/{halign} on the host, {esize}/{ealign} in the .efi build")
        if len(hfields) != len(efields):
            problems.append(f"{name}: {len(hfields)} fields on the host, {len(efields)} in the .efi build")
        for h, e in zip(hfields, efields):
            if h[:2] != e[:2]:
                problems.append(f"{name}: field {h[1]} at {h[0]} on the host, {e[1]} at {e[0]} in the .efi build")
                break
    for name, (_size, _align, fields) in sorted(host.items()):
        for offset, field, text in fields:
            if "(*)" in text and "ms_abi" not in text:
                problems.append(f"{name}: function pointer {field} at {offset} is not EFIAPI on the host")
    for text in problems:
        print("FAIL " + text)
    print(f"{len(host)} structures compared between {HOST_TRIPLE} and {EFI_TRIPLE}")
    return 1 if problems or not host else 0


if __name__ == "__main__":
    sys.exit(main())
