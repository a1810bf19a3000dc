#!/usr/bin/env python3
"""Post-link check of a UEFI driver image (PE32+).

Refuses (exit 1) an image that a DXE core would not load as intended, or that carries
something a freestanding driver must not have: a wrong machine, subsystem or optional-header
magic, import entries, no base relocations, a section alignment other than 4 KiB, an entry
point outside code, writable code, thread-local storage, static constructors, or undefined
symbols left in its symbol table. Exit 2 for bad usage or an unreadable image.
"""

import argparse
import json
import os
import re
import struct
import sys

MACHINE_X64 = 0x8664
MAGIC_PE32 = 0x10B
MAGIC_PE32_PLUS = 0x20B
SUBSYSTEMS = {"efi_application": 10, "efi_boot_service_driver": 11, "efi_runtime_driver": 12}

FILE_RELOCS_STRIPPED = 0x0001
DLL_DYNAMIC_BASE = 0x0040
SCN_CNT_CODE = 0x00000020
SCN_MEM_EXECUTE = 0x20000000
SCN_MEM_WRITE = 0x80000000

# Data directory indexes (PE/COFF optional header).
DIR_IMPORT, DIR_BASERELOC, DIR_TLS, DIR_BOUND_IMPORT, DIR_IAT, DIR_DELAY_IMPORT = 1, 5, 9, 11, 12, 13
DIR_NAMES = ["export", "import", "resource", "exception", "security", "basereloc", "debug",
             "architecture", "globalptr", "tls", "load_config", "bound_import", "iat",
             "delay_import", "clr", "reserved"]

RELOC_TYPES = {0: "ABSOLUTE", 3: "HIGHLOW", 10: "DIR64"}

# Input sections that carry constructors, terminators or thread-local data: code that some
# C++ runtime would run before the entry point, which a driver does not have.
FORBIDDEN_INPUT_SECTION = re.compile(r"^(\.CRT\$X[CIPT]|\.ctors|\.dtors|\.init_array|\.fini_array|\.tls)")


class BadImage(Exception):
    """The file is not a PE image this tool can read."""


def read(fmt, data, offset):
    size = struct.calcsize(fmt)
    if offset < 0 or offset + size > len(data):
        raise BadImage(f"truncated at offset {offset:#x}")
    return struct.unpack_from(fmt, data, offset)


def parse_image(data):
    if read("<H", data, 0)[0] != 0x5A4D:
        raise BadImage("no MZ header")
    pe = read("<I", data, 0x3C)[0]
    if read("<I", data, pe)[0] != 0x00004550:
        raise BadImage("no PE signature")
    machine, nsections, timestamp, symtab, nsymbols, opt_size, characteristics = read("<HHIIIHH", data, pe + 4)
    opt = pe + 24
    magic = read("<H", data, opt)[0]
    facts = {
        "machine": machine, "magic": magic, "sections_count": nsections, "timestamp": timestamp,
        "characteristics": characteristics, "file_size": len(data),
    }
    if magic == MAGIC_PE32_PLUS:
        (entry, base_of_code) = read("<II", data, opt + 16)
        image_base = read("<Q", data, opt + 24)[0]
        dirs_at, count_at = opt + 112, opt + 108
    elif magic == MAGIC_PE32:
        (entry, base_of_code) = read("<II", data, opt + 16)
        image_base = read("<I", data, opt + 28)[0]
        dirs_at, count_at = opt + 96, opt + 92
    else:
        raise BadImage(f"unknown optional header magic {magic:#x}")
    section_alignment, file_alignment = read("<II", data, opt + 32)
    size_of_image, size_of_headers = read("<II", data, opt + 56)
    subsystem, dll_characteristics = read("<HH", data, opt + 68)
    ndirs = min(read("<I", data, count_at)[0], 16)
    directories = {}
    for i in range(ndirs):
        rva, size = read("<II", data, dirs_at + 8 * i)
        directories[DIR_NAMES[i]] = {"rva": rva, "size": size}
    for name in DIR_NAMES[ndirs:]:
        directories[name] = {"rva": 0, "size": 0}
    facts.update({
        "entry_point": entry, "image_base": image_base, "section_alignment": section_alignment,
        "file_alignment": file_alignment, "size_of_image": size_of_image,
        "size_of_headers": size_of_headers, "subsystem": subsystem,
        "dll_characteristics": dll_characteristics, "directories": directories,
    })

    sections = []
    at = opt + opt_size
    for _ in range(nsections):
        raw_name, vsize, rva, raw_size, raw_ptr = read("<8sIIII", data, at)
        flags = read("<I", data, at + 36)[0]
        sections.append({
            "name": raw_name.rstrip(b"\0").decode("ascii", "replace"), "rva": rva,
            "virtual_size": vsize, "raw_size": raw_size, "raw_pointer": raw_ptr, "characteristics": flags,
        })
        at += 40
    facts["sections"] = sections
    facts["undefined_symbols"] = undefined_symbols(data, symtab, nsymbols, image_base)
    facts["relocations"] = relocation_counts(data, sections, directories["basereloc"])
    facts["tls_sections"] = [s["name"] for s in sections if s["name"].startswith(".tls")]
    return facts


def file_offset(sections, rva):
    for s in sections:
        if s["rva"] <= rva < s["rva"] + max(s["virtual_size"], s["raw_size"]):
            delta = rva - s["rva"]
            if delta >= s["raw_size"]:
                return None
            return s["raw_pointer"] + delta
    return None


def relocation_counts(data, sections, directory):
    """Counts base relocation entries by type; raises on a malformed block list."""
    counts = {}
    if directory["size"] == 0:
        return counts
    start = file_offset(sections, directory["rva"])
    if start is None:
        raise BadImage("base relocation directory outside the file")
    at, end = start, start + directory["size"]
    while at < end:
        page, block = read("<II", data, at)
        if block < 8 or at + block > end or block % 2:
            raise BadImage(f"malformed base relocation block at {at:#x}")
        for i in range((block - 8) // 2):
            kind = read("<H", data, at + 8 + 2 * i)[0] >> 12
            name = RELOC_TYPES.get(kind, f"type{kind}")
            counts[name] = counts.get(name, 0) + 1
        at += block
    return counts


def undefined_symbols(data, symtab, nsymbols, image_base):
    """External symbols of a COFF symbol table that nothing defined: those still undefined, and
    those a forced link (/force:unresolved) made absolute at address 0, which the table shows as
    the image-relative value of 0."""
    found = []
    if symtab == 0 or nsymbols == 0:
        return found
    strings = symtab + 18 * nsymbols
    address_zero = (-image_base) & 0xFFFFFFFF
    i = 0
    while i < nsymbols:
        name, value, section, _type, storage, aux = read("<8sIhHBB", data, symtab + 18 * i)
        undefined = section == 0 and value == 0
        forced = section == -1 and value == address_zero
        if storage == 2 and (undefined or forced):  # IMAGE_SYM_CLASS_EXTERNAL
            if name[:4] == b"\0\0\0\0":
                offset = strings + struct.unpack_from("<I", name, 4)[0]
                text = data[offset:data.find(b"\0", offset)]
            else:
                text = name.rstrip(b"\0")
            found.append(text.decode("ascii", "replace"))
        i += 1 + aux
    return found


def parse_map(path):
    """Input sections and symbols of an lld-link /lldmap file.

    Each line is "address size align" and then, indented by level, an output section (no
    indent), an input section "file:(name)" (8 spaces) or a symbol (16 spaces)."""
    inputs, symbols = [], {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.match(r"^([0-9a-fA-F]{8,16}) [0-9a-fA-F]{8,16} [ \d]{5} (.*)$", line.rstrip("\n"))
            if not m:
                continue
            address, rest = int(m.group(1), 16), m.group(2)
            indent = len(rest) - len(rest.lstrip(" "))
            if indent == 8:
                section = re.search(r":\(([^)]*)\)$", rest)
                inputs.append({"input": rest.strip(), "section": section.group(1) if section else ""})
            elif indent == 16:
                symbols.setdefault(rest.strip(), address)
    return inputs, symbols


def check(facts, want_subsystem, entry_symbol, map_path):
    errors = []

    def fail(text):
        errors.append(text)

    if facts["machine"] != MACHINE_X64:
        fail(f"machine is {facts['machine']:#06x}, not x64 ({MACHINE_X64:#06x})")
    if facts["magic"] != MAGIC_PE32_PLUS:
        fail(f"optional header magic is {facts['magic']:#x}: PE32, not PE32+ ({MAGIC_PE32_PLUS:#x})")
    if facts["subsystem"] != want_subsystem:
        fail(f"subsystem is {facts['subsystem']}, expected {want_subsystem}")
    dirs = facts["directories"]
    for index in (DIR_IMPORT, DIR_BOUND_IMPORT, DIR_IAT, DIR_DELAY_IMPORT):
        d = dirs[DIR_NAMES[index]]
        if d["size"] or d["rva"]:
            fail(f"{DIR_NAMES[index]} directory present (rva {d['rva']:#x}, size {d['size']}): "
                 "a driver imports nothing")
    if dirs["basereloc"]["size"] == 0:
        fail("no base relocation directory: the image could only run at its preferred base")
    elif not any(k != "ABSOLUTE" for k in facts["relocations"]):
        fail("base relocation directory holds no relocations")
    if facts["characteristics"] & FILE_RELOCS_STRIPPED:
        fail("the relocations-stripped flag is set")
    if not facts["dll_characteristics"] & DLL_DYNAMIC_BASE:
        fail("DYNAMIC_BASE is not set")
    if facts["section_alignment"] != 4096:
        fail(f"section alignment is {facts['section_alignment']:#x}, not 0x1000")
    entry = facts["entry_point"]
    if entry == 0:
        fail("entry point is 0")
    else:
        home = [s for s in facts["sections"] if s["rva"] <= entry < s["rva"] + s["virtual_size"]]
        if not home or not home[0]["characteristics"] & SCN_MEM_EXECUTE:
            fail(f"entry point {entry:#x} is not inside an executable section")
    for s in facts["sections"]:
        if s["characteristics"] & SCN_MEM_EXECUTE and s["characteristics"] & SCN_MEM_WRITE:
            fail(f"section {s['name']} is both writable and executable")
    if dirs["tls"]["size"] or facts["tls_sections"]:
        fail("thread-local storage present: nothing in firmware sets it up")
    if facts["undefined_symbols"]:
        fail("undefined symbols: " + ", ".join(facts["undefined_symbols"]))

    if map_path:
        inputs, symbols = parse_map(map_path)
        bad = sorted({i["input"] for i in inputs if FORBIDDEN_INPUT_SECTION.match(i["section"])})
        facts["static_initializer_sections"] = bad
        if bad:
            fail("static constructors or thread-local data linked in (nothing runs them): " + ", ".join(bad))
        if entry_symbol:
            where = symbols.get(entry_symbol)
            if where is None:
                fail(f"entry symbol {entry_symbol} is not in the link map")
            elif where != entry:
                fail(f"entry point {entry:#x} is not {entry_symbol} ({where:#x})")
    return errors


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     epilog="Exit status: 0 the image passes, 1 refused, 2 bad usage or input.")
    parser.add_argument("image", help="the .efi file")
    parser.add_argument("--subsystem", default="efi_boot_service_driver", choices=sorted(SUBSYSTEMS),
                        help="the subsystem the image must have (default: efi_boot_service_driver)")
    parser.add_argument("--entry", help="symbol the entry point must be (needs --map)")
    parser.add_argument("--map", help="lld-link /lldmap file of the link, to check input sections")
    parser.add_argument("--json", action="store_true", help="print the facts and findings as JSON")
    parser.add_argument("--delete-refused", action="store_true",
                        help="remove a refused image, so that no later step picks it up")
    try:
        args = parser.parse_args(argv)
    except SystemExit as e:
        return 0 if e.code == 0 else 2
    try:
        with open(args.image, "rb") as f:
            data = f.read()
        facts = parse_image(data)
        errors = check(facts, SUBSYSTEMS[args.subsystem], args.entry, args.map)
    except (OSError, BadImage) as e:
        print(f"{args.image}: cannot check: {e}", file=sys.stderr)
        return 2
    if args.json:
        facts["errors"] = errors
        print(json.dumps(facts, indent=2, sort_keys=True))
    for text in errors:
        print(f"{args.image}: {text}", file=sys.stderr)
    if errors and args.delete_refused:
        os.remove(args.image)
        print(f"{args.image}: removed", file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
