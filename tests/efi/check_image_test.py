#!/usr/bin/env python3
"""cmake/check_efi_image.py refuses what it must and passes what it should.

Two tables: corruptions of a copy of a real driver image, each a single header fault the
check must name; and tiny images linked here with lld-link from code a driver must not carry
(static constructors, thread-local data, a forced link that left a symbol undefined) next to
a clean control. Exit 77 (skip) when the driver image has not been built."""

import argparse
import os
import struct
import subprocess
import sys

SKIP = 77
SCN_MEM_WRITE = 0x80000000


class Image:
    """A writable copy of a PE32+ image with the offsets the corruptions need."""

    def __init__(self, data):
        self.data = bytearray(data)
        self.pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        self.opt = self.pe + 24
        nsections, opt_size = struct.unpack_from("<H", self.data, self.pe + 6)[0], \
            struct.unpack_from("<H", self.data, self.pe + 20)[0]
        first = self.opt + opt_size
        self.sections = {}
        for i in range(nsections):
            at = first + 40 * i
            name = bytes(self.data[at:at + 8]).rstrip(b"\0").decode()
            vsize, rva, _raw_size, raw_ptr = struct.unpack_from("<IIII", self.data, at + 8)
            self.sections[name] = {"header": at, "rva": rva, "raw": raw_ptr, "size": vsize}

    def put(self, fmt, offset, value):
        struct.pack_into(fmt, self.data, offset, value)

    def directory(self, index):
        return self.opt + 112 + 8 * index

    def set_directory(self, index, rva, size):
        self.put("<I", self.directory(index), rva)
        self.put("<I", self.directory(index) + 4, size)

    def only_padding_relocations(self):
        # Rewrites every entry of every relocation block as type 0 (padding).
        reloc = self.sections[".reloc"]["raw"]
        size = self.sections[".reloc"]["size"]
        at = reloc
        while True:
            page, block = struct.unpack_from("<II", self.data, at)
            if block < 8 or at + block > reloc + size:
                break
            for entry_at in range(at + 8, at + block, 2):
                entry = struct.unpack_from("<H", self.data, entry_at)[0]
                self.put("<H", entry_at, entry & 0x0FFF)
            at += block


def rva_of(img, name):
    return img.sections[name]["rva"]


# (name, corruption, expected exit status, text the refusal must contain)
CORRUPTIONS = [
    ("unchanged", lambda img: None, 0, ""),
    ("i386 machine", lambda img: img.put("<H", img.pe + 4, 0x014C), 1, "not x64"),
    ("PE32 magic", lambda img: img.put("<H", img.opt, 0x10B), 1, "PE32, not PE32+"),
    ("application subsystem", lambda img: img.put("<H", img.opt + 68, 10), 1, "subsystem is 10, expected 11"),
    ("import directory", lambda img: img.set_directory(1, rva_of(img, ".rdata"), 40), 1, "import directory present"),
    ("import address table", lambda img: img.set_directory(12, rva_of(img, ".rdata"), 16), 1, "iat directory present"),
    ("delay imports", lambda img: img.set_directory(13, rva_of(img, ".rdata"), 32), 1, "delay_import directory"),
    ("no relocation directory", lambda img: img.set_directory(5, 0, 0), 1, "no base relocation directory"),
    ("padding-only relocations", Image.only_padding_relocations, 1, "holds no relocations"),
    ("relocations stripped flag", lambda img: img.put("<H", img.pe + 22, 0x0023), 1, "relocations-stripped"),
    ("no DYNAMIC_BASE", lambda img: img.put("<H", img.opt + 70, 0x0100), 1, "DYNAMIC_BASE is not set"),
    ("512-byte section alignment", lambda img: img.put("<I", img.opt + 32, 0x200), 1, "section alignment is 0x200"),
    ("entry point 0", lambda img: img.put("<I", img.opt + 16, 0), 1, "entry point is 0"),
    ("entry point in data", lambda img: img.put("<I", img.opt + 16, rva_of(img, ".rdata")), 1,
     "not inside an executable section"),
    ("writable code", lambda img: img.put("<I", img.sections[".text"]["header"] + 36, 0x60000020 | SCN_MEM_WRITE), 1,
     ".text is both writable and executable"),
    ("TLS directory", lambda img: img.set_directory(9, rva_of(img, ".rdata"), 40), 1, "thread-local storage"),
    ("no PE signature", lambda img: img.put("<I", img.pe, 0), 2, "no PE signature"),
]

# Sources linked into test images: (name, source, extra lld-link options, exit status, text the
# refusal must contain). Each has an absolute address (a relocation) so that only the named
# fault remains.
LINKED = [
    ("clean control", """
        static int value = 3;
        static int *volatile pointer = &value;
        extern "C" unsigned long long Entry(void *, void *) { return *pointer; }""", [], 0, ""),
    ("static constructor", """
        static volatile int seed = 3;
        struct Counter { Counter() : value(seed) {} int value; };
        static Counter counter;
        static Counter *volatile pointer = &counter;
        extern "C" unsigned long long Entry(void *, void *) { return pointer->value; }""", [], 1,
     "static constructors or thread-local data linked in"),
    ("thread-local data", """
        extern "C" int _tls_index = 0;
        thread_local int counter = 3;
        static int *volatile pointer = &_tls_index;
        extern "C" unsigned long long Entry(void *, void *) { return ++counter + *pointer; }""", [], 1,
     "thread-local"),
    ("forced undefined symbol", """
        extern "C" int missing_function(int);
        static int value = 3;
        static int *volatile pointer = &value;
        extern "C" unsigned long long Entry(void *, void *) { return missing_function(*pointer); }""",
     ["/force:unresolved", "/debug:symtab"], 1, "undefined symbols: missing_function"),
]


def run_checker(checker, image, extra=()):
    result = subprocess.run([sys.executable, checker, *extra, image], capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


def expect(name, status, output, want_status, want_text):
    if status != want_status or want_text not in output:
        print(f"FAIL {name}: exit {status} (want {want_status}), output must contain {want_text!r}:\n{output}")
        return False
    return True


def run_tool(command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit(f"FAIL {' '.join(command)}:\n{result.stdout}{result.stderr}")


def link(args, name, source, options=()):
    stem = os.path.join(args.work, name.replace(" ", "_"))
    with open(stem + ".cpp", "w") as f:
        f.write(source)
    run_tool([args.clang, "--target=x86_64-unknown-windows-msvc", "-std=c++20", "-O1", "-ffreestanding",
              "-nostdlibinc", "-fno-exceptions", "-fno-rtti", "-fno-threadsafe-statics", "-c", stem + ".cpp", "-o",
              stem + ".obj"])
    # A forced link warns about what it left undefined; that is the fault under test.
    run_tool([args.lld_link, "/nologo", "/machine:x64", "/subsystem:efi_boot_service_driver", "/entry:Entry",
              "/nodefaultlib", "/dynamicbase", f"/lldmap:{stem}.map", *options, stem + ".obj", f"/out:{stem}.efi"])
    return stem + ".efi", stem + ".map"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--checker", required=True)
    parser.add_argument("--clang", required=True)
    parser.add_argument("--lld-link", required=True)
    parser.add_argument("--work", required=True, help="directory for the corrupted and linked images")
    parser.add_argument("image", help="a driver image that passes the check")
    args = parser.parse_args()
    if not os.path.exists(args.image):
        print(f"{args.image} not built; skipping")
        return SKIP
    os.makedirs(args.work, exist_ok=True)
    with open(args.image, "rb") as f:
        original = f.read()

    ok = True
    for name, corrupt, want_status, want_text in CORRUPTIONS:
        img = Image(original)
        corrupt(img)
        path = os.path.join(args.work, name.replace(" ", "_") + ".efi")
        with open(path, "wb") as f:
            f.write(img.data)
        ok &= expect(name, *run_checker(args.checker, path), want_status, want_text)

    path = os.path.join(args.work, "truncated.efi")
    with open(path, "wb") as f:
        f.write(original[:0x100])
    ok &= expect("truncated", *run_checker(args.checker, path), 2, "truncated")

    for name, source, options, want_status, want_text in LINKED:
        image, map_path = link(args, name, source, options)
        ok &= expect(name, *run_checker(args.checker, image, ["--entry", "Entry", "--map", map_path]),
                     want_status, want_text)
    image, map_path = link(args, "clean control", LINKED[0][1])
    ok &= expect("entry is another symbol", *run_checker(args.checker, image, ["--entry", "Other", "--map", map_path]),
                 1, "entry symbol Other is not in the link map")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
